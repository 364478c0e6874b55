#include "abandonedtemporaries.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace savrin {

namespace {

// True when `path` was removed: a plain file that no writer holds. The lock
// is taken on the file itself and the name is checked to still be that
// file, so a file that a writer has just created under the same name stays.
bool removeIfAbandoned(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.constData(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        removed = ::unlink(path.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

int removeAbandonedTemporaries(const QString& folder)
{
    static const QRegularExpression pattern("^\\..+\\.[A-Za-z0-9]{6}\\.part$");
    const QDir dir(folder);
    int removed = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (pattern.match(name).hasMatch() && removeIfAbandoned(QFile::encodeName(dir.filePath(name))))
            ++removed;
    return removed;
}

} // namespace savrin
