// Start-up of the real program as a child process: the trace log beside the
// program's files, the single-instance guard in the user's own runtime
// folder, a stale guard name, and a start that fails. Every case copies the
// program under a name of its own, since the guard is named after the
// executable's file name.

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include "guitesthelpers.h"

namespace {
// Marks a running copy in the trace log: the offscreen platform reports it
// when the main window is shown.
const QByteArray kShown = "Warning:This plugin does not support propagateSizeHints()\n";
} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _root;
    QString _runtime; // XDG_RUNTIME_DIR of the children
    QList<QProcess*> _running;
    QStringList _names;
    int _counter = 0;

    QString uniqueName()
    {
        const QString name = QString("SavrinUtility_t%1_%2").arg(QCoreApplication::applicationPid()).arg(++_counter);
        _names << name;
        return name;
    }

    // Copies `binary` into a folder of its own as `name`; returns the path.
    QString install(const QString& binary, const QString& folder, const QString& name)
    {
        const QString dir = _root.filePath(folder);
        QDir().mkpath(dir);
        const QString path = dir + "/" + name;
        QFile::remove(path);
        if (!QFile::copy(binary, path))
            return QString();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        return path;
    }

    QProcess* start(const QString& program, const QString& cwd) { return start(program, cwd, environment()); }

    QProcess* start(const QString& program, const QString& cwd, const QProcessEnvironment& env,
                    const QStringList& prefix = QStringList())
    {
        QProcess* p = new QProcess(this);
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(cwd);
        if (prefix.isEmpty())
            p->start(program, QStringList());
        else
            p->start(prefix.first(), prefix.mid(1) << program);
        _running << p;
        // Until the start is taken in here the process reads as Starting,
        // however far the program itself has come.
        if (!p->waitForStarted(testtime::ms(10000)))
            qWarning("%s did not start: %s", qPrintable(program), qPrintable(p->errorString()));
        return p;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", _runtime);
        return env;
    }

    bool listening(const QString& name) const { return isSocket(_runtime + "/" + name); }

    // The running copy handles a connection to its guard in its event loop,
    // which it enters after the main window is shown: it hangs up once the
    // peer has said something. True when that round trip is complete.
    bool eventLoopRuns(const QString& name)
    {
        if (!guitest::waitFor([&] { return listening(name); }, 20000))
            return false;
        QLocalSocket peer;
        peer.connectToServer(_runtime + "/" + name);
        if (!peer.waitForConnected(testtime::ms(10000)))
            return false;
        peer.write("?");
        peer.flush();
        return peer.state() == QLocalSocket::UnconnectedState || peer.waitForDisconnected(testtime::ms(20000));
    }

    static bool isSocket(const QString& path)
    {
        struct stat st;
        return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
    }

    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static void stop(QProcess* p)
    {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(testtime::ms(10000));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_root.isValid());
        // Children run as another user in one case: the tree must be
        // traversable, though not writable, by others.
        QFile::setPermissions(_root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        _runtime = _root.filePath("runtime");
        QVERIFY(QDir().mkpath(_runtime));
        QFile::setPermissions(_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void cleanup()
    {
        for (QProcess* p : _running) {
            stop(p);
            delete p;
        }
        _running.clear();
        for (const QString& n : _names) {
            QLocalServer::removeServer(_runtime + "/" + n);
            QLocalServer::removeServer(n);
        }
        _names.clear();
    }

    void traceLogIsBesideTheProgram()
    {
        const QString name = uniqueName();
        const QString program = install(SAVRIN_UTILITY_BIN, "trace", name);
        QVERIFY(!program.isEmpty());
        const QString cwd = _root.filePath("trace-cwd");
        const QString otherCwd = _root.filePath("trace-cwd2");
        QDir().mkpath(cwd);
        QDir().mkpath(otherCwd);

        // Runs from different working directories append to one file beside
        // the program and its "utility.cfg"; none lands in the working directory.
        const QString trace = _root.filePath("trace/trace.txt");
        int runs = 0;
        for (const QString& dir : {cwd, cwd, otherCwd}) {
            QProcess* p = start(program, dir);
            QVERIFY(p->waitForStarted(testtime::ms(10000)));
            ++runs;
            WAIT_COMPARE(readFile(trace).count(kShown), runs, 20000);
            stop(p);
            QLocalServer::removeServer(_runtime + "/" + name);
        }
        QVERIFY(QFileInfo::exists(_root.filePath("trace/utility.cfg")));
        QVERIFY(!QFileInfo::exists(cwd + "/trace.txt"));
        QVERIFY(!QFileInfo::exists(otherCwd + "/trace.txt"));
    }

    void traceLogLinkIsNotFollowed()
    {
        const QString name = uniqueName();
        const QString program = install(SAVRIN_UTILITY_BIN, "tracelink", name);
        const QString victim = _root.filePath("victim.txt");
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious\n");
        }
        QVERIFY(QFile::link(victim, _root.filePath("tracelink/trace.txt")));
        QProcess* p = start(program, _root.path());
        // The main window has been shown, which the platform reports in the
        // trace log, once the program runs its event loop.
        QVERIFY2(eventLoopRuns(name), p->readAllStandardError().constData());
        QVERIFY(QFileInfo::exists(_root.filePath("tracelink/images")));
        stop(p);
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
        QVERIFY(QFileInfo(_root.filePath("tracelink/trace.txt")).isSymLink());
    }

    void unwritableProgramFolderUsesTheUsersDataFolder()
    {
        // The program folder belongs to root and is not writable to the user
        // running it: as root, the program runs as "nobody"; otherwise the
        // folder is made read-only.
        const QString name = uniqueName();
        const QString program = install(SAVRIN_UTILITY_BIN, "installed", name);
        const QString data = _root.filePath("home-data");
        const QString runtime = _root.filePath("home-runtime");
        QDir().mkpath(data);
        QDir().mkpath(runtime);
        QStringList prefix;
        if (geteuid() == 0) {
            QVERIFY(chown(QFile::encodeName(data).constData(), 65534, 65534) == 0);
            QVERIFY(chown(QFile::encodeName(runtime).constData(), 65534, 65534) == 0);
            prefix << "setpriv"
                   << "--reuid=65534"
                   << "--regid=65534"
                   << "--clear-groups";
        }
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(_root.filePath("installed"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QProcessEnvironment env = environment();
        env.insert("XDG_DATA_HOME", data);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("HOME", data);
        QProcess* p = start(program, _root.path(), env, prefix);
        const QString folder = data + "/" + name;
        WAIT_VERIFY(
            readFile(folder + "/trace.txt").count(kShown) == 1 || p->state() == QProcess::NotRunning, 20000);
        if (p->state() == QProcess::NotRunning) {
            const QByteArray err = p->readAllStandardError();
            // A build tree that other users may not read (a private umask).
            if (geteuid() == 0 && err.contains("error while loading shared libraries"))
                QSKIP("the build tree is not readable by another user");
            QFAIL(err.constData());
        }
        QVERIFY(QFileInfo::exists(folder + "/utility.cfg"));
        QVERIFY(isSocket(runtime + "/" + name));
        QVERIFY(!QFileInfo::exists(_root.filePath("installed/trace.txt")));
        stop(p);
        QFile::setPermissions(_root.filePath("installed"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void fatalStartupFailureGoesToStandardError()
    {
        const QString name = uniqueName();
        const QString program = install(SAVRIN_UTILITY_BIN, "nodisplay", name);
        QProcessEnvironment env = environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        QProcess* p = start(program, _root.path(), env);
        QVERIFY(p->waitForFinished(testtime::ms(30000)));
        QVERIFY(p->exitStatus() == QProcess::CrashExit || p->exitCode() != 0);
        const QByteArray err = p->readAllStandardError();
        const QByteArray trace = readFile(_root.filePath("nodisplay/trace.txt"));
        QVERIFY2(trace.contains("Fatal:"), trace.constData());
        // The reason the framework gives, and where the rest is.
        const QByteArray reason = "no Qt platform plugin could be initialized";
        QVERIFY2(trace.contains(reason), trace.constData());
        QVERIFY2(err.contains(name.toLocal8Bit() + ": ") && err.contains(reason), err.constData());
        QVERIFY2(err.contains(_root.filePath("nodisplay/trace.txt").toLocal8Bit()), err.constData());
    }

    // A settings file that cannot be read whole is said once, in the trace
    // log too; a pipe under its name neither blocks the start nor is read.
    void unreadableSettingsFileIsTracedAndDoesNotBlock_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("damaged") << "damaged" << QByteArray("is damaged: defaults used for what it lacks");
        QTest::newRow("pipe") << "pipe" << QByteArray("is not a regular file: defaults used");
    }

    void unreadableSettingsFileIsTracedAndDoesNotBlock()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, line);
        const QString name = uniqueName();
        const QString folder = "cfg-" + kind;
        const QString program = install(SAVRIN_UTILITY_BOXANSWER_BIN, folder, name);
        QVERIFY(!program.isEmpty());
        const QString cfg = _root.filePath(folder + "/utility.cfg");
        if (kind == "pipe") {
            QVERIFY(::mkfifo(QFile::encodeName(cfg).constData(), 0600) == 0);
        } else {
            QFile f(cfg);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromHex("00c8"));
        }
        QProcess* p = start(program, _root.path());
        QVERIFY2(eventLoopRuns(name), p->readAllStandardError().constData());
        const QByteArray expected = "Warning:settings file " + cfg.toLocal8Bit() + " " + line + "\n";
        const QString trace = _root.filePath(folder + "/trace.txt");
        WAIT_VERIFY2(readFile(trace).contains(expected), 20000, QString::fromLocal8Bit(readFile(trace)));
        QCOMPARE(readFile(trace).count(expected), 1);
        stop(p);
        if (kind == "pipe") {
            struct stat st;
            QVERIFY(::lstat(QFile::encodeName(cfg).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        }
    }

    void secondCopyReportsAndEnds()
    {
        const QString name = uniqueName();
        const QString first = install(SAVRIN_UTILITY_BIN, "first", name);
        const QString second = install(SAVRIN_UTILITY_BOXANSWER_BIN, "second", name);
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        QProcess* running = start(first, _root.filePath("first"));
        WAIT_VERIFY(listening(name), 20000);
        // The guard lives in the user's runtime folder, not the shared one.
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/" + name));

        QProcess* copy = start(second, _root.filePath("second"));
        QVERIFY(copy->waitForFinished(testtime::ms(30000)));
        QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy->exitCode(), 0);
        QCOMPARE(copy->readAllStandardError(), QByteArray(name.toLocal8Bit() + " already running.\n"));
        // It built no main window: no scratch folder, no settings file.
        QVERIFY(!QFileInfo::exists(_root.filePath("second/images")));
        QVERIFY(!QFileInfo::exists(_root.filePath("second/utility.cfg")));
        QCOMPARE(running->state(), QProcess::Running);
        WAIT_VERIFY(QFileInfo::exists(_root.filePath("first/images")), 20000);
    }

    void socketPlantedInTheSharedFolderDoesNotBlock()
    {
        // Anyone can listen under the program's name in the shared temporary
        // folder; the program neither answers to it nor is stopped by it.
        const QString name = uniqueName();
        QLocalServer planted;
        planted.setSocketOptions(QLocalServer::WorldAccessOption);
        QVERIFY(planted.listen(QDir::tempPath() + "/" + name));
        const QString program = install(SAVRIN_UTILITY_BIN, "planted", name);
        QProcess* p = start(program, _root.filePath("planted"));
        WAIT_VERIFY(listening(name), 20000);
        QCOMPARE(p->state(), QProcess::Running);
        QVERIFY(!p->readAllStandardError().contains("already running"));
        QVERIFY(!planted.hasPendingConnections());
    }

    void copyUnderAnotherNameRunsBeside()
    {
        const QString name = uniqueName();
        const QString other = uniqueName();
        const QString first = install(SAVRIN_UTILITY_BIN, "named", name);
        const QString second = install(SAVRIN_UTILITY_BOXANSWER_BIN, "renamed", other);
        QProcess* a = start(first, _root.filePath("named"));
        WAIT_VERIFY(listening(name), 20000);
        QProcess* b = start(second, _root.filePath("renamed"));
        WAIT_VERIFY(listening(other), 20000);
        QCOMPARE(a->state(), QProcess::Running);
        QCOMPARE(b->state(), QProcess::Running);
        QVERIFY(!b->readAllStandardError().contains("already running"));
    }

    void staleGuardNameIsReplaced()
    {
        const QString name = uniqueName();
        const QString program = install(SAVRIN_UTILITY_BIN, "stale", name);
        QProcess* crashed = start(program, _root.filePath("stale"));
        WAIT_VERIFY(listening(name), 20000);
        crashed->kill(); // no clean-up: the socket file stays behind
        QVERIFY(crashed->waitForFinished(testtime::ms(10000)));
        QVERIFY(listening(name));

        QProcess* next = start(program, _root.filePath("stale"));
        // The new copy listens again: a client can connect.
        QLocalSocket probe;
        WAIT_VERIFY(
            [&] {
                probe.abort();
                probe.connectToServer(_runtime + "/" + name);
                return probe.waitForConnected(testtime::ms(200));
            }(),
            20000);
        probe.disconnectFromServer();
        QCOMPARE(next->state(), QProcess::Running);
        QVERIFY(!next->readAllStandardError().contains("already running"));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
