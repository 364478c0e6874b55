// The trace log handler: one line per framework message, appended to
// "trace.txt" in the program's data folder, never through a link.

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include "appfolders.h"
#include "tracelog.h"

class TraceLogTest : public QObject
{
    Q_OBJECT

private:
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    void linesPerMessageTypeBesideTheProgram()
    {
        // This test program stands in for the program: its folder is writable,
        // so the log lives there, whatever the working directory.
        const QString trace = AppFolders::traceFile();
        QCOMPARE(trace, QCoreApplication::applicationDirPath() + "/trace.txt");
        const qint64 before = QFileInfo(trace).size();

        QTemporaryDir cwdDir;
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(cwdDir.path());
        QtMessageHandler previous = qInstallMessageHandler(customMessageHandler);
        qDebug("d1");
        qWarning("abc");
        qCritical("c %d", 3);
        qInfo("informational");
        qWarning("%s", "100% %1 literal");
        qInstallMessageHandler(previous);
        QDir::setCurrent(cwd);

        QCOMPARE(readFile(trace).mid(before),
                 QByteArray("Debug:d1\nWarning:abc\nCritical:c 3\n\nWarning:100% %1 literal\n"));
        QVERIFY(!QFileInfo::exists(cwdDir.filePath("trace.txt")));
    }

    void neverWritesThroughALinkOrIntoANonFile()
    {
        QTemporaryDir dir;
        const QString victim = dir.filePath("victim");
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious\n");
        }
        const QString link = dir.filePath("trace.txt");
        QVERIFY(QFile::link(victim, link));
        appendTraceLine(link, "Warning:planted");
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
        QVERIFY(QFileInfo(link).isSymLink());

        // A dangling link does not create its target.
        const QString dangling = dir.filePath("dangling.txt");
        QVERIFY(QFile::link(dir.filePath("created-through-link"), dangling));
        appendTraceLine(dangling, "Warning:planted");
        QVERIFY(!QFileInfo::exists(dir.filePath("created-through-link")));

        // A pipe at the name neither blocks the program nor receives the line.
        const QString fifo = dir.filePath("fifo.txt");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        appendTraceLine(fifo, "Warning:into a pipe");

        // A plain file is appended to.
        const QString plain = dir.filePath("plain.txt");
        appendTraceLine(plain, "Warning:one");
        appendTraceLine(plain, "Warning:two");
        QCOMPARE(readFile(plain), QByteArray("Warning:one\nWarning:two\n"));
    }

    void unwritableProgramFolderUsesTheUsersDataFolder()
    {
        QTemporaryDir writable;
        QCOMPARE(AppFolders::dataFolderFor(writable.path(), "Prog"), writable.path());
        if (geteuid() == 0)
            QSKIP("root can write into a read-only folder; the start-up test runs the program as another user");
        QTemporaryDir readOnly;
        QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::ExeOwner);
        const QString chosen = AppFolders::dataFolderFor(readOnly.path(), "Prog");
        QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(chosen, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Prog");
    }
};

QTEST_GUILESS_MAIN(TraceLogTest)
#include "tst_tracelog.moc"
