/*
 * Runs a queue of tasks on one worker thread: store and showFiles append a task under _mutex and
 * wake run, which pops it and hands it to process with the mutex released. A stored sheet is
 * written first, then measured for blankness and reduced to thumbnails from the same buffers,
 * which process frees before it reports the result. The signals are emitted on the worker thread,
 * so with the default connection type a receiver living in another thread gets them through its
 * event loop.
 */
#include "sheetstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "documentpage.h"
#include "thumbnail.h"

namespace {

// The system's reason for a failed write, in the operator's words.
QString reasonOf(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("磁盘已满");
    case EDQUOT:
        return QStringLiteral("超出磁盘配额");
    case EROFS:
        return QStringLiteral("磁盘只读");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入权限");
    case EIO:
        return QStringLiteral("磁盘读写错误");
    case ENOENT:
        return QStringLiteral("扫描文件夹已不存在");
    case ENOTDIR:
    case EEXIST:
        return QStringLiteral("扫描文件夹的位置被同名文件占用");
    case EFBIG:
        return QStringLiteral("文件过大");
    case ENAMETOOLONG:
        return QStringLiteral("路径过长");
    default:
        return QStringLiteral("%1（错误 %2）").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
    }
}

// Writes all `len` bytes to `fd`; 0 or the system's error.
int writeAll(int fd, const uchar* data, qint64 len)
{
    // A write may take fewer bytes than offered, so the loop advances by what was taken and
    // retries an interrupted call unchanged. With the 1 MiB cap, 2.5 MiB need at least three
    // calls.
    while (len > 0) {
        const ssize_t n = ::write(fd, data, size_t(qMin<qint64>(len, 1 << 20)));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno and could repeat for ever, so it counts as EIO.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        len -= n;
    }
    return 0;
}

// Writes one BMP file image completely or not at all: the bytes go to a
// temporary file beside the target, which is renamed into place once
// everything reached the disk. A failure says why, in the system's terms
// (a full disk shows only at the write, the flush or the close).
bool writeWhole(const QString& path, const uchar* data, int len, QString& error)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray part = target + ".part";
    // O_TRUNC discards a leftover from an earlier attempt, and O_NOFOLLOW makes the open fail if
    // the temporary name is a symbolic link.
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = reasonOf(errno);
        return false;
    }
    int failure = writeAll(fd, data, qMax(len, 0));
    // A file system that cannot flush (EINVAL) has written what it holds.
    if (failure == 0 && ::fdatasync(fd) != 0 && errno != EINVAL)
        failure = errno;
    // The descriptor is closed even after a failure, and the earlier reason is kept because it is
    // the cause.
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    // Both names lie in the same folder, so the rename replaces an existing target in one step and
    // readers never meet a half-written file.
    if (failure == 0 && ::rename(part.constData(), target.constData()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(part.constData());
        error = reasonOf(failure);
        return false;
    }
    return true;
}

// Makes the sheet's sub-folder; false with the reason when it cannot be.
bool makeFolder(const QString& folder, QString& error)
{
    if (QFileInfo(folder).isDir())
        return true;
    // mkpath returns no reason, so errno is cleared first; a value still 0 afterwards is reported
    // as EIO.
    errno = 0;
    if (QDir().mkpath(folder))
        return true;
    const int failure = errno;
    if (QFileInfo::exists(folder))
        error = reasonOf(EEXIST);
    else
        error = reasonOf(failure != 0 ? failure : EIO);
    return false;
}

} // namespace

SheetStore::SheetStore(QObject* parent, qint64 maxBytesInFlight, int maxWaitMs)
    : QObject(parent)
    , _budget(maxBytesInFlight, maxWaitMs)
    , _previewSize(1920, 1080)
{
    // Started in the body, once every member that run uses has been initialised.
    _thread = std::thread([this] { run(); });
}

SheetStore::~SheetStore()
{
    {
        // Setting the flag under the mutex keeps the worker from missing it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(_mutex);
        _quit = true;
    }
    _wake.notify_all();
    _thread.join();
}

void SheetStore::setPreviewSize(const QSize& size)
{
    // The worker reads the size in preview, hence the lock. An empty size is ignored and the
    // previous one stays.
    std::lock_guard<std::mutex> lock(_mutex);
    if (size.width() > 0 && size.height() > 0)
        _previewSize = size;
}

void SheetStore::store(int number, int dpi, const QString& frontPath, uchar* frontBuf, int frontLen, const QString& backPath,
                       uchar* backBuf, int backLen, int request)
{
    Task task;
    task.write = true;
    task.number = number;
    task.dpi = dpi;
    task.request = request;
    // A null buffer gets length 0 whatever the caller passed, so it adds nothing to the byte count
    // given back after the write.
    task.front = {frontPath, frontBuf, frontBuf ? qMax(frontLen, 0) : 0};
    task.back = {backPath, backBuf, backBuf ? qMax(backLen, 0) : 0};
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.push_back(task);
    }
    _wake.notify_one();
}

void SheetStore::showFiles(const QString& frontPath, const QString& backPath, int request)
{
    // With write left false, process reads the files instead of buffers. As tasks run in order, a
    // sheet stored earlier has already been written by then.
    Task task;
    task.request = request;
    task.front.path = frontPath;
    task.back.path = backPath;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.push_back(task);
    }
    _wake.notify_one();
}

