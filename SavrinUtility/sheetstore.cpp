#include "sheetstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "documentpage.h"
#include "thumbnail.h"

namespace {

// Writes one BMP file image completely or not at all: the bytes go to a
// temporary file beside the target, which is renamed into place once
// everything reached the disk.
bool writeWhole(const QString& path, const uchar* data, int len, QString& error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    if (len > 0 && file.write(reinterpret_cast<const char*>(data), len) != len) {
        error = file.errorString();
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

SheetStore::SheetStore(QObject* parent, qint64 maxBytesInFlight, int maxWaitMs)
    : QObject(parent)
    , _budget(maxBytesInFlight, maxWaitMs)
    , _previewSize(1920, 1080)
{
    _thread = std::thread([this] { run(); });
}

SheetStore::~SheetStore()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quit = true;
    }
    _wake.notify_all();
    _thread.join();
}

void SheetStore::setPreviewSize(const QSize& size)
{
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
    _idle.wait(lock, [this] { return _tasks.empty() && _busy == 0; });
}

void SheetStore::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _quit || !_tasks.empty(); });
        if (_tasks.empty()) {
            if (_quit)
                return;
            continue;
        }
        Task task = _tasks.front();
        _tasks.pop_front();
        // Only the newest request that asks for its pages to be shown is
        // worth decoding; a sheet stored with request 0 asks for none, so
        // that it never takes the place of an earlier one that does.
        const bool makePreview =
            task.request != 0 &&
            std::none_of(_tasks.begin(), _tasks.end(), [](const Task& later) { return later.request != 0; });
        ++_busy;
        lock.unlock();
        process(task, makePreview);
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
            if (ok) {
                const QString folder = QFileInfo(side->path).absolutePath();
                if (!QDir().mkpath(folder)) {
                    ok = false;
                    error = QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(folder));
                } else {
                    ok = writeWhole(side->path, side->buf, side->len, error);
                }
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
    QSize limit;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        limit = _previewSize;
    }
    if (page.width() > limit.width() || page.height() > limit.height())
        return page.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return page;
}
