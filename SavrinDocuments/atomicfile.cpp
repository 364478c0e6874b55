/*
 * Writes a document under a hidden temporary name in the target folder and gives it the final name
 * only once its data has been flushed and closed without error. open() makes and locks the
 * temporary, write(), seek() and read() work on it, then commit() renames it or discard() unlinks
 * it. They share _error: the first failure is kept, makes write() and commit() refuse, and lasts
 * until the next open().
 */
#include "atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace savrin {

namespace {

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Moves `from` to `to`; without `overwrite` an existing `to` is never
// replaced, not even by a file that appeared since open.
int renameInPlace(const QByteArray& from, const QByteArray& to, bool overwrite)
{
    if (overwrite)
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL comes from a file system that lacks the no-replace flag, ENOSYS from a kernel without
    // the call; both go on to the hard link. Other errors are returned, EEXIST among them, which
    // commit() turns into its own message.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // File systems without renameat2: a hard link fails when `to` exists.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

// Creates "." + name + ".XXXXXX.part" beside the final file and locks it.
// Another run that removes abandoned temporary files may have taken it
// between the creation and the lock: then it is gone, and a new one is made.
int createLockedTemporary(const QFileInfo& info, QByteArray& templ)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Rebuilt on each attempt because mkostemps writes the chosen letters over the X's; the 5
        // below is the length of ".part".
        templ = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX.part");
        const int fd = ::mkostemps(templ.data(), 5, O_CLOEXEC);
        if (fd < 0)
            return fd;
        struct stat st;
        // An unlinked file can still be locked through its descriptor, so the link count tells
        // whether the name survived: 0 means it is gone.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    // open() builds its message from errno, so giving up must set one.
    errno = EAGAIN;
    return -1;
}

} // namespace

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open(const QString& finalPath, bool overwrite, QString* error)
{
    discard();
    _error.clear();
    _pos = _size = 0;
    _overwrite = overwrite;
    const QFileInfo info(finalPath);
    _finalPath = info.absoluteFilePath();
    if (info.fileName().isEmpty()) {
        _error = QString("no file name given: %1").arg(finalPath);
    } else if (!overwrite && (info.exists() || info.isSymLink())) {
        _error = QString("%1 already exists").arg(_finalPath);
    } else if (info.isDir()) {
        _error = QString("%1 is a folder").arg(_finalPath);
    } else {
        QByteArray templ;
        const int fd = createLockedTemporary(info, templ);
        if (fd < 0) {
            _error = QString("cannot create a file in %1: %2").arg(info.absolutePath(), systemError(errno));
        } else {
            // mkstemp makes the file private; a document gets the usual
            // permissions of a new file.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
            _fd = fd;
            // The duplicate shares the open file description, to which flock belongs, so the lock
            // stays after commit() closes _fd and ends when this one is closed too.
            _lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            _tempPath = QFile::decodeName(templ);
        }
    }
    if (error)
        *error = _error;
    return _error.isEmpty();
}

void AtomicFile::fail(const QString& what, int err)
{
    if (_error.isEmpty())
        _error = QString("cannot %1 %2: %3").arg(what, _finalPath, systemError(err));
}

void AtomicFile::setError(const QString& error)
{
    if (_error.isEmpty())
        _error = error;
}

bool AtomicFile::write(const void* data, size_t len)
{
    if (_fd < 0 || failed())
        return false;
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::write(_fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write", errno);
            return false;
        }
        // Treating zero bytes as a full disk ends the loop, which would otherwise repeat with len
        // unchanged.
        if (n == 0) {
            fail("write", ENOSPC);
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
        _pos += n;
        // _size is the furthest position written: with 100 bytes in the file, a seek to 20 and a
        // write of 10 give _pos 30 and leave _size at 100.
        if (_pos > _size)
            _size = _pos;
    }
    return true;
}

bool AtomicFile::writeString(const char* s)
{
    return write(s, std::strlen(s));
}

long long AtomicFile::seek(long long offset, int whence)
{
    if (_fd < 0)
        return -1;
    const off_t r = ::lseek(_fd, static_cast<off_t>(offset), whence);
    if (r < 0) {
        fail("seek in", errno);
        return -1;
    }
    _pos = r;
    return r;
}

long long AtomicFile::read(void* data, size_t len)
{
    if (_fd < 0)
        return -1;
    // Only an interrupted call is repeated; a short count is returned as it is, and 0 means the
    // end of the file.
    for (;;) {
        const ssize_t n = ::read(_fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail("read back", errno);
            return -1;
        }
        _pos += n;
        return n;
    }
}

bool AtomicFile::commit(QString* error)
{
    if (_fd < 0 && _error.isEmpty())
        _error = "no file open";
    if (_fd >= 0 && _error.isEmpty()) {
        if (::fsync(_fd) != 0 && errno != EINVAL && errno != EROFS)
            fail("write", errno);
        const int fd = _fd;
        // Cleared before the close so that discard() cannot close the same number twice, when it
        // might already belong to another file.
        _fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            fail("write", errno);
        if (_error.isEmpty()) {
            const int err = renameInPlace(QFile::encodeName(_tempPath), QFile::encodeName(_finalPath), _overwrite);
            if (err == EEXIST)
                _error = QString("%1 already exists").arg(_finalPath);
            else if (err != 0)
                fail("rename the finished file to", err);
        }
    }
    const bool ok = _error.isEmpty();
    if (ok) {
        // After the rename the temporary name is no longer this object's; clearing it keeps a
        // later discard() from unlinking whatever bears it then.
        _tempPath.clear();
        closeLock();
    } else {
        discard();
    }
    if (error)
        *error = _error;
    return ok;
}

void AtomicFile::discard()
{
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    if (!_tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(_tempPath).constData());
        _tempPath.clear();
    }
    closeLock();
}

void AtomicFile::closeLock()
{
    if (_lockFd >= 0) {
        ::close(_lockFd);
        _lockFd = -1;
    }
}

} // namespace savrin
