// A series of documents split at separator sheets. Each document is opened
// when its first page arrives (so a run of separators makes no empty file),
// is completed at the next separator, and takes a name that is free: an
// existing file, or one this run already wrote, gives the name a "-2", "-3",
// ... before its ending.
#include "splitoutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <thread>

#include "documentwriter.h"
#include "outputfolder.h"
#include "scanoptions.h"
#include "sheetoutput.h"
#include "sheetsides.h"

using namespace savrin;

namespace {

// Holds at most one open document: _doc is null before the first kept page, after a completed
// separator and after cancel(). prepare() has to succeed before addSheet(), since it initialises
// the sorter, and finish() completes the last document, which no separator follows. Neither a
// failure nor cancel() touches documents completed earlier.
class SplitOutput : public SheetOutput
{
public:
    // The pattern is made absolute at once, so a later change of the working directory cannot move
    // the output. opts is kept by reference and must outlive this object.
    explicit SplitOutput(const ScanOptions& opts)
        : _opts(opts)
        , _pattern(QFileInfo(QFile::decodeName(opts.outputFile.c_str())).absoluteFilePath())
    {
        documentFormatFromName(QString::fromStdString(opts.format), _format);
    }

    // Checks languages, rules and folder in that order and stops at the first failure. Stale
    // temporaries are removed only once the folder has proved writable.
    bool prepare(std::string& message) override
    {
        QString error;
        const WriteOptions options = writeOptions(_opts);
        if (!options.ocrLanguages.isEmpty() && !checkRecognitionLanguages(options.ocrLanguages, &error)) {
            message = terminalText(error);
            return false;
        }
        if (!_sorter.init(sheetRules(_opts), &error)) {
            message = terminalText(error);
            return false;
        }
        // The folder of the first document stands for all (a folder named by
        // {barcode} is made when its document begins).
        const QString folder = QFileInfo(documentFileName(_pattern, 1, QString())).absolutePath();
        if (!canWriteIn(folder, error)) {
            message = terminalText(QString("cannot write documents in %1: %2").arg(folder, error));
            return false;
        }
        OutputFolder::removeStaleTemporaries(folder);
        return true;
    }

    // Fills just one of the two strings: line on success, message on failure.
    bool addSheet(const DeliveredSheet& sheet, std::string& line, std::string& message) override
    {
        QString text, error;
        const bool ok = keep(sheet, text, error);
        (ok ? line : message) = terminalText(ok ? text : error);
        return ok;
    }

    // Pages can still be unwritten after addPage() has returned, so a failure may show only later
    // and can be asked for here between sheets. With no document open the answer is empty.
    std::string backgroundError() const override
    {
        const QString e = _doc ? _doc->errorString() : QString();
        return e.isEmpty() ? std::string() : terminalText(QString("%1 failed: %2").arg(_path, e));
    }

    bool finish(std::string& message, const std::function<bool()>& abandon) override
    {
        QString error;
        if (!completeDocument(error, abandon)) {
            message = terminalText(error);
            return false;
        }
        return true;
    }

    // Gives up the open document and notes its name for keptSummary(). Without one it does
    // nothing, so a repeated call changes nothing.
    void cancel() override
    {
        if (_doc) {
            _doc->cancel();
            _unwritten = QString("%1 (from %2) was not written").arg(_path, _firstSheet);
            _doc.reset();
        }
    }

    int pagesKept() const override { return _pages; }
    long long bytesOnDisk() const override { return _bytes; }
    std::string where() const override { return terminalText(QFileInfo(_pattern).absolutePath()); }
    // The no-page text appears only when no document was completed, given up or is still open.
    std::string keptSummary() const override
    {
        QStringList parts;
        if (!_written.isEmpty())
            parts << QString("%1 document(s): %2").arg(_written.size()).arg(_written.join(", "));
        else if (_unwritten.isEmpty() && !_doc)
            parts << QString("no page, so no document was written");
        if (!_separators.isEmpty())
            parts << QString("separator sheets: %1").arg(_separators.join(", "));
        if (!_unwritten.isEmpty())
            parts << _unwritten;
        return terminalText(parts.join("; "));
    }

private:
    static bool canWriteIn(const QString& folder, QString& error)
    {
        if (!QDir().mkpath(folder)) {
            error = "the folder cannot be created";
            return false;
        }
        // Creating a file tests the folder more reliably than reading its permission flags.
        // NewOnly makes open() fail rather than truncate a file that already has the name.
        QFile probe(OutputFolder::temporaryName(folder));
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            error = probe.errorString();
            return false;
        }
        probe.remove();
        return true;
    }

