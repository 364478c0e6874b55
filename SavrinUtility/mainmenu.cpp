/*
 * Builds the main window's menu bar on top of controls that already exist elsewhere, so that a
 * menu command and its button or check box take the same path. Page commands are the page panel's
 * own actions, added to the menus as they are. Button entries forward a click to the button, and
 * check entries stay in step with their box through signals in both directions. Enabled states are
 * copied when a menu is about to open, and the profile list is rebuilt at that moment too.
 */
#include "mainmenu.h"

#include <QAction>
#include <QCheckBox>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include "pagepanel.h"
#include "pagestrip.h"
#include "profilebar.h"

#ifndef SAVRIN_VERSION
// Used when the build defines no version. A replacement has to be a quoted string literal as well,
// because QStringLiteral takes it at compile time.
#define SAVRIN_VERSION "0"
#endif

namespace {

// Looks an action up by its object name, the first match winning, and gives null when the panel
// has none of that name. The names passed in must therefore match the panel's object names
// exactly.
QAction* findAction(PagePanel* pages, const char* name)
{
    for (QAction* a : pages->editActions())
        if (a->objectName() == QLatin1String(name))
            return a;
    return nullptr;
}

// A menu entry for a button: the button's key shown after a tab (the
// button owns the shortcut, so it is not registered twice).
QAction* buttonEntry(QMenu* menu, QPushButton* button, const QString& text, const char* name)
{
    QString label = text;
    if (!button->shortcut().isEmpty())
        label += "\t" + button->shortcut().toString(QKeySequence::NativeText);
    QAction* action = menu->addAction(label);
    action->setObjectName(QLatin1String(name));
    // The button is asked again when the entry fires, because the entry's own enabled state dates
    // from the last time the menu opened. With the button as context, the connection ends when the
    // button is destroyed.
    QObject::connect(action, &QAction::triggered, button, [button] {
        if (button->isEnabled())
            button->click();
    });
    QObject::connect(menu, &QMenu::aboutToShow, action, [action, button] { action->setEnabled(button->isEnabled()); });
    return action;
}

// A menu entry that mirrors a check box both ways.
QAction* checkEntry(QMenu* menu, QCheckBox* box, const QString& text, const char* name)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    action->setCheckable(true);
    // The starting state is copied before the connections exist, so building the menu does not
    // write back to the box.
    action->setChecked(box->isChecked());
    QObject::connect(action, &QAction::toggled, box, &QCheckBox::setChecked);
    // The two connections do not loop, since toggled is emitted only on a change: ticking the box
    // checks the action, whose signal then sets the box to the value it already has.
    QObject::connect(box, &QCheckBox::toggled, action, &QAction::setChecked);
    QObject::connect(menu, &QMenu::aboutToShow, action, [action, box] { action->setEnabled(box->isEnabled()); });
    return action;
}

} // namespace

QString programVersion()
{
    return QStringLiteral(SAVRIN_VERSION);
}

void showAboutBox(QWidget* parent)
{
    QMessageBox::about(parent, QStringLiteral("关于 Savrin阅读机"),
                       QStringLiteral("<h3>Savrin阅读机</h3>"
                                      "<p>版本 %1</p>"
                                      "<p>连接阅读机，扫描纸张的正反面，整理页面，"
                                      "并保存为 PDF、TIFF、PNG、JPEG 或 BMP。</p>")
                           .arg(programVersion()));
}

