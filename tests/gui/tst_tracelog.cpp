// The trace log handler: one line per framework message, appended to
// "trace.txt" in the current working directory.

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

#include "tracelog.h"

class TraceLogTest : public QObject
{
    Q_OBJECT

private:
    static QByteArray readTrace(const QString& dir)
    {
        QFile f(dir + "/trace.txt");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    void linesPerMessageType()
    {
        QTemporaryDir first, second;
        const QString cwd = QDir::currentPath();
        QtMessageHandler previous = qInstallMessageHandler(customMessageHandler);

        QDir::setCurrent(first.path());
        qDebug("d1");
        qWarning("abc");
        qCritical("c %d", 3);
        qInfo("informational");
        qWarning("%s", "100% %1 literal");
        QDir::setCurrent(second.path());
        qWarning("elsewhere");
        QDir::setCurrent(first.path());
        qWarning("appended");

        QDir::setCurrent(cwd);
        qInstallMessageHandler(previous);
        QCOMPARE(readTrace(first.path()),
                 QByteArray("Debug:d1\nWarning:abc\nCritical:c 3\n\nWarning:100% %1 literal\nWarning:appended\n"));
        QCOMPARE(readTrace(second.path()), QByteArray("Warning:elsewhere\n"));
    }

    void unwritableDirectoryLosesMessageSilently()
    {
        if (geteuid() == 0)
            QSKIP("root can write into a read-only directory");
        QTemporaryDir dir;
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        const QString cwd = QDir::currentPath();
        QtMessageHandler previous = qInstallMessageHandler(customMessageHandler);
        QDir::setCurrent(dir.path());
        qWarning("lost");
        QDir::setCurrent(cwd);
        qInstallMessageHandler(previous);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!QFile::exists(dir.path() + "/trace.txt"));
    }
};

QTEST_GUILESS_MAIN(TraceLogTest)
#include "tst_tracelog.moc"
