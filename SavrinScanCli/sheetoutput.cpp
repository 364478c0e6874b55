#include "sheetoutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "contentkind.h"
#include "dibfile.h"
#include "documentpage.h"
#include "documentwriter.h"
#include "outputfolder.h"
#include "page.h"
#include "scanoptions.h"

using namespace savrin;

namespace {

// Messages and names go to the terminal, paths come from the command line:
// both in the local encoding.
std::string local(const QString& s)
{
    return s.toLocal8Bit().toStdString();
}

std::vector<std::string> local(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(local(s));
    return out;
}

// Hands on the line of a step that succeeded, or its error.
bool handOn(bool ok, const QString& text, const QString& error, std::string& line, std::string& message)
{
    (ok ? line : message) = local(ok ? text : error);
    return ok;
}

QString pageSize(const core::Page& page)
{
    return QString("%1x%2").arg(page.width()).arg(page.height());
}

bool writeBytes(const QString& path, const unsigned char* data, int len, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    long long done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            ::close(fd);
            return false;
        }
        done += n;
    }
    if (::close(fd) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

WriteOptions writeOptions(const ScanOptions& opts)
{
    WriteOptions w;
    w.jpegQuality = opts.jpegQuality;
    w.lossless = opts.lossless;
    pageCompressionFromName(QString::fromStdString(opts.compression), w.compression);
    w.ocrLanguages = QString::fromStdString(opts.ocrLanguages);
    return w;
}

// One side of a delivered sheet, copied into a document page when anything
// but the BMP file is wanted (another format, or the blank-page measure).
struct Side {
    bool front = true;
    const core::Page* source = nullptr;
    DocumentPage page;
    bool blank = false;
};

bool decodeSides(const ScanOptions& opts, const DeliveredSheet& sheet, bool needPages, std::vector<Side>& sides,
                 std::vector<std::string>& blankSides, QString& error)
{
    const bool measure = opts.blankPages == ScanOptions::BlankPages::Skip;
    for (int i = 0; i < 2; ++i) {
        Side s;
        s.front = i == 0;
        s.source = s.front ? sheet.front : sheet.back;
        if (!s.source)
            continue;
        if (needPages || measure) {
            QString reason;
            if (!DocumentPage::fromPage(*s.source, s.page, &reason)) {
                error = QString("the %1 page delivered by the scanner cannot be used: %2")
                            .arg(s.front ? "front" : "back", reason);
                return false;
            }
            if (opts.autoType)
                s.page = pageAsKind(s.page, contentKindOf(s.page));
            s.blank = measure && isBlankPage(s.page);
        }
        if (s.blank)
            blankSides.push_back(sheet.label + (s.front ? " front" : " back"));
        sides.push_back(std::move(s));
    }
    return true;
}

// Writes the BMP file image of a page: the bytes the scanner library has
// always delivered, made only for the time of the write.
bool writeBmpOf(const core::Page& page, const QString& path, QString& error)
{
    int len = 0;
    std::unique_ptr<uchar[]> bmp(core::newBmpFile(page, len));
    if (!bmp) {
        error = "the page is too large for a BMP file";
        return false;
    }
    return writeBytes(path, bmp.get(), len, error);
}

QString blankNote(const std::vector<Side>& sides)
{
    QStringList blank;
    for (const Side& s : sides)
        if (s.blank)
            blank << (s.front ? "front" : "back");
    if (blank.isEmpty())
        return QString();
    return QString("%1 blank, left out").arg(blank.join(" and "));
}

// ------------------------------------------------------------ one file per side

class FolderOutput : public SheetOutput
{
public:
    explicit FolderOutput(const ScanOptions& opts)
        : _opts(opts), _folder(QFile::decodeName(opts.outputDir.c_str())), _options(writeOptions(opts))
    {
        documentFormatFromName(QString::fromStdString(opts.format), _format);
        _suffix = documentFormatSuffix(_format);
    }

    bool prepare(std::string& message) override
    {
        QString error;
        if (!_options.ocrLanguages.isEmpty() && !checkRecognitionLanguages(_options.ocrLanguages, &error)) {
            message = local(error);
            return false;
        }
        if (!_folder.prepare(error)) {
            message = local(error);
            return false;
        }
        if (_folder.staleFilesRemoved() > 0)
            _notes << QString("Removed %1 unfinished file(s) of an interrupted earlier run from %2.")
                          .arg(_folder.staleFilesRemoved())
                          .arg(_folder.absolutePath());
        _next = _folder.firstFreeNumber();
        if (_next > 1)
            _notes
                << QString("Images already in %1: numbering continues at %2.").arg(_folder.absolutePath()).arg(_next);
        return true;
    }
    std::vector<std::string> notes() const override { return local(_notes); }

    bool addSheet(const DeliveredSheet& sheet, std::string& line, std::string& message) override
    {
        QString text, error;
        return handOn(keep(sheet, text, error), text, error, line, message);
    }

    bool finish(std::string&, const std::function<bool()>&) override { return true; }
    void cancel() override {}
    int pagesKept() const override { return _pages; }
    long long bytesOnDisk() const override { return _bytes; }
    std::string where() const override { return local(_folder.absolutePath()); }
    std::string keptSummary() const override
    {
        if (_kept.isEmpty())
            return std::string();
        if (_kept.size() == 1)
            return local(sheetBaseName(_kept.first()));
        return local(QString("%1 to %2").arg(sheetBaseName(_kept.first()), sheetBaseName(_kept.last())));
    }

private:
    bool keep(const DeliveredSheet& sheet, QString& line, QString& error)
    {
        std::vector<Side> sides;
        // With --type auto even a BMP is made from the page kept.
        const bool scannerBmp = _format == DocumentFormat::Bmp && !_opts.autoType;
        if (!decodeSides(_opts, sheet, !scannerBmp, sides, _blankSides, error))
            return false;
        std::vector<OutputFolder::SideFile> files;
        QStringList sizes;
        for (const Side& s : sides) {
            if (s.blank)
                continue;
            const QString suffix = (s.front ? "_F" : "_B") + _suffix;
            if (scannerBmp) {
                const core::Page* page = s.source;
                files.push_back(
                    {suffix, [page](const QString& path, QString& e) { return writeBmpOf(*page, path, e); }});
            } else {
                const DocumentPage* page = &s.page;
                files.push_back({suffix, [this, page](const QString& path, QString& e) {
                                     WriteOptions o = _options;
                                     o.overwrite = true; // the folder's own fresh temporary file
                                     return writePageFile(path, _format, *page, o, &e);
                                 }});
            }
            sizes << pageSize(*s.source);
        }
        QStringList parts;
        if (!files.empty()) {
            int number = _next;
            QStringList names;
            if (!_folder.writeSheet(files, number, names, error))
                return false;
            _next = number + 1;
            if (_kept.isEmpty() || _kept.last() != number)
                _kept << number;
            for (int i = 0; i < names.size(); ++i) {
                parts << QString("%1 (%2)").arg(names[i], sizes[i]);
                _bytes += QFileInfo(QDir(_folder.absolutePath()).filePath(names[i])).size();
                ++_pages;
            }
        }
        const QString note = blankNote(sides);
        if (!note.isEmpty())
            parts << note;
        line = parts.isEmpty() ? QString("no side kept") : parts.join(", ");
        return true;
    }

    const ScanOptions& _opts;
    OutputFolder _folder;
    WriteOptions _options;
    DocumentFormat _format = DocumentFormat::Bmp;
    QString _suffix;
    QStringList _notes;
    int _next = 1;
    QList<int> _kept;
    int _pages = 0;
    long long _bytes = 0;
};

// ------------------------------------------------------------ one document

class DocumentOutput : public SheetOutput
{
public:
    explicit DocumentOutput(const ScanOptions& opts)
        : _opts(opts), _path(QFileInfo(QFile::decodeName(opts.outputFile.c_str())).absoluteFilePath())
    {
        documentFormatFromName(QString::fromStdString(opts.format), _format);
    }

    bool prepare(std::string& error) override
    {
        // Said before the scan; the rename at the end refuses a file that appeared since.
        if (QFileInfo(_path).exists() || QFileInfo(_path).isSymLink()) {
            error = local(QString("%1 exists; it is not overwritten").arg(_path));
            return false;
        }
        OutputFolder::removeStaleTemporaries(QFileInfo(_path).absolutePath());
        QString reason;
        if (!_doc.open(_path, _format, writeOptions(_opts), &reason)) {
            error = local(QString("cannot write %1: %2").arg(_path, reason));
            return false;
        }
        return true;
    }

    bool addSheet(const DeliveredSheet& sheet, std::string& line, std::string& message) override
    {
        QString text, error;
        return handOn(keep(sheet, text, error), text, error, line, message);
    }

    std::string backgroundError() const override
    {
        const QString e = _doc.errorString();
        return e.isEmpty() ? std::string() : local(QString("the document failed: %1").arg(e));
    }

    bool finish(std::string& message, const std::function<bool()>& abandon) override
    {
        QString error;
        const bool ok = complete(error, abandon);
        if (!ok)
            message = local(error);
        return ok;
    }

    void cancel() override { _doc.cancel(); }
    bool isDocument() const override { return true; }
    int pagesKept() const override { return _done ? _doc.pagesAdded() : 0; }
    long long bytesOnDisk() const override { return _bytes; }
    std::string where() const override { return local(_path); }
    std::string keptSummary() const override
    {
        if (_empty)
            return local(QString("no page, so %1 was not written").arg(_path));
        return _done ? local(QString("%1 page(s) in %2").arg(_doc.pagesAdded()).arg(_path)) : std::string();
    }

private:
    bool complete(QString& error, const std::function<bool()>& abandon)
    {
        if (_doc.pagesAdded() == 0) {
            _doc.cancel();
            _empty = true;
            return true;
        }
        // The pages in hand are still being encoded (and recognised): wait,
        // unless the user insists on stopping.
        while (_doc.isOpen() && _doc.pagesWritten() < _doc.pagesAdded() && _doc.errorString().isEmpty()) {
            if (abandon && abandon()) {
                _doc.cancel();
                error = QString("%1 given up before it was complete; nothing was written").arg(_path);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        QString reason;
        if (!_doc.finish(&reason)) {
            error = QString("cannot write %1: %2").arg(_path, reason);
            return false;
        }
        _done = true;
        _bytes = QFileInfo(_path).size();
        return true;
    }

    bool keep(const DeliveredSheet& sheet, QString& line, QString& error)
    {
        std::vector<Side> sides;
        if (!decodeSides(_opts, sheet, true, sides, _blankSides, error))
            return false;
        QStringList parts;
        for (Side& s : sides) {
            if (s.blank)
                continue;
            const QString size = pageSize(*s.source);
            if (!_doc.addPage(std::move(s.page))) {
                error = documentError();
                return false;
            }
            parts << QString("page %1 (%2, %3)").arg(_doc.pagesAdded()).arg(s.front ? "front" : "back", size);
        }
        const QString note = blankNote(sides);
        if (!note.isEmpty())
            parts << note;
        line = parts.isEmpty() ? QString("no side kept") : parts.join(", ");
        return true;
    }

    QString documentError() const
    {
        const QString e = _doc.errorString();
        return QString("the document failed: %1").arg(e.isEmpty() ? QString("cannot write %1").arg(_path) : e);
    }

    const ScanOptions& _opts;
    QString _path;
    DocumentFormat _format = DocumentFormat::Pdf;
    MultiPageDocument _doc;
    bool _done = false;
    bool _empty = false;
    long long _bytes = 0;
};

} // namespace

std::unique_ptr<SheetOutput> SheetOutput::create(const ScanOptions& opts)
{
    if (!opts.outputFile.empty())
        return std::make_unique<DocumentOutput>(opts);
    return std::make_unique<FolderOutput>(opts);
}

void SheetOutput::removeOwnTemporaries()
{
    OutputFolder::removeOwnTemporaries();
}
