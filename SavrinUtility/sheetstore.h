#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "sheetbudget.h"

// Keeps the window's file work off the GUI thread: writes each delivered
// sheet's BMP file images into the scratch folder (under a temporary name,
// renamed into place when complete) and decodes the pages shown in the two
// views into previews no larger than the screen.
//
// One thread of its own works through the requests in order, so sheets are
// stored and reported in the order they were handed in. A preview is only
// made for the newest request that asks for one: while sheets arrive faster
// than they can be shown, the ones in between are stored but not decoded.
class SheetStore : public QObject
{
    Q_OBJECT

public:
    enum SideBits { FrontSide = 1, BackSide = 2 };

    // maxBytesInFlight and maxWaitMs bound `admit` (below).
    explicit SheetStore(QObject* parent = nullptr, qint64 maxBytesInFlight = defaultMaxBytesInFlight,
                        int maxWaitMs = defaultMaxWait);
    // Finishes every request already handed in (no delivered sheet is lost),
    // then ends the thread.
    ~SheetStore() override;

    // Largest preview size in device pixels; the page keeps its aspect ratio.
    void setPreviewSize(const QSize& size);

    // Takes over the two buffers (array new, null for a side not delivered)
    // and writes them to frontPath and backPath; dpi is the sheet's scan
    // resolution (for the blank-page measure). Ends in `sheetStored`, and in
    // `previewReady` for `request` unless a newer preview was asked for;
    // request 0 asks for no preview.
    void store(int number, int dpi, const QString& frontPath, uchar* frontBuf, int frontLen, const QString& backPath,
               uchar* backBuf, int backLen, int request);
    // Decodes the two files (a missing one gives an empty preview path).
    void showFiles(const QString& frontPath, const QString& backPath, int request);

    // Back-pressure for the library's worker, called on its thread (a direct
    // connection to ImageGenerated) before the sheet travels to the window:
    // waits while the sheets already on their way to the disk hold more than
    // maxBytesInFlight, so that memory stays bounded when the scanner
    // delivers faster than the disk takes the files; a sheet is always let
    // through when nothing is on its way, however large. It waits at most
    // maxWaitMs milliseconds, so a window that is busy elsewhere (closing the
    // device) never holds the worker for good. The sheet then counts as on
    // its way until `store` has written it. One 300 dpi colour sheet (55 MB
    // of BMP files) at a time keeps the disk busy: the next one is ready
    // when the last is written.
    void admit(const uchar* frontBuf, int frontLen, const uchar* backBuf, int backLen);
    static constexpr qint64 defaultMaxBytesInFlight = qint64(64) * 1024 * 1024;
    static constexpr int defaultMaxWait = 2000;
    // Bytes of the sheets admitted and not yet written.
    qint64 bytesInFlight() const;

    // Requests handed in and not yet finished.
    int pending() const;
    // Blocks until every request handed in so far is finished.
    void waitIdle();

signals:
    // ok is false when a side could not be written; error gives the
    // system's reason in the operator's words ("磁盘已满"). A sheet
    // that failed has no file of either side left behind. blankSides holds
    // FrontSide and BackSide for the delivered sides that are blank pages.
    void sheetStored(int number, bool ok, const QString& error, int blankSides);
    // Small pictures of a stored sheet's sides (a null image for a side not
    // delivered), sent just before its sheetStored.
    void thumbnailsReady(int number, const QImage& front, const QImage& back);
    // The two pages scaled (smoothly) to fit the preview size; a null image
    // for a side that has no image.
    void previewReady(int request, const QImage& frontPreview, const QImage& backPreview);

private:
    struct Side {
        QString path;
        uchar* buf = nullptr;
        int len = 0;
    };
    struct Task {
        bool write = false;
        int number = 0;
        int dpi = 0;
        int request = 0;
        Side front;
        Side back;
    };

    void run();
    void process(Task& task, bool makePreview);
    QImage preview(const QImage& page) const;

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<Task> _tasks;
    savrin::SheetBudget _budget;
    int _busy = 0;
    bool _quit = false;
    QSize _previewSize;
    std::thread _thread;
};
