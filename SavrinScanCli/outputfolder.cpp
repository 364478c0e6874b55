#include "outputfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary files: ".savrin-scan-<pid>-<serial>.part". The process number
// tells a later run whether the file belongs to a run that still writes.
const char* const temporaryPrefix = ".savrin-scan-";
const char* const temporarySuffix = ".part";

std::mutex ownLock;
std::set<QString>& ownTemporaries()
{
    static std::set<QString> files;
    return files;
}

void forget(const QString& path)
{
    std::lock_guard<std::mutex> guard(ownLock);
    ownTemporaries().erase(path);
}

void removeTemporary(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
    forget(path);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Creates a new, empty temporary file in `folder`; its path, or empty with
// the reason in `error`.
QString createTemporary(const QString& folder, QString& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = OutputFolder::temporaryName(folder);
        {
            // Registered before it exists, so an interruption right after the creation still removes it.
            std::lock_guard<std::mutex> guard(ownLock);
            ownTemporaries().insert(path);
        }
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        const int code = errno;
        forget(path);
        if (code != EEXIST) {
            error = systemError(code);
            return QString();
        }
    }
    error = "no free temporary file name";
    return QString();
}

// Flushes a finished file to the disk: a full disk may only show here.
bool syncFile(const QString& path, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    if (!ok)
        error = systemError(code);
    return ok;
}

// Gives `from` the name `to` unless `to` exists. 0, EEXIST or another errno.
int renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the no-replace rename: a hard link fails just as atomically when the name exists.
    if (::link(f.constData(), t.constData()) != 0)
        return errno;
    ::unlink(f.constData());
    return 0;
}

// Writes one file completely under a temporary name: its path, or empty.
QString writeTemporary(const QString& folder, const OutputFolder::Writer& write, QString& error)
{
    const QString path = createTemporary(folder, error);
    if (path.isEmpty())
        return path;
    if (!write(path, error) || !syncFile(path, error)) {
        removeTemporary(path);
        return QString();
    }
    return path;
}

} // namespace

QString sheetBaseName(int number)
{
    return QString::fromUtf8("图像%1").arg(number);
}

OutputFolder::OutputFolder(const QString& path)
    : _path(path)
{
}

OutputFolder::~OutputFolder() = default;

QString OutputFolder::absolutePath() const
{
    return QDir(_path).absolutePath();
}

QString OutputFolder::temporaryName(const QString& folder)
{
    static std::atomic<int> serial{0};
    return QDir(folder).filePath(
        QString("%1%2-%3%4").arg(temporaryPrefix).arg(::getpid()).arg(++serial).arg(temporarySuffix));
}

int OutputFolder::removeStaleTemporaries(const QString& folder)
{
    // Also the document writers' own temporary file made for one of ours: "." + ours + ".XXXXXX.part".
    static const QRegularExpression pattern(
        QString("^\\.?\\%1(\\d+)-\\d+\\%2(\\.[A-Za-z0-9]{6}\\.part)?$").arg(temporaryPrefix, temporarySuffix));
    int removed = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const long pid = m.captured(1).toLong(&ok);
        if (!ok || pid <= 0)
            continue;
        // This process has made none yet; another process's files stay while it runs.
        const bool gone = pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
        if (gone && ::unlink(QFile::encodeName(dir.filePath(name)).constData()) == 0)
            ++removed;
    }
    return removed;
}

void OutputFolder::removeOwnTemporaries()
{
    std::lock_guard<std::mutex> guard(ownLock);
    for (const QString& path : ownTemporaries())
        ::unlink(QFile::encodeName(path).constData());
    ownTemporaries().clear();
}

bool OutputFolder::prepare(QString& error)
{
    QFileInfo info(_path);
    if (!info.exists() && !QDir().mkpath(_path)) {
        error = QString("cannot create the output folder %1").arg(_path);
        return false;
    }
    info.refresh();
    if (!info.isDir()) {
        error = QString("%1 is not a folder").arg(_path);
        return false;
    }
    // A file that can really be created, not just permission bits: a read-only
    // mount or a full quota shows here, before any sheet is fed.
    QString reason;
    const QString probe = createTemporary(_path, reason);
    if (probe.isEmpty()) {
        error = QString("cannot write into the output folder %1: %2").arg(_path, reason);
        return false;
    }
    removeTemporary(probe);
    _staleRemoved = removeStaleTemporaries(_path);
    return true;
}

int OutputFolder::firstFreeNumber() const
{
    static const QRegularExpression pattern(QString::fromUtf8("^图像(\\d+)_[FB]\\."));
    int highest = 0;
    for (const QString& name : QDir(_path).entryList(QDir::Files)) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (m.hasMatch())
            highest = std::max(highest, m.captured(1).toInt());
    }
    return highest + 1;
}

bool OutputFolder::writeSheet(const std::vector<SideFile>& sides, int& number, QStringList& names, QString& error)
{
    names.clear();
    std::vector<QString> temps;
    auto dropTemps = [&] {
        for (const QString& t : temps)
            removeTemporary(t);
    };
    for (const SideFile& side : sides) {
        QString reason;
        const QString t = writeTemporary(_path, side.write, reason);
        if (t.isEmpty()) {
            const QString what = side.suffix.startsWith("_B") ? "back" : "front";
            error = QString("cannot write the %1 page into %2: %3").arg(what, _path, reason);
            dropTemps();
            return false;
        }
        temps.push_back(t);
    }
    if (sides.empty())
        return true;

    const QDir dir(_path);
    for (int n = std::max(number, 1), attempts = 0; attempts < 1000000; ++n, ++attempts) {
        std::vector<QString> claimed;
        int failure = 0;
        for (size_t i = 0; i < sides.size(); ++i) {
            const QString target = dir.filePath(sheetBaseName(n) + sides[i].suffix);
            failure = renameNoReplace(temps[i], target);
            if (failure != 0)
                break;
            claimed.push_back(target);
        }
        if (failure == 0) {
            for (const QString& t : temps)
                forget(t);
            number = n;
            for (size_t i = 0; i < sides.size(); ++i)
                names << sheetBaseName(n) + sides[i].suffix;
            return true;
        }
        // Give back the names this sheet took; they are ours, just made.
        for (size_t i = 0; i < claimed.size(); ++i)
            ::rename(QFile::encodeName(claimed[i]).constData(), QFile::encodeName(temps[i]).constData());
        if (failure != EEXIST) {
            error = QString("cannot name %1 in %2: %3").arg(sheetBaseName(n), _path, systemError(failure));
            dropTemps();
            return false;
        }
    }
    error = QString("no free sheet number in %1").arg(_path);
    dropTemps();
    return false;
}

bool OutputFolder::writeDocument(const QString& path, const Writer& write, QString& error)
{
    const QString folder = QFileInfo(path).absolutePath();
    QString reason;
    const QString t = writeTemporary(folder, write, reason);
    if (t.isEmpty()) {
        error = QString("cannot write %1: %2").arg(path, reason);
        return false;
    }
    const int failure = renameNoReplace(t, path);
    if (failure != 0) {
        removeTemporary(t);
        error = failure == EEXIST ? QString("%1 exists; it is not overwritten").arg(path)
                                  : QString("cannot write %1: %2").arg(path, systemError(failure));
        return false;
    }
    forget(t);
    return true;
}
