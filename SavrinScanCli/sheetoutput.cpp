#include "sheetoutput.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "documentpage.h"
#include "scanoptions.h"

using namespace savrin;

namespace {

QString bmpSize(const unsigned char* bmp, int len)
{
    if (!bmp || len < 26)
        return QString();
    int32_t w, h;
    std::memcpy(&w, bmp + 18, 4);
    std::memcpy(&h, bmp + 22, 4);
    return QString("%1x%2").arg(w).arg(h < 0 ? -h : h);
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
    w.ocrLanguages = opts.ocrLanguages;
    return w;
}

// One side of a delivered sheet, decoded when anything but the library's own
// BMP bytes is wanted (another format, or the blank-page measure).
struct Side {
    bool front = true;
    const unsigned char* bmp = nullptr;
    int len = 0;
    DocumentPage page;
    bool blank = false;
};

bool decodeSides(const ScanOptions& opts, const DeliveredSheet& sheet, bool needPages, std::vector<Side>& sides,
                 QStringList& blankSides, QString& error)
{
    const bool measure = opts.blankPages == ScanOptions::BlankPages::Skip;
    const PageKind kind = pageKindFromImageType(opts.imageType);
    for (int i = 0; i < 2; ++i) {
        Side s;
        s.front = i == 0;
        s.bmp = s.front ? sheet.front : sheet.back;
        s.len = s.front ? sheet.frontLen : sheet.backLen;
        if (!s.bmp)
            continue;
        if (needPages || measure) {
            QString reason;
            if (!DocumentPage::fromBmp(s.bmp, s.len, opts.dpi, kind, s.page, &reason)) {
                error = QString("the %1 page delivered by the scanner cannot be read: %2")
                            .arg(s.front ? "front" : "back", reason);
                return false;
            }
            s.blank = measure && isBlankPage(s.page);
        }
        if (s.blank)
            blankSides << QString("%1 %2").arg(sheet.label, s.front ? "front" : "back");
        sides.push_back(std::move(s));
    }
    return true;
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
        : _opts(opts), _folder(opts.outputDir), _options(writeOptions(opts))
    {
        documentFormatFromName(opts.format, _format);
        _suffix = documentFormatSuffix(_format);
    }

    bool prepare(QString& error) override
    {
        if (!_opts.ocrLanguages.isEmpty() && !checkRecognitionLanguages(_opts.ocrLanguages, &error))
            return false;
        if (!_folder.prepare(error))
            return false;
        if (_folder.staleFilesRemoved() > 0)
            _notes << QString("Removed %1 unfinished file(s) of an interrupted earlier run from %2.")
                          .arg(_folder.staleFilesRemoved())
                          .arg(_folder.absolutePath());
        _next = _folder.firstFreeNumber();
        if (_next > 1)
            _notes << QString("Images already in %1: numbering continues at %2.").arg(_folder.absolutePath()).arg(_next);
        return true;
    }
    QStringList notes() const override { return _notes; }

    bool addSheet(const DeliveredSheet& sheet, QString& line, QString& error) override
    {
        std::vector<Side> sides;
        if (!decodeSides(_opts, sheet, _format != DocumentFormat::Bmp, sides, _blankSides, error))
            return false;
        std::vector<OutputFolder::SideFile> files;
        QStringList sizes;
        for (const Side& s : sides) {
            if (s.blank)
                continue;
            const QString suffix = (s.front ? "_F" : "_B") + _suffix;
            if (_format == DocumentFormat::Bmp) {
                const unsigned char* bmp = s.bmp;
                const int len = s.len;
                files.push_back({suffix, [bmp, len](const QString& path, QString& e) {
                                     return writeBytes(path, bmp, len, e);
                                 }});
            } else {
                const DocumentPage* page = &s.page;
                files.push_back({suffix, [this, page](const QString& path, QString& e) {
                                     WriteOptions o = _options;
                                     o.overwrite = true; // the folder's own fresh temporary file
                                     return writePageFile(path, _format, *page, o, &e);
                                 }});
            }
            sizes << bmpSize(s.bmp, s.len);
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

    bool finish(QString&, const std::function<bool()>&) override { return true; }
    void cancel() override {}
    int pagesKept() const override { return _pages; }
    long long bytesOnDisk() const override { return _bytes; }
    QString where() const override { return _folder.absolutePath(); }
    QString keptSummary() const override
    {
        if (_kept.isEmpty())
            return QString();
        if (_kept.size() == 1)
            return sheetBaseName(_kept.first());
        return QString("%1 to %2").arg(sheetBaseName(_kept.first()), sheetBaseName(_kept.last()));
    }

private:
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
        : _opts(opts), _path(QFileInfo(opts.outputFile).absoluteFilePath())
    {
        documentFormatFromName(opts.format, _format);
    }

    bool prepare(QString& error) override
    {
        // Said before the scan; the rename at the end refuses a file that appeared since.
        if (QFileInfo(_path).exists() || QFileInfo(_path).isSymLink()) {
            error = QString("%1 exists; it is not overwritten").arg(_path);
            return false;
        }
        OutputFolder::removeStaleTemporaries(QFileInfo(_path).absolutePath());
        QString reason;
        if (!_doc.open(_path, _format, writeOptions(_opts), &reason)) {
            error = QString("cannot write %1: %2").arg(_path, reason);
            return false;
        }
        return true;
    }

    bool addSheet(const DeliveredSheet& sheet, QString& line, QString& error) override
    {
        std::vector<Side> sides;
        if (!decodeSides(_opts, sheet, true, sides, _blankSides, error))
            return false;
        QStringList parts;
        for (Side& s : sides) {
            if (s.blank)
                continue;
            const QString size = bmpSize(s.bmp, s.len);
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

    QString backgroundError() const override
    {
        const QString e = _doc.errorString();
        return e.isEmpty() ? e : QString("the document failed: %1").arg(e);
    }

    bool finish(QString& error, const std::function<bool()>& abandon) override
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

    void cancel() override { _doc.cancel(); }
    bool isDocument() const override { return true; }
    int pagesKept() const override { return _done ? _doc.pagesAdded() : 0; }
    long long bytesOnDisk() const override { return _bytes; }
    QString where() const override { return _path; }
    QString keptSummary() const override
    {
        if (_empty)
            return QString("no page, so %1 was not written").arg(_path);
        return _done ? QString("%1 page(s) in %2").arg(_doc.pagesAdded()).arg(_path) : QString();
    }

private:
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
    if (!opts.outputFile.isEmpty())
        return std::make_unique<DocumentOutput>(opts);
    return std::make_unique<FolderOutput>(opts);
}
