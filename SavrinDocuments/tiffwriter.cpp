/*
 * Writes document pages as TIFF directories through libtiff, whose output goes over a
 * TiffFileStream into the caller's AtomicFile. The calls run in order: begin opens the TIFF,
 * addPage writes one whole page with its tags, strips and directory, and end closes it and gives
 * the final verdict. State carries the open handle, the stream and the page count between them.
 * Errors can come from the file or from libtiff, and State picks the one to report.
 */
#include "tiffwriter.h"

#include <vector>

#include <tiffio.h>

#include "atomicfile.h"
#include "pagecodecs.h"
#include "tiffclientio.h"

namespace savrin {

// The file is borrowed, the stream is owned, and a non-null `tif` means that a TIFF is open.
struct TiffWriter::State {
    AtomicFile* file = nullptr;
    std::unique_ptr<TiffFileStream> stream; // outlives `tif`
    TIFF* tif = nullptr;
    bool multiPage = false;
    int pages = 0;

    // Why the TIFF failed: a write the file refused (a full disk) says so
    // first, else libtiff's first message.
    QString failure(const char* otherwise) const
    {
        if (file && file->failed())
            return file->errorString();
        if (stream && !stream->tiffError().isEmpty())
            return "TIFF " + stream->tiffError();
        return otherwise;
    }
};

TiffWriter::TiffWriter()
    : _s(new State)
{
}

TiffWriter::~TiffWriter()
{
    // Closing may still write through the stream, so it has to happen before State, and the stream
    // with it, is destroyed. The caller's file must still be alive here.
    if (_s->tif)
        TIFFClose(_s->tif);
}

bool TiffWriter::begin(AtomicFile* file, bool multiPage, QString* error)
{
    if (_s->tif) {
        if (error)
            *error = "a TIFF is open already";
        return false;
    }
    _s->file = file;
    _s->multiPage = multiPage;
    // Replacing the stream is possible only because the check above has ruled out an open TIFF
    // that still points at the old one.
    _s->stream.reset(new TiffFileStream(*file));
    _s->tif = openTiff("document.tif", "w", *_s->stream);
    if (!_s->tif) {
        if (error)
            *error = _s->failure("TIFF not opened");
        return false;
    }
    return true;
}

// Tags come first, because libtiff needs the size, compression and strip height before it encodes
// data. Black-and-white pages use Group 4 whatever `lossless` and `jpegQuality` say; the quality
// matters for JPEG pages only.
bool TiffWriter::addPage(const DocumentPage& page, int jpegQuality, bool lossless, QString* error)
{
    TIFF* tif = _s->tif;
    if (!tif || page.isNull()) {
        if (error)
            *error = "no TIFF open";
        return false;
    }
    const bool bw = page.kind() == PageKind::BlackWhite;
    const bool jpeg = !bw && !lossless;
    const int c = page.channels();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bw ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.dpi()));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.dpi()));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (_s->multiPage) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Page numbers count from 0; a total of 0 means that the number of pages is not known, as
        // it is not while pages are still being added.
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(_s->pages), static_cast<uint16_t>(0));
    }
    uint32_t rowsPerStrip;
    if (bw) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // The whole page is one strip, which is why the write below uses strip 0 alone.
        rowsPerStrip = static_cast<uint32_t>(page.height());
    } else if (jpeg) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, jpegQuality < 1 ? 1 : (jpegQuality > 100 ? 100 : jpegQuality));
        if (c == 3) {
            // Stored as YCbCr (as JPEG compresses best), handed in as RGB.
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            // With chroma halved both ways a JPEG block row covers 16 lines, and strips other than
            // the last must hold whole block rows; 64 is four of them.
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        }
        rowsPerStrip = 64; // a multiple of the JPEG block rows
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        rowsPerStrip = 64;
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

    bool ok = true;
    // Rounded up so that a short last strip counts: 3508 rows in strips of 64 make (3508 + 63) /
    // 64 = 55, the last with 3508 - 54 * 64 = 52 rows.
    const uint32_t strips = (static_cast<uint32_t>(page.height()) + rowsPerStrip - 1) / rowsPerStrip;
    if (bw) {
        std::vector<uint8_t> bits;
        packBits(page, 1, bits); // MinIsWhite: 1 is black
        ok = TIFFWriteEncodedStrip(tif, 0, bits.data(), static_cast<tmsize_t>(bits.size())) >= 0;
    } else {
        // Samples are 8 bits here, so this is a row's size in bytes. The copy below takes several
        // rows in one piece and so relies on rows lying back to back without padding.
        const size_t rowBytes = static_cast<size_t>(page.width()) * c;
        for (uint32_t s = 0; ok && s < strips; ++s) {
            const uint32_t first = s * rowsPerStrip;
            const uint32_t rows = std::min<uint32_t>(rowsPerStrip, static_cast<uint32_t>(page.height()) - first);
            // The encoder may scribble on its input (predictor): hand it a copy.
            std::vector<uint8_t> strip(page.row(static_cast<int>(first)),
                                       page.row(static_cast<int>(first)) + rowBytes * rows);
            ok = TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
        }
    }
    // Finishes this page and lets the tags set next start a new one. It is skipped once a strip
    // has failed.
    ok = ok && TIFFWriteDirectory(tif);
    if (!ok) {
        const QString why = _s->failure("TIFF page not written");
        if (error)
            *error = why;
        // The failure is recorded in the file as well, so that it is not known only to this call's
        // caller. The reason is taken before this, while the file's own error can still be told
        // apart.
        _s->file->setError(why);
        return false;
    }
    ++_s->pages;
    return true;
}

bool TiffWriter::end(QString* error)
{
    if (!_s->tif) {
        if (error)
            *error = "no TIFF open";
        return false;
    }
    // Closing comes before the checks because it can still write, and an error from that shows
    // only in the file or the stream.
    TIFFClose(_s->tif); // every page is already written with its directory
    _s->tif = nullptr;
    if (_s->file->failed() || !_s->stream->tiffError().isEmpty()) {
        if (error)
            *error = _s->failure("TIFF not written");
        return false;
    }
    if (_s->pages == 0) {
        if (error)
            *error = "a TIFF needs at least one page";
        return false;
    }
    return true;
}

} // namespace savrin