void SheetStore::admit(const uchar* frontBuf, int frontLen, const uchar* backBuf, int backLen)
{
    // _mutex is not held here, so a caller waiting in the budget does not block store or the
    // worker.
    _budget.admit(savrin::SheetBudget::bytesOf(frontBuf, frontLen, backBuf, backLen));
}

qint64 SheetStore::bytesInFlight() const
{
    return _budget.inFlight();
}

int SheetStore::pending() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return int(_tasks.size()) + _busy;
}

void SheetStore::waitIdle()
{
    std::unique_lock<std::mutex> lock(_mutex);
    // An empty queue is not enough: the last task has left it while still being processed, which
    // _busy shows.
    _idle.wait(lock, [this] { return _tasks.empty() && _busy == 0; });
}

void SheetStore::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _quit || !_tasks.empty(); });
        // Quitting is considered only once the queue is empty, so tasks still waiting at
        // destruction are carried out first.
        if (_tasks.empty()) {
            if (_quit)
                return;
            continue;
        }
        Task task = _tasks.front();
        // Popping first means the search below sees only later tasks. With requests 7, 0 and 8
        // queued, 7 is not decoded because of 8; with 7 and 0 alone it is.
        _tasks.pop_front();
        // Only the newest request that asks for its pages to be shown is
        // worth decoding; a sheet stored with request 0 asks for none, so
        // that it never takes the place of an earlier one that does.
        const bool makePreview =
            task.request != 0 &&
            std::none_of(_tasks.begin(), _tasks.end(), [](const Task& later) { return later.request != 0; });
        // Raised before the mutex is released, so that pending and waitIdle never miss the running
        // task.
        ++_busy;
        lock.unlock();
        process(task, makePreview);
        // The bytes are given back after a failed write too, as the buffers are gone either way.
        // Widening one length to 64 bits keeps the sum from overflowing.
        if (task.write)
            _budget.written(task.front.len + qint64(task.back.len));
        lock.lock();
        --_busy;
        if (_tasks.empty() && _busy == 0)
            _idle.notify_all();
    }
}

void SheetStore::process(Task& task, bool makePreview)
{
    QImage front, back;
    if (task.write) {
        bool ok = true;
        QString error;
        for (Side* side : {&task.front, &task.back}) {
            if (!side->buf)
                continue;
            // Once the front has failed the back is not attempted, and error keeps the first
            // reason.
            if (ok) {
                ok = makeFolder(QFileInfo(side->path).absolutePath(), error) &&
                     writeWhole(side->path, side->buf, side->len, error);
            }
        }
        if (!ok) {
            // A sheet is kept whole or not at all.
            for (Side* side : {&task.front, &task.back})
                if (side->buf)
                    QFile::remove(side->path);
        }
        int blankSides = 0;
        if (ok) {
            // Each side sets its own bit, so two blank sides give 1 | 2 = 3. A side that cannot be
            // read as a page counts as not blank and has a null thumbnail.
            const int bits[] = {FrontSide, BackSide};
            const Side* sides[] = {&task.front, &task.back};
            QImage thumbs[2];
            for (int i = 0; i < 2; ++i) {
                savrin::DocumentPage page;
                if (!sides[i]->buf ||
                    !savrin::DocumentPage::fromBmpDetectKind(sides[i]->buf, sides[i]->len, task.dpi, page))
                    continue;
                if (savrin::isBlankPage(page))
                    blankSides |= bits[i];
                thumbs[i] = pageThumbnail(page);
            }
            emit thumbnailsReady(task.number, thumbs[0], thumbs[1]);
        }
        // Decoding from memory saves reading the files back, and has to happen before the buffers
        // are deleted.
        if (ok && makePreview) {
            if (task.front.buf)
                front = QImage::fromData(task.front.buf, task.front.len, "BMP");
            if (task.back.buf)
                back = QImage::fromData(task.back.buf, task.back.len, "BMP");
        }
        delete[] task.front.buf;
        delete[] task.back.buf;
        task.front.buf = task.back.buf = nullptr;
        emit sheetStored(task.number, ok, error, blankSides);
        // A failed sheet ends here with sheetStored alone and no previewReady, even when a preview
        // was requested.
        if (!ok)
            return;
    } else if (makePreview) {
        if (!task.front.path.isEmpty() && QFileInfo(task.front.path).isFile())
            front = QImage(task.front.path);
        if (!task.back.path.isEmpty() && QFileInfo(task.back.path).isFile())
            back = QImage(task.back.path);
    }
    if (!makePreview)
        return;
    emit previewReady(task.request, preview(front), preview(back));
}

QImage SheetStore::preview(const QImage& page) const
{
    if (page.isNull())
        return QImage();
    // The limit is copied under the lock and the slow scaling runs without it. A page of 2480 x
    // 3508 in 1920 x 1080 is bound by its height and becomes about 763 x 1080; smaller pages are
    // not enlarged.
    QSize limit;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        limit = _previewSize;
    }
    if (page.width() > limit.width() || page.height() > limit.height())
        return page.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return page;
}
