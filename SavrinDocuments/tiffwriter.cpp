#include "tiffwriter.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include <tiffio.h>

#include "atomicfile.h"
#include "pagecodecs.h"

namespace savrin {

struct TiffWriter::State {
    AtomicFile* file = nullptr;
    TIFF* tif = nullptr;
    TIFFOpenOptions* opts = nullptr;
    bool multiPage = false;
    int pages = 0;
    QString error; // first message of libtiff
};

namespace {

TiffWriter::State* stateOf(thandle_t h)
{
    return static_cast<TiffWriter::State*>(h);
}

tsize_t fileRead(thandle_t h, tdata_t buf, tsize_t size)
{
    return static_cast<tsize_t>(stateOf(h)->file->read(buf, static_cast<size_t>(size)));
}
tsize_t fileWrite(thandle_t h, tdata_t buf, tsize_t size)
{
    return stateOf(h)->file->write(buf, static_cast<size_t>(size)) ? size : -1;
}
toff_t fileSeek(thandle_t h, toff_t off, int whence)
{
    const long long r = stateOf(h)->file->seek(static_cast<long long>(off), whence);
    return r < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(r);
}
int fileClose(thandle_t)
{
    return 0; // the AtomicFile is closed by its owner
}
toff_t fileSize(thandle_t h)
{
    return static_cast<toff_t>(stateOf(h)->file->size());
}
int fileMap(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}
void fileUnmap(thandle_t, tdata_t, toff_t) {}

int tiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    TiffWriter::State* s = static_cast<TiffWriter::State*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (s->error.isEmpty())
        s->error = QString("TIFF %1: %2").arg(module ? module : "", text);
    return 1;
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

TiffWriter::TiffWriter()
    : _s(new State)
{
}

TiffWriter::~TiffWriter()
{
    if (_s->tif)
        TIFFClose(_s->tif);
    if (_s->opts)
        TIFFOpenOptionsFree(_s->opts);
}

bool TiffWriter::begin(AtomicFile* file, bool multiPage, QString* error)
{
    _s->file = file;
    _s->multiPage = multiPage;
    _s->opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(_s->opts, tiffError, _s.get());
    TIFFOpenOptionsSetWarningHandlerExtR(_s->opts, tiffWarning, _s.get());
    _s->tif = TIFFClientOpenExt("document.tif", "w", _s.get(), fileRead, fileWrite, fileSeek, fileClose, fileSize,
                                fileMap, fileUnmap, _s->opts);
    if (!_s->tif) {
        if (error)
            *error = file->failed() ? file->errorString() : _s->error;
        return false;
    }
    return true;
}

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
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(_s->pages), static_cast<uint16_t>(0));
    }
    uint32_t rowsPerStrip;
    if (bw) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        rowsPerStrip = static_cast<uint32_t>(page.height());
    } else if (jpeg) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, jpegQuality < 1 ? 1 : (jpegQuality > 100 ? 100 : jpegQuality));
        if (c == 3) {
            // Stored as YCbCr (as JPEG compresses best), handed in as RGB.
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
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
    const uint32_t strips = (static_cast<uint32_t>(page.height()) + rowsPerStrip - 1) / rowsPerStrip;
    if (bw) {
        std::vector<uint8_t> bits;
        packBits(page, 1, bits); // MinIsWhite: 1 is black
        ok = TIFFWriteEncodedStrip(tif, 0, bits.data(), static_cast<tmsize_t>(bits.size())) >= 0;
    } else {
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
    ok = ok && TIFFWriteDirectory(tif);
    if (!ok) {
        if (error)
            *error = _s->file->failed() ? _s->file->errorString()
                                        : (_s->error.isEmpty() ? QString("TIFF page not written") : _s->error);
        _s->file->setError(error ? *error : _s->error);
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
    TIFFClose(_s->tif); // every page is already written with its directory
    _s->tif = nullptr;
    if (_s->file->failed() || !_s->error.isEmpty()) {
        if (error)
            *error = _s->file->failed() ? _s->file->errorString() : _s->error;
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