// Each call appends a full set of menus, so it is meant to run once per window. The controls in
// parts are dereferenced here and must already exist.
void buildMainMenu(QMainWindow* window, const MainMenuParts& parts)
{
    QMenuBar* bar = window->menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
    file->setObjectName(QStringLiteral("menu_File"));
    file->addAction(parts.pages->saveAction());
    buttonEntry(file, parts.saveImages, QStringLiteral("图像另存为（BMP 原件）…"), "action_SaveImages");
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("退出"));
    quit->setObjectName(QStringLiteral("action_Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    // Goes through the window's close event, as its close button does, so a handler there can
    // still refuse.
    QObject::connect(quit, &QAction::triggered, window, &QWidget::close);

    QMenu* edit = bar->addMenu(QStringLiteral("编辑(&E)"));
    edit->setObjectName(QStringLiteral("menu_Edit"));
    // A name the panel does not know is skipped and adds no entry.
    auto add = [&](QMenu* menu, const char* name) {
        if (QAction* a = findAction(parts.pages, name))
            menu->addAction(a);
    };
    add(edit, "action_Undo");
    add(edit, "action_Redo");
    edit->addSeparator();
    // All pages, wherever the keyboard focus is.
    QAction* selectAll = edit->addAction(QStringLiteral("全选"));
    selectAll->setObjectName(QStringLiteral("action_SelectAll"));
    selectAll->setShortcut(QKeySequence::SelectAll);
    window->addAction(selectAll);
    QObject::connect(selectAll, &QAction::triggered, parts.pages, [pages = parts.pages] { pages->strip()->selectAll(); });
    edit->addSeparator();
    for (const char* name : {"action_RotateLeft", "action_RotateRight", "action_Rotate180", "action_RotateBacks"})
        add(edit, name);
    edit->addSeparator();
    for (const char* name : {"action_MoveUp", "action_MoveDown", "action_Interleave", "action_Reverse"})
        add(edit, name);
    edit->addSeparator();
    add(edit, "action_Delete");
    edit->addSeparator();
    add(edit, "action_LeaveOutBlank");
    add(edit, "action_KeepBlank");

    QMenu* view = bar->addMenu(QStringLiteral("查看(&V)"));
    view->setObjectName(QStringLiteral("menu_View"));
    view->addAction(parts.pages->followNewestAction());

    QMenu* scan = bar->addMenu(QStringLiteral("扫描(&S)"));
    scan->setObjectName(QStringLiteral("menu_Scan"));
    buttonEntry(scan, parts.open, QStringLiteral("打开设备"), "action_Open");
    buttonEntry(scan, parts.start, QStringLiteral("开始扫描"), "action_StartScan");
    buttonEntry(scan, parts.stop, QStringLiteral("停止扫描"), "action_StopScan");
    buttonEntry(scan, parts.close, QStringLiteral("关闭设备"), "action_Close");
    scan->addSeparator();
    buttonEntry(scan, parts.settings, QStringLiteral("扫描设置…"), "action_Settings");
    // The profiles as they are when the menu opens, the chosen one checked.
    QMenu* profiles = scan->addMenu(QStringLiteral("方案"));
    profiles->setObjectName(QStringLiteral("menu_Profiles"));
    // Inside this lambda bar is the profile bar, not the menu bar. Clearing first keeps entries
    // from piling up at each opening.
    QObject::connect(profiles, &QMenu::aboutToShow, profiles, [profiles, bar = parts.profiles] {
        profiles->clear();
        const Profile* chosen = bar->current();
        QAction* none = profiles->addAction(QStringLiteral("（不用方案）"));
        none->setCheckable(true);
        none->setChecked(!chosen);
        QObject::connect(none, &QAction::triggered, bar, [bar] { bar->choose(QString()); });
        for (const Profile& p : bar->store().profiles) {
            QAction* a = profiles->addAction(QStringLiteral("%1 — %2").arg(p.name, p.summary()));
            a->setCheckable(true);
            a->setChecked(chosen && chosen->name == p.name);
            // Copied because p refers into the store's list, which may have changed by the time
            // the entry is triggered.
            const QString name = p.name;
            QObject::connect(a, &QAction::triggered, bar, [bar, name] { bar->choose(name); });
        }
    });
    buttonEntry(scan, parts.saveProfile, QStringLiteral("存为方案…"), "action_SaveProfile");
    scan->addSeparator();
    checkEntry(scan, parts.autoSave, QStringLiteral("每次扫描后按方案自动保存"), "action_AutoSave");
    checkEntry(scan, parts.startOnPaper, QStringLiteral("放入纸张即开始扫描"), "action_StartOnPaper");

    QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
    help->setObjectName(QStringLiteral("menu_Help"));
    QAction* about = help->addAction(QStringLiteral("关于 Savrin阅读机"));
    about->setObjectName(QStringLiteral("action_About"));
    QObject::connect(about, &QAction::triggered, window, [window] { showAboutBox(window); });
}
