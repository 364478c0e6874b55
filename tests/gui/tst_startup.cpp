// Start-up of the real program as a child process: the trace log, the
// single-instance guard and a stale guard name. Every case copies the program
// under a name of its own, since the guard is named after the executable's
// file name.

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class StartupTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _root;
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
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QProcess* start(const QString& program, const QString& cwd)
    {
        QProcess* p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Makes the framework report a diagnostic while the application
        // object is built, before any window exists.
        env.remove("XDG_RUNTIME_DIR");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(cwd);
        p->start(program, QStringList());
        _running << p;
        return p;
    }

    static bool listening(const QString& name) { return QFileInfo::exists(QDir::tempPath() + "/" + name); }

    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static void stop(QProcess* p)
    {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(10000);
        }
    }

private slots:
    void cleanup()
    {
        for (QProcess* p : _running) {
            stop(p);
            delete p;
        }
        _running.clear();
        for (const QString& n : _names)
            QLocalServer::removeServer(n);
        _names.clear();
    }

    void traceLogRecordsFrameworkMessages()
    {
        const QString name = uniqueName();
        const QString program = install(SAVRIN_UTILITY_BIN, "trace", name);
        QVERIFY(!program.isEmpty());
        const QString cwd = _root.filePath("trace-cwd");
        const QString otherCwd = _root.filePath("trace-cwd2");
        QDir().mkpath(cwd);
        QDir().mkpath(otherCwd);
        const QByteArray shown = "Warning:This plugin does not support propagateSizeHints()\n";

        // Two runs from the same directory append to one file; a run from
        // another directory writes its own. The log lives in the working
        // directory, not beside the program.
        const QList<QPair<QString, int>> runs = {{cwd, 1}, {cwd, 2}, {otherCwd, 1}};
        for (const auto& run : runs) {
            QProcess* p = start(program, run.first);
            QVERIFY(p->waitForStarted(10000));
            QTRY_COMPARE_WITH_TIMEOUT(readFile(run.first + "/trace.txt").count(shown), run.second, 20000);
            stop(p);
            QLocalServer::removeServer(name);
        }
        const QByteArray trace = readFile(cwd + "/trace.txt");
        QVERIFY2(trace.startsWith("Warning:QStandardPaths: XDG_RUNTIME_DIR not set"), trace.constData());
        QCOMPARE(trace.count("Warning:QStandardPaths: XDG_RUNTIME_DIR not set"), 2);
        QVERIFY(!QFileInfo::exists(_root.filePath("trace/trace.txt")));
    }

    void secondCopyReportsAndEnds()
    {
        const QString name = uniqueName();
        const QString first = install(SAVRIN_UTILITY_BIN, "first", name);
        const QString second = install(SAVRIN_UTILITY_BOXANSWER_BIN, "second", name);
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        QProcess* running = start(first, _root.filePath("first"));
        QTRY_VERIFY_WITH_TIMEOUT(listening(name), 20000);

        QProcess* copy = start(second, _root.filePath("second"));
        QVERIFY(copy->waitForFinished(30000));
        QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy->exitCode(), 0);
        QCOMPARE(copy->readAllStandardError(), QByteArray(name.toLocal8Bit() + " already running.\n"));
        // It built no main window: no scratch folder, no settings file.
        QVERIFY(!QFileInfo::exists(_root.filePath("second/images")));
        QVERIFY(!QFileInfo::exists(_root.filePath("second/utility.cfg")));
        QCOMPARE(running->state(), QProcess::Running);
        QVERIFY(QFileInfo::exists(_root.filePath("first/images")));
    }

    void copyUnderAnotherNameRunsBeside()
    {
        const QString name = uniqueName();
        const QString other = uniqueName();
        const QString first = install(SAVRIN_UTILITY_BIN, "named", name);
        const QString second = install(SAVRIN_UTILITY_BOXANSWER_BIN, "renamed", other);
        QProcess* a = start(first, _root.filePath("named"));
        QTRY_VERIFY_WITH_TIMEOUT(listening(name), 20000);
        QProcess* b = start(second, _root.filePath("renamed"));
        QTRY_VERIFY_WITH_TIMEOUT(listening(other), 20000);
        QCOMPARE(a->state(), QProcess::Running);
        QCOMPARE(b->state(), QProcess::Running);
        QVERIFY(!b->readAllStandardError().contains("already running"));
    }

    void staleGuardNameIsReplaced()
    {
        const QString name = uniqueName();
        const QString program = install(SAVRIN_UTILITY_BIN, "stale", name);
        QProcess* crashed = start(program, _root.filePath("stale"));
        QTRY_VERIFY_WITH_TIMEOUT(listening(name), 20000);
        crashed->kill(); // no clean-up: the socket file stays behind
        QVERIFY(crashed->waitForFinished(10000));
        QVERIFY(listening(name));

        QProcess* next = start(program, _root.filePath("stale"));
        // The new copy listens again: a client can connect.
        QLocalSocket probe;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                probe.abort();
                probe.connectToServer(name);
                return probe.waitForConnected(200);
            }(),
            20000);
        probe.disconnectFromServer();
        QCOMPARE(next->state(), QProcess::Running);
        QVERIFY(!next->readAllStandardError().contains("already running"));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
