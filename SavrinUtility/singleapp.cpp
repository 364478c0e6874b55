#include "singleapp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int kProbeTimeoutMs = 500;
const int kPeerWaitMs = 1000;

// A real folder (not a link) of this user that no one else can write into:
// nobody else can plant a socket under the guard's name there.
bool isPrivateFolder(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString userName()
{
    const struct passwd* pw = ::getpwuid(::geteuid());
    if (pw && pw->pw_name && pw->pw_name[0])
        return QFile::decodeName(pw->pw_name);
    return QString::number(::geteuid());
}
} // namespace

SingleApp::SingleApp(int& argc, char** argv)
    : QApplication(argc, argv)
    , MainWindow(nullptr)
    , _isRunning(false)
    , _localServer(nullptr)
{
    // Icons are drawn from their image of the scaled size on screens scaled
    // above 1, not blown up from the unscaled one.
    setAttribute(Qt::AA_UseHighDpiPixmaps);
    installQtTranslations();
    _serverName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString folder = socketFolder();
    if (!folder.isEmpty())
        _serverPath = folder + "/" + _serverName;
    _initLocalConnection();
}

bool SingleApp::isRunning()
{
    return _isRunning;
}

QString SingleApp::socketFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    const QString own = QDir::tempPath() + "/runtime-" + userName();
    ::mkdir(QFile::encodeName(own).constData(), 0700); // fails harmlessly when it exists
    if (isPrivateFolder(own))
        return own;
    return QString();
}

bool SingleApp::installQtTranslations()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    QTranslator* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void SingleApp::_initLocalConnection()
{
    _isRunning = false;
    if (_serverPath.isEmpty())
        return;

    QLocalSocket socket;
    socket.connectToServer(_serverPath, QIODevice::ReadWrite);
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
    if (!_localServer->listen(_serverPath)) {
        // A name left behind by a copy that ended without cleaning up; no
        // copy answered the probe, so it is stale.
        if (_localServer->serverError() == QAbstractSocket::AddressInUseError) {
            QLocalServer::removeServer(_serverPath);
            _localServer->listen(_serverPath);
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
