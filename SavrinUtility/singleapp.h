#pragma once

#include <QApplication>
#include <QString>

class QLocalServer;

// The application object with a single-instance guard: the first copy
// listens on a local server named after the executable's file name; a later
// copy finds it, reports that the program already runs, and the first copy
// brings its main window to the front.
class SingleApp : public QApplication
{
    Q_OBJECT

public:
    SingleApp(int& argc, char** argv);

    // True when another copy was found at start-up.
    bool isRunning();

    // The window to bring to the front when another copy starts; not owned.
    QWidget* MainWindow;

private slots:
    void _newLocalConnection();

private:
    void _initLocalConnection();
    void _newLocalServer();
    void _activateWindow();

    bool _isRunning;
    QLocalServer* _localServer;
    QString _serverName;
};
