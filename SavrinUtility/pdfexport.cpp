/*
 * Runs one export at a time on a worker thread, which reads the image file of each side and adds
 * it to a PDF document. start counts the existing sides, resets the shared atomics and launches
 * run; progress and the wish to cancel pass between the threads through those atomics. Each way
 * out of run goes through one helper, which emits finished from the worker thread.
 */
#include "pdfexport.h"

#include <QFile>
#include <QStringList>
#include <chrono>

#include "documentwriter.h"

namespace {

// Pages handed to the document and not yet written: a few keep its threads
// busy without holding a long run of decoded pages in memory.
const int kPagesAhead = 4;

} // namespace

PdfExport::PdfExport(QObject* parent)
    : QObject(parent)
{
}

PdfExport::~PdfExport()
{
    cancel();
    // Destroying a std::thread that is still joinable terminates the program.
    if (_thread.joinable())
        _thread.join();
}

QString PdfExport::recognitionLanguages()
{
    const QStringList installed = savrin::installedRecognitionLanguages();
    QStringList use;
    // The order here is the order in the result: with both installed it is "chi_sim+eng", with
    // neither it is empty.
    for (const char* lang : {"chi_sim", "eng"})
        if (installed.contains(QString::fromLatin1(lang)))
            use << QString::fromLatin1(lang);
    return use.join('+');
}

bool PdfExport::start(const QString& path, const QList<Sheet>& sheets, bool overwrite)
{
    if (_running.load())
        return false;
    // An ended run stays joinable until joined, and assigning a new thread over it would terminate
    // the program.
    if (_thread.joinable())
        _thread.join();
    int total = 0;
    for (const Sheet& s : sheets)
        total += int(QFile::exists(s.frontPath)) + int(QFile::exists(s.backPath));
    _total = total;
    _done = 0;
    _cancel = false;
    _running = true;
    _thread = std::thread([this, path, sheets, overwrite] { run(path, sheets, overwrite); });
    return true;
}

void PdfExport::cancel()
{
    _cancel = true;
}

void PdfExport::run(QString path, QList<Sheet> sheets, bool overwrite)
{
    using savrin::MultiPageDocument;
    savrin::WriteOptions options;
    options.overwrite = overwrite;
    options.ocrLanguages = recognitionLanguages();

    auto finish = [this](bool ok, bool cancelled, const QString& error) {
        // Cleared before the signal, so that a receiver no longer sees this export as running.
        _running = false;
        emit finished(ok, cancelled, error);
    };

    MultiPageDocument doc;
    QString error;
    if (!doc.open(path, savrin::DocumentFormat::Pdf, options, &error)) {
        finish(false, false, error);
        return;
    }
    // Waits until at most `ahead` added pages are still unwritten; false
    // when cancelled meanwhile.
    auto waitWritten = [&](int ahead) {
        for (;;) {
            _done = doc.pagesWritten();
            if (_cancel.load())
                return false;
            // With 7 pages added and 3 written, 4 are waiting and the next may go in. An error
            // ends the wait too, as the count might never fall.
            if (doc.pagesAdded() - doc.pagesWritten() <= ahead || !doc.errorString().isEmpty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    for (const Sheet& sheet : sheets) {
        for (const QString& side : {sheet.frontPath, sheet.backPath}) {
            if (!waitWritten(kPagesAhead)) {
                doc.cancel();
                finish(false, true, QString());
                return;
            }
            QFile file(side);
            if (!file.exists())
                continue;
            if (!file.open(QIODevice::ReadOnly)) {
                doc.cancel();
                finish(false, false, QStringLiteral("%1: %2").arg(side, file.errorString()));
                return;
            }
            const QByteArray bmp = file.readAll();
            if (!doc.addBmp(reinterpret_cast<const uint8_t*>(bmp.constData()), bmp.size(), sheet.dpi,
                            savrin::pageKindFromImageType(sheet.imageType))) {
                error = doc.errorString();
                doc.cancel();
                finish(false, false, error.isEmpty() ? QStringLiteral("%1: 无法读取图像").arg(side) : error);
                return;
            }
        }
    }
    // Waiting for the last pages here, before finish, keeps cancel working while they are written.
    if (!waitWritten(0)) {
        doc.cancel();
        finish(false, true, QString());
        return;
    }
    const bool ok = doc.finish(&error);
    _done = doc.pagesWritten();
    finish(ok, false, error);
}
