/*
 * Runs one export at a time on a worker thread. start() copies the request into the thread, run()
 * sends it through the sheet rules, into one document or into single files, and finished() is
 * emitted from the worker with the outcome. The two threads share only atomics: the window polls
 * progress and sets the cancel flag, which the worker checks between pages and while it waits for
 * pages to be written.
 */
#include "documentexport.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>

#include "pagerotate.h"

DocumentExport::DocumentExport(QObject* parent)
    : QObject(parent)
{
    // A queued connection from the worker to the window's thread can only carry a registered type.
    qRegisterMetaType<DocumentExport::Summary>();
}

DocumentExport::~DocumentExport()
{
    // The worker uses this object, so it must have ended before the members go. Cancelling first
    // keeps the join short.
    cancel();
    if (_thread.joinable())
        _thread.join();
}

// For three PNG pages, /out/scan.PNG loses its ending whatever its case and gives scan-1.png,
// scan-2.png and scan-3.png in /out. A name without the ending is used whole as the stem.
QStringList DocumentExport::targetFiles(const QString& path, savrin::DocumentFormat format, int pages)
{
    if (pages <= 1 || savrin::documentFormatIsMultiPage(format))
        return {path};
    const QFileInfo info(path);
    const QString suffix = savrin::documentFormatSuffix(format);
    QString stem = info.fileName();
    if (stem.endsWith(suffix, Qt::CaseInsensitive))
        stem.chop(suffix.size());
    QStringList files;
    for (int i = 1; i <= pages; ++i)
        files << info.absolutePath() + "/" + stem + QStringLiteral("-%1").arg(i) + suffix;
    return files;
}

bool DocumentExport::start(const QString& path, savrin::DocumentFormat format, const savrin::WriteOptions& options,
                           const QVector<Page>& pages, const savrin::SheetRules& rules)
{
    if (_running.load() || pages.isEmpty())
        return false;
    // A finished thread stays joinable, and assigning to a joinable std::thread terminates the
    // program.
    if (_thread.joinable())
        _thread.join();
    _total = pages.size();
    // Reset before the thread starts, so an earlier cancel cannot stop this run and isRunning() is
    // already true when start() returns.
    _done = 0;
    _cancel = false;
    _running = true;
    _thread = std::thread([this, path, format, options, pages, rules] { run(path, format, options, pages, rules); });
    return true;
}

void DocumentExport::cancel()
{
    _cancel = true;
}

void DocumentExport::run(QString path, savrin::DocumentFormat format, savrin::WriteOptions options,
                         QVector<Page> pages, savrin::SheetRules rules)
{
    QString error;
    bool cancelled = false;
    Summary summary;
    QStringList files;
    // Files of one page each are not split.
    if (!savrin::documentFormatIsMultiPage(format))
        rules.split = savrin::SplitRule::None;
    // Mark alone does not count, so Keep and Mark both take the direct way without the sorter.
    const bool sorted = rules.blankPages == savrin::BlankPageRule::Skip || rules.rotateAutomatically ||
                        rules.split != savrin::SplitRule::None;
    bool ok = false;
    if (sorted) {
        ok = writeSorted(path, format, options, rules, pages, files, summary, error, cancelled);
    } else {
        files = targetFiles(path, format, pages.size());
        ok = savrin::documentFormatIsMultiPage(format) ? writeDocument(path, format, options, pages, error, cancelled)
                                                        : writeFiles(files, format, options, pages, error, cancelled);
    }
    if (!ok)
        files.clear();
    // Cleared before the signal, so a receiver in the window's thread finds the export idle and
    // may start the next one.
    _running = false;
    emit finished(ok, cancelled, error, files, summary);
}

// True means only that the wait is over; a failed document shows at the next addPage() or
// finish(). With ahead 4, 7 pages added and 2 written leave 5 and it waits; at 3 written it
// returns.
bool DocumentExport::waitWritten(savrin::MultiPageDocument& doc, int ahead, bool progress)
{
    for (;;) {
        if (progress)
            _done = doc.pagesWritten();
        if (_cancel.load())
            return false;
        if (doc.pagesAdded() - doc.pagesWritten() <= ahead || !doc.errorString().isEmpty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The side's pixels, turned; for a BMP kept as scanned also its file bytes.
bool DocumentExport::readPage(const Page& page, savrin::DocumentPage& out, QByteArray* bmp, QString& error) const
{
    QFile file(page.path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(page.path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Four quarter turns are a full turn, so those bytes also go out as scanned. out is left
    // untouched here, and the caller has to use bmp instead.
    if (bmp && page.turns % 4 == 0) {
        *bmp = bytes;
        return true;
    }
    savrin::DocumentPage read;
    if (!savrin::DocumentPage::fromBmp(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), page.dpi,
                                       savrin::pageKindFromImageType(page.imageType), read, &error)) {
        error = QStringLiteral("%1: %2").arg(page.path, error);
        return false;
    }
    out = turnedPage(read, page.turns);
    return true;
}

bool DocumentExport::writeDocument(const QString& path, savrin::DocumentFormat format,
                                   const savrin::WriteOptions& options, const QVector<Page>& pages, QString& error,
                                   bool& cancelled)
{
    savrin::MultiPageDocument doc;
    if (!doc.open(path, format, options, &error))
        return false;
    for (const Page& page : pages) {
        if (!waitWritten(doc, kPagesAhead, true)) {
            doc.cancel();
            cancelled = true;
            return false;
        }
        savrin::DocumentPage pixels;
        if (!readPage(page, pixels, nullptr, error)) {
            doc.cancel();
            return false;
        }
        if (!doc.addPage(std::move(pixels))) {
            error = doc.errorString();
            doc.cancel();
            return false;
        }
    }
    // Waiting for the last pages here keeps progress moving and lets a cancel still be noticed
    // before finish() gives the document its name.
    if (!waitWritten(doc, 0, true)) {
        doc.cancel();
        cancelled = true;
        return false;
    }
    const bool ok = doc.finish(&error);
    _done = doc.pagesWritten();
    return ok;
}

// files must have a name for each page, in the same order. On failure or cancel the files
// completed so far are removed, so no partial set remains.
bool DocumentExport::writeFiles(const QStringList& files, savrin::DocumentFormat format,
                                const savrin::WriteOptions& options, const QVector<Page>& pages, QString& error,
                                bool& cancelled)
{
    QStringList written;
    auto undo = [&written] {
        for (const QString& f : written)
            QFile::remove(f);
    };
    for (int i = 0; i < pages.size(); ++i) {
        if (_cancel.load()) {
            undo();
            cancelled = true;
            return false;
        }
        savrin::DocumentPage pixels;
        QByteArray bmp;
        const bool keepBytes = format == savrin::DocumentFormat::Bmp;
        bool ok = readPage(pages[i], pixels, keepBytes ? &bmp : nullptr, error);
        // bmp stays empty for a turned page, which is then written from its pixels: with turns 1
        // the second branch runs, with turns 0 the first.
        if (ok && keepBytes && !bmp.isEmpty())
            ok = savrin::writeBmpFile(files[i], reinterpret_cast<const uint8_t*>(bmp.constData()), bmp.size(), options,
                                      &error);
        else if (ok)
            ok = savrin::writePageFile(files[i], format, pixels, options, &error);
        if (!ok) {
            undo();
            return false;
        }
        written << files[i];
        _done = i + 1;
    }
    return true;
}
