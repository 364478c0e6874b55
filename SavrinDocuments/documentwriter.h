#pragma once

// Files and documents made from scanned pages: one file per page (BMP, PNG,
// JPEG, TIFF, PDF) and multi-page documents (PDF, TIFF) that take the pages
// one at a time while a scan runs.
//
// Every file is written under a temporary name in the target's own folder
// and renamed into place only once it is complete, so the final name never
// holds a half-written file; every write error (full disk, unwritable
// folder, file-size limit) is reported and the temporary file removed. (A
// file-size limit ends a process with SIGXFSZ unless the program ignores
// that signal; a program that ignores it gets the failed write reported.)
//
// Encoding: black-and-white pages with 1 bit per pixel (PNG 1-bit, CCITT
// Group 4 in TIFF and PDF); grey and colour pages as JPEG (JPEG files, TIFF
// and PDF, where the JPEG stream is embedded as it is) or, when lossless,
// Deflate (TIFF, PDF); PNG is always lossless. Every file records its
// resolution, and each PDF page has the paper's size.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "documentpage.h"

namespace savrin {

enum class DocumentFormat { Bmp, Png, Jpeg, Tiff, Pdf };

// "bmp", "png", "jpeg" (or "jpg"), "tiff" (or "tif"), "pdf", any case.
bool documentFormatFromName(const QString& name, DocumentFormat& format);
// The file ending with its dot: ".bmp", ".png", ".jpg", ".tif", ".pdf".
QString documentFormatSuffix(DocumentFormat format);
// Multi-page documents exist for Pdf and Tiff.
bool documentFormatIsMultiPage(DocumentFormat format);

// How a PDF stores its grey and colour pages (black-and-white pages are
// always Group 4; `lossless` stores every page with Deflate whatever is
// chosen here).
enum class PageCompression {
    Jpeg, // the page as one JPEG
    // Mixed raster content: the ink of text and line art as a 1-bit mask at
    // full resolution over a JPEG background at a third of the resolution.
    // A page that is mostly picture is stored as Auto stores it then.
    Mrc,
    // Each page in its smallest form: mixed raster content where that is
    // smaller than the JPEG and the page suits it; otherwise a grey page as
    // the smaller of JPEG and Deflate, a colour page as JPEG.
    Auto,
};

// "jpeg", "mrc", "auto", any case.
bool pageCompressionFromName(const QString& name, PageCompression& compression);

struct WriteOptions {
    int jpegQuality = 85;   // 1 to 100
    bool lossless = false;  // grey and colour pages in TIFF and PDF with Deflate instead of JPEG
    PageCompression compression = PageCompression::Jpeg; // PDF pages
    bool overwrite = false; // false: an existing file under the final name is an error and stays untouched
    // PDF only: recognition languages joined by '+' (e.g. "chi_sim+eng");
    // empty = no text layer. The recognised words become an invisible text
    // layer over the page image, so that the PDF can be searched and its text
    // copied.
    QString ocrLanguages;
    // Multi-page documents: threads that encode and recognise pages beside
    // the caller (0 = chosen from the number of cores).
    int threads = 0;
};

// Writes a BMP file image as it is (the bytes the scanner library delivered).
bool writeBmpFile(const QString& path, const uint8_t* bmp, long long len, const WriteOptions& options,
                  QString* error = nullptr);

// Writes one page as a file of the given format (Bmp writes a BMP of the
// page's pixels; to keep the delivered bytes use writeBmpFile). With
// recognition languages a PDF is made searchable (recognition runs in the
// calling thread).
bool writePageFile(const QString& path, DocumentFormat format, const DocumentPage& page, const WriteOptions& options,
                   QString* error = nullptr);

// A multi-page PDF or TIFF that is built while the pages arrive. Each added
// page is handed to background threads and addPage returns at once; pages
// are encoded (and recognised) in parallel and written to the file in the
// order they were added, each released as soon as it is encoded and
// recognised, so the document does not hold all pages in memory (only the
// pages still waiting for a worker: when recognition is slower than the
// scanner, those that wait for it). finish() waits for the pages in
// hand, completes the file and renames it into place; cancel() stops and
// leaves nothing behind. The functions are called from the owner's thread,
// with one exception for programs that must not block while the last pages
// are recognised: finish() may run on a thread of its own while the owner
// polls pagesWritten() / errorString() and calls cancel() (which then only
// asks finish() to stop and remove the file, and returns at once). A writer
// destroyed unfinished is cancelled (never while finish() runs elsewhere).
class MultiPageDocument
{
public:
    MultiPageDocument();
    ~MultiPageDocument();
    MultiPageDocument(const MultiPageDocument&) = delete;
    MultiPageDocument& operator=(const MultiPageDocument&) = delete;

    // Creates the temporary file beside `path` and starts the threads.
    // `format` must be Pdf or Tiff. Fails (with the reason in `error`) when
    // the format is not multi-page, the folder is not writable, the final
    // file exists and options.overwrite is false, or a recognition language
    // is not installed.
    bool open(const QString& path, DocumentFormat format, const WriteOptions& options, QString* error = nullptr);

    // Queues a page (taken over). Returns false, and drops the page, once the
    // document has failed (errorString() says why), before open or after
    // finish/cancel.
    bool addPage(DocumentPage page);
    // Queues a page read from a BMP file image (the bytes are read, not kept).
    bool addBmp(const uint8_t* bmp, long long len, int dpi, PageKind kind);

    // Waits until every added page is written, completes the document and
    // renames it to its final name. False (with the first error) if anything
    // failed; then nothing is left under the final name or the temporary one.
    bool finish(QString* error = nullptr);
    // Stops the threads (a recognition in progress is interrupted), removes
    // the temporary file. The final name is never touched.
    void cancel();

    bool isOpen() const;
    // Pages written into the file so far (safe to poll from the owner's
    // thread while the document works, e.g. for a progress display).
    int pagesWritten() const;
    int pagesAdded() const;
    // The first error, empty while all is well.
    QString errorString() const;
    // Bytes written into the file so far (the final size after finish).
    long long bytesWritten() const;

    class Impl;

private:
    std::unique_ptr<Impl> _impl;
};

// ---------------------------------------------------------------- recognition

// Checks that every language of `languages` ("chi_sim+eng", names of
// letters, digits and '_' joined by '+') has its recognition data installed
// and loads; false with a message naming the missing language otherwise.
bool checkRecognitionLanguages(const QString& languages, QString* error = nullptr);
// The recognition languages whose data is installed (e.g. "chi_sim", "eng").
QStringList installedRecognitionLanguages();

} // namespace savrin
