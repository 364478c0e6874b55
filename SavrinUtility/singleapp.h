#pragma once

#include <QApplication>
#include <QString>

class QLocalServer;

// The application object with a single-instance guard: the first copy
// listens on a local server named after the executable's file name, in a
// folder that only the user can write; a later copy of the same user finds
// it, reports that the program already runs, and the first copy brings its
// main window to the front. It also loads the framework's own Chinese texts,
// so that standard buttons and dialogs speak the program's language, and
// has icons drawn sharp on scaled screens.
class SingleApp : public QApplication
{
    Q_OBJECT

public:
    SingleApp(int& argc, char** argv);

    // True when another copy was found at start-up.
    bool isRunning();

    // The window to bring to the front when another copy starts; not owned.
    QWidget* MainWindow;

    // The folder of the guard's socket: the user's runtime folder
    // (XDG_RUNTIME_DIR) or, where that is unset or not the user's alone,
    // "runtime-<user>" in the temporary folder, created private. Empty when
    // neither is a folder of this user that nobody else can write.
    static QString socketFolder();

    // Installs the framework's Simplified Chinese translations on the
    // application; false when they are not installed on this system.
    static bool installQtTranslations();

private slots:
    void _newLocalConnection();

private:
    void _initLocalConnection();
    void _newLocalServer();
    void _activateWindow();

    bool _isRunning;
    QLocalServer* _localServer;
    QString _serverName;
    // The socket's full path: socketFolder() and _serverName; empty without
    // a safe folder, and then the program runs without the guard.
    QString _serverPath;
};
