/*
 * A bar for choosing, adding and deleting stored profiles. Entry 0 of the box stands for no
 * profile and carries no data; the others carry their profile's name, through which current finds
 * the profile in the store. Adding and deleting change the list in memory, save it at once and put
 * the old list back if saving fails; on success fill rebuilds the box.
 */
#include "profilebar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

ProfileBar::ProfileBar(const QString& storePath, QWidget* parent)
    : QWidget(parent)
    , _store(storePath)
{
    setObjectName(QStringLiteral("widget_Profiles"));
    QLabel* label = new QLabel(QStringLiteral("方案："), this);
    _combo = new QComboBox(this);
    _combo->setObjectName(QStringLiteral("comboBox_Profile"));
    _combo->setMinimumContentsLength(10);
    _combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _saveAs = new QPushButton(QStringLiteral("存为方案…"), this);
    _saveAs->setObjectName(QStringLiteral("pushButton_SaveProfile"));
    _saveAs->setIcon(QIcon(QStringLiteral(":/icon/save.ico")));
    // Measures the button's text and icon, so it has to follow the calls that set them.
    keepTextsWhole();
    _saveAs->setToolTip(QStringLiteral("把当前的扫描设置和保存设置存为一个方案"));
    _remove = new QPushButton(QStringLiteral("删除"), this);
    _remove->setObjectName(QStringLiteral("pushButton_RemoveProfile"));
    _remove->setToolTip(QStringLiteral("删除所选的方案"));
    connect(_remove, &QPushButton::clicked, this, &ProfileBar::removeCurrent);
    _autoSave = new QCheckBox(QStringLiteral("扫描后自动保存"), this);
    _autoSave->setObjectName(QStringLiteral("checkBox_AutoSave"));
    _autoSave->setToolTip(QStringLiteral("每次扫描结束后，按所选方案的格式、文件夹和文件名保存本次扫描的页"));
    _startOnPaper = new QCheckBox(QStringLiteral("放纸即扫描"), this);
    _startOnPaper->setObjectName(QStringLiteral("checkBox_StartOnPaper"));
    _startOnPaper->setToolTip(QStringLiteral("设备打开时，一放入纸张就开始扫描"));

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(8);
    layout->addWidget(label);
    layout->addWidget(_combo);
    layout->addWidget(_saveAs);
    layout->addWidget(_remove);

    // activated fires for the user's choices, not for setCurrentIndex, which is why choose calls
    // chosen itself.
    connect(_combo, QOverload<int>::of(&QComboBox::activated), this, &ProfileBar::chosen);
    connect(_saveAs, &QPushButton::clicked, this, &ProfileBar::saveAsProfileRequested);
    reload();
}

void ProfileBar::keepTextsWhole()
{
    _saveAs->setMinimumWidth(_saveAs->fontMetrics().horizontalAdvance(_saveAs->text()) + _saveAs->iconSize().width() +
                             16);
}

void ProfileBar::reload()
{
    _store.load();
    // The name is looked up in the freshly loaded list, so a profile that has vanished falls back
    // to entry 0.
    fill(current() ? current()->name : QString());
}

void ProfileBar::fill(const QString& select)
{
    // Clearing and refilling change the current index several times; the blocker keeps those steps
    // from reaching listeners.
    const QSignalBlocker block(_combo);
    _combo->clear();
    _combo->addItem(QStringLiteral("（不用方案）"));
    for (const Profile& p : _store.profiles) {
        _combo->addItem(QStringLiteral("%1 — %2").arg(p.name, p.summary()), p.name);
        if (p.name == select)
            _combo->setCurrentIndex(_combo->count() - 1);
    }
    _autoSave->setEnabled(current() != nullptr);
    _remove->setEnabled(current() != nullptr);
    // Unticked as well as disabled, so that the tick doesn't come back by itself with the next
    // chosen profile.
    if (!current())
        _autoSave->setChecked(false);
}

void ProfileBar::choose(const QString& name)
{
    const int index = name.isEmpty() ? 0 : _combo->findData(name);
    // An unknown name leaves the present choice alone.
    if (index < 0)
        return;
    _combo->setCurrentIndex(index);
    chosen(index);
}

void ProfileBar::chosen(int index)
{
    const Profile* p = current();
    _autoSave->setEnabled(p != nullptr);
    _remove->setEnabled(p != nullptr);
    // Entry 0 only updates the buttons and emits nothing.
    if (p && index > 0)
        emit profileChosen(*p);
}

void ProfileBar::removeCurrent()
{
    const Profile* p = current();
    if (!p)
        return;
    // Copied, because p points into the list that is about to change.
    const QString name = p->name;
    if (QMessageBox::question(this, QStringLiteral("提示"), QStringLiteral("删除方案“%1”吗？").arg(name),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    const QList<Profile> before = _store.profiles;
    for (int i = 0; i < _store.profiles.size(); ++i)
        if (_store.profiles[i].name == name)
            _store.profiles.removeAt(i--);
    QString error;
    if (!_store.save(&error)) {
        _store.profiles = before;
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("方案未能保存到 %1：\n%2").arg(QDir::toNativeSeparators(_store.path()), error),
                              QMessageBox::Ok);
        return;
    }
    fill(QString());
}

// The pointer leads into the store's list and holds only until that list is changed or loaded
// again.
const Profile* ProfileBar::current() const
{
    const QString name = _combo->currentData().toString();
    if (name.isEmpty())
        return nullptr;
    for (const Profile& p : _store.profiles)
        if (p.name == name)
            return &p;
    return nullptr;
}

bool ProfileBar::autoSave() const
{
    return _autoSave->isChecked() && current();
}

bool ProfileBar::startOnPaper() const
{
    return _startOnPaper->isChecked();
}

bool ProfileBar::addProfile(const Profile& profile, QString* error)
{
    QList<Profile> before = _store.profiles;
    bool replaced = false;
    // A profile of the same name is replaced where it stands and keeps its place; a new name goes
    // to the end.
    for (Profile& p : _store.profiles)
        if (p.name == profile.name) {
            p = profile;
            replaced = true;
        }
    if (!replaced)
        _store.profiles << profile;
    if (!_store.save(error)) {
        _store.profiles = before;
        return false;
    }
    // Selects the profile without emitting profileChosen, as fill blocks the box and doesn't call
    // chosen.
    fill(profile.name);
    return true;
}
