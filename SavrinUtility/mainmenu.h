#pragma once

#include <QList>

class QAction;
class QCheckBox;
class QMainWindow;
class QPushButton;
class QWidget;
class PagePanel;
class ProfileBar;

// The menu bar (文件, 编辑, 查看, 扫描, 帮助): every action of the window
// with its shortcut. The six buttons keep their own shortcuts; their menu
// entries show the same keys, press the button and follow its enabled state.
struct MainMenuParts {
    QPushButton* open = nullptr;
    QPushButton* start = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* close = nullptr;
    QPushButton* settings = nullptr;
    QPushButton* saveImages = nullptr;
    PagePanel* pages = nullptr;
    QCheckBox* autoSave = nullptr;
    QCheckBox* startOnPaper = nullptr;
    QPushButton* saveProfile = nullptr;
    ProfileBar* profiles = nullptr;
};

void buildMainMenu(QMainWindow* window, const MainMenuParts& parts);

// The About box: the program's name, version and what it does.
void showAboutBox(QWidget* parent);
QString programVersion();
