#include "tracelog.h"

#include <QFile>
#include <QString>
#include <QTextStream>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appfolders.h"

QString traceLine(QtMsgType type, const QString& msg)
{
    switch (type) {
    case QtDebugMsg:
        return QString("Debug:%1").arg(msg);
    case QtWarningMsg:
        return QString("Warning:%1").arg(msg);
    case QtCriticalMsg:
        return QString("Critical:%1").arg(msg);
    case QtFatalMsg:
        return QString("Fatal:%1").arg(msg);
    default:
        return QString();
    }
}

void appendTraceLine(const QString& path, const QString& line)
{
    // Not through a link, and not into a device or pipe (which could block):
    // the file is opened without following a link at its name and written
    // only when it turns out to be a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    // One write of the whole line: appends of several threads do not mix.
    QTextStream stream(&file);
    stream << line << Qt::endl;
    file.close();
}

void customMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    Q_UNUSED(context);
    const QString trace = AppFolders::traceFile();
    // Opened and closed for every message: any thread may log, and no lock
    // is shared between them.
    appendTraceLine(trace, traceLine(type, msg));

    if (type == QtFatalMsg) {
        const QByteArray name = AppFolders::executableName().toLocal8Bit();
        std::fprintf(stderr, "%s: %s\n%s: the trace log is %s\n", name.constData(), msg.toLocal8Bit().constData(),
                     name.constData(), trace.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}