    bool keep(const DeliveredSheet& sheet, QString& line, QString& error)
    {
        SheetSides sorted;
        if (!sortSheetSides(_sorter, sheet, true, sorted, _blankSides, error))
            return false;
        if (sorted.separator)
            return separator(sheet, sorted, line, error);
        QStringList parts;
        for (SheetSide& s : sorted.sides) {
            if (s.leftOut)
                continue;
            // Comes after the left-out test, so a sheet with both sides left out starts no
            // document and uses up no number.
            if (!_doc && !openDocument(error))
                return false;
            // Measured before addPage() takes the pixels away.
            const QString size = sideSize(s);
            if (!_doc->addPage(std::move(s.page))) {
                error = QString("%1 failed: %2").arg(_path, _doc->errorString());
                return false;
            }
            if (_firstSheet.isEmpty())
                _firstSheet = QString::fromStdString(sheet.label);
            parts << QString("page %1 of %2 (%3, %4)")
                         .arg(_doc->pagesAdded())
                         .arg(QFileInfo(_path).fileName(), s.front ? "front" : "back", size);
        }
        const QString note = sheetSidesNote(sorted, _sorter.rules().blankPages);
        if (!note.isEmpty())
            parts << note;
        line = parts.isEmpty() ? QString("no side kept") : parts.join(", ");
        return true;
    }

    // Completes the open document, if there is one, and keeps the barcode for the next. Of two
    // separators in a row the later barcode counts and the number does not move: pages, separator
    // A, separator B, pages gives document 1 without a barcode and document 2 with B.
    bool separator(const DeliveredSheet& sheet, const SheetSides& sorted, QString& line, QString& error)
    {
        _separators << QString::fromStdString(sheet.label);
        line = separatorNote(sorted);
        if (_doc && !completeDocument(error, {}))
            return false;
        // The next document is named after this separator.
        _barcode = sorted.barcode;
        return true;
    }

    // Counts up from 2 until a name is free. If /out/scan.pdf exists and this run has used
    // /out/scan-2.pdf, the stem is /out/scan, the suffix .pdf, and the result /out/scan-3.pdf.
    QString freePath(const QString& wanted) const
    {
        QString path = wanted;
        const QFileInfo info(wanted);
        const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
        const QString stem = wanted.left(wanted.size() - suffix.size());
        // exists() follows links and is false for a dangling one, so links are tested separately.
        for (int k = 2; QFileInfo(path).exists() || QFileInfo(path).isSymLink() || _used.contains(path); ++k)
            path = QString("%1-%2%3").arg(stem).arg(k).arg(suffix);
        return path;
    }

    // The number is spent and the name reserved before open() is tried, so a failed attempt does
    // not give either of them back.
    bool openDocument(QString& error)
    {
        ++_number;
        _path = freePath(QFileInfo(documentFileName(_pattern, _number, _barcode)).absoluteFilePath());
        _used.insert(_path);
        _firstSheet.clear();
        _doc = std::make_unique<MultiPageDocument>();
        QString reason;
        // {barcode} may name a folder of its own.
        QDir().mkpath(QFileInfo(_path).absolutePath());
        if (!_doc->open(_path, _format, writeOptions(_opts), &reason)) {
            _doc.reset();
            error = QString("cannot write %1: %2").arg(_path, reason);
            return false;
        }
        return true;
    }

    // Waits for the pages of the current document and gives it its name.
    bool completeDocument(QString& error, const std::function<bool()>& abandon)
    {
        // Nothing is open at a leading or repeated separator, or when the run ends on one. That
        // counts as success.
        if (!_doc)
            return true;
        // Polls every 50 ms and stops early on a document error, leaving finish() to be called at
        // once. The empty abandon passed by separator() means that wait cannot be given up.
        while (_doc->pagesWritten() < _doc->pagesAdded() && _doc->errorString().isEmpty()) {
            if (abandon && abandon()) {
                cancel();
                error = QString("%1 given up before it was complete; it was not written").arg(_path);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        QString reason;
        // Read now, because the document is gone by the time the totals are raised.
        const int pages = _doc->pagesAdded();
        if (!_doc->finish(&reason)) {
            _doc.reset();
            _unwritten = QString("%1 (from %2) was not written").arg(_path, _firstSheet);
            error = QString("cannot write %1: %2").arg(_path, reason);
            return false;
        }
        _doc.reset();
        // The totals grow only after finish() has succeeded, so they leave out open, failed and
        // cancelled documents.
        _pages += pages;
        _bytes += QFileInfo(_path).size();
        _written << QString("%1 (%2 page(s))").arg(QFileInfo(_path).fileName()).arg(pages);
        return true;
    }

    const ScanOptions& _opts;
    QString _pattern;
    DocumentFormat _format = DocumentFormat::Pdf;
    SheetSorter _sorter;
    std::unique_ptr<MultiPageDocument> _doc;
    QString _path;       // of the current document
    QString _firstSheet; // its first sheet ("sheet 3")
    QString _barcode;    // of the separator that began it
    int _number = 0;
    // Holds each path ever chosen, so a name stays taken within the run even if its file was never
    // completed.
    QSet<QString> _used;
    QStringList _written;
    QStringList _separators;
    QString _unwritten;
    int _pages = 0;
    long long _bytes = 0;
};

} // namespace

std::unique_ptr<SheetOutput> newSplitOutput(const ScanOptions& opts)
{
    return std::make_unique<SplitOutput>(opts);
}
