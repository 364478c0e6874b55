#include "singleapp.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <cstdio>

namespace {
const int kProbeTimeoutMs = 500;
const int kPeerWaitMs = 1000;
} // namespace

SingleApp::SingleApp(int& argc, char** argv)
    : QApplication(argc, argv)
    , MainWindow(nullptr)
    , _isRunning(false)
    , _localServer(nullptr)
{
    _serverName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    _initLocalConnection();
}

bool SingleApp::isRunning()
{
    return _isRunning;
}

void SingleApp::_initLocalConnection()
{
    _isRunning = false;

    QLocalSocket socket;
    socket.connectToServer(_serverName, QIODevice::ReadWrite);
    if (socket.waitForConnected(kProbeTimeoutMs)) {
        std::fprintf(stderr, "%s already running.\n", _serverName.toLocal8Bit().constData());
        std::fflush(stderr);
        _isRunning = true;
        return;
    }
    _newLocalServer();
}

void SingleApp::_newLocalServer()
{
    _localServer = new QLocalServer(this);
    connect(_localServer, &QLocalServer::newConnection, this, &SingleApp::_newLocalConnection);
    // Only this user's copies may reach the guard: another user's copy
    // neither blocks nor activates this one.
    _localServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_localServer->listen(_serverName)) {
        // A name left behind by a copy that ended without cleaning up; no
        // copy answered the probe, so it is stale.
        if (_localServer->serverError() == QAbstractSocket::AddressInUseError) {
            QLocalServer::removeServer(_serverName);
            _localServer->listen(_serverName);
        }
    }
}

void SingleApp::_newLocalConnection()
{
    QLocalSocket* socket = _localServer->nextPendingConnection();
    if (!socket)
        return;
    // The other copy sends nothing; the wait ends early when it hangs up.
    socket->waitForReadyRead(kPeerWaitMs);
    delete socket;
    _activateWindow();
}

void SingleApp::_activateWindow()
{
    if (!MainWindow)
        return;
    MainWindow->show();
    MainWindow->raise();
    MainWindow->activateWindow();
}
