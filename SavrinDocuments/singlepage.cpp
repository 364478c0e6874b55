// One page, one file.
#include "documentwriter.h"

#include "atomicfile.h"
#include "imagefiles.h"
#include "pagecodecs.h"
#include "pdfwriter.h"
#include "recognizer.h"
#include "tiffwriter.h"

namespace savrin {

namespace {

// The common end of both writers once their file is open: the file is either committed or
// discarded, so a failed encoding is not committed under the target name.
bool finishFile(AtomicFile& file, bool ok, const QString& encodeError, QString* error)
{
    if (!ok) {
        // A write error says more than the encoder's complaint about it.
        if (error)
            *error = file.failed() ? file.errorString() : encodeError;
        file.discard();
        return false;
    }
    return file.commit(error);
}

} // namespace

bool writeBmpFile(const QString& path, const uint8_t* bmp, long long len, const WriteOptions& options, QString* error)
{
    if (!bmp || len <= 0) {
        if (error)
            *error = "no page to write";
        return false;
    }
    AtomicFile file;
    if (!file.open(path, options.overwrite, error))
        return false;
    // The bytes go out as given, without a look at their header. There is no encoder here, hence
    // the empty encoder message below.
    const bool ok = file.write(bmp, static_cast<size_t>(len));
    return finishFile(file, ok, QString(), error);
}

bool writePageFile(const QString& path, DocumentFormat format, const DocumentPage& page, const WriteOptions& options,
                   QString* error)
{
    if (page.isNull()) {
        if (error)
            *error = "no page to write";
        return false;
    }
    // Stays empty unless a PDF is written with languages set; the other formats ignore
    // ocrLanguages. The PDF page is added with whatever is in this list.
    std::vector<RecognizedWord> words;
    if (format == DocumentFormat::Pdf && !options.ocrLanguages.isEmpty()) {
        // Recognise before the file exists: a missing language leaves nothing.
        Recognizer recognizer;
        if (!recognizer.init(options.ocrLanguages, error) || !recognizer.recognize(page, words, nullptr, error))
            return false;
    }
    // From here on, failures must not return directly: they set `ok` and `encodeError` and go
    // through finishFile, which discards the file.
    AtomicFile file;
    if (!file.open(path, options.overwrite, error))
        return false;
    QString encodeError;
    // Starts as false, so a format value without a case below ends in a discarded file, not an
    // empty committed one.
    bool ok = false;
    switch (format) {
    case DocumentFormat::Bmp:
        ok = writeBmp(file, page, &encodeError);
        break;
    case DocumentFormat::Png:
        ok = writePng(file, page, &encodeError);
        break;
    case DocumentFormat::Jpeg: {
        std::vector<uint8_t> jpeg;
        // The page is compressed in memory first, so nothing is written to the file when the
        // encoder fails.
        ok = encodeJpeg(page, options.jpegQuality, jpeg, &encodeError) && file.write(jpeg.data(), jpeg.size());
        break;
    }
    case DocumentFormat::Tiff: {
        TiffWriter tiff;
        // The chain stops at the first failing step, so `encodeError` keeps that step's message
        // and end() is not run after a failed page.
        ok = tiff.begin(&file, false, &encodeError) &&
             tiff.addPage(page, options.jpegQuality, options.lossless, &encodeError) && tiff.end(&encodeError);
        break;
    }
    case DocumentFormat::Pdf: {
        PdfImage image;
        PdfWriter pdf;
        // Only makePdfImage fills `encodeError`. The PdfWriter steps give no message, so for a
        // failure there the text comes from the file, when it has failed itself.
        ok = makePdfImage(page, options, image, &encodeError) && pdf.begin(&file) &&
             pdf.addPage(image, words) && pdf.end();
        break;
    }
    }
    return finishFile(file, ok, encodeError, error);
}

} // namespace savrin
