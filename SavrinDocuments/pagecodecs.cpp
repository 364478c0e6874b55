/*
 * Turns a page's pixel rows into compressed bytes in a caller's vector. Each encoder clears `out`
 * first and reports failure by returning false with a text in `error`, which may be null. The JPEG
 * path picks its Huffman tables by page size and runs libjpeg behind a setjmp guard. The Group 4
 * path packs the page to bits, has libtiff write a TIFF in memory, then reopens it to fetch the
 * raw strip. Both Deflate functions drive one zlib stream through the same small class.
 */
#include "pagecodecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include "jpegtables.h"
#include "tiffclientio.h"

namespace savrin {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

// ------------------------------------------------------------------ JPEG

namespace {

// Huffman tables made for the whole page need all its coefficients held
// until the end (two bytes a sample after subsampling); pages up to 300 dpi
// A4 have them, larger ones get tables made for a sample of their rows.
bool tablesForWholePage(const DocumentPage& page)
{
    // One brightness sample per pixel plus two colour planes at a quarter size make 1.5. A colour
    // A4 page at 300 dpi, 2480 x 3508, needs 26,099,520 bytes and stays under the limit of
    // 33,554,432. The product is taken in double so that large pages do not overflow an int.
    const double samples = double(page.width()) * page.height() * (page.channels() == 3 ? 1.5 : 1.0);
    return samples * 2 <= 32.0 * 1024 * 1024;
}

// The part that libjpeg may leave by longjmp. Everything it changes lives in
// the caller's frame (`cinfo`, `err`, `mem`, `memLen`), so nothing here is a
// local modified between setjmp and longjmp.
bool compressJpeg(jpeg_compress_struct* cinfo, JpegError* err, const DocumentPage* page, int quality,
                  const JpegTables* tables, unsigned char** mem, unsigned long* memLen)
{
    // Must come before the first libjpeg call: an error there jumps back to this line with a
    // nonzero value, and the function returns false.
    if (setjmp(err->jump))
        return false;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, mem, memLen);
    cinfo->image_width = static_cast<JDIMENSION>(page->width());
    cinfo->image_height = static_cast<JDIMENSION>(page->height());
    cinfo->input_components = page->channels();
    cinfo->in_color_space = page->channels() == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Reads the colour space and component count set above, and resets the other parameters, so
    // every setting of our own has to follow it.
    jpeg_set_defaults(cinfo);
    // Out-of-range qualities are clamped, so 0 becomes 1 and 150 becomes 100. TRUE keeps the
    // quantization values within the 8 bits of baseline JPEG.
    jpeg_set_quality(cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
    cinfo->write_JFIF_header = TRUE;
    cinfo->density_unit = 1; // dots per inch
    cinfo->X_density = static_cast<UINT16>(page->dpi());
    cinfo->Y_density = static_cast<UINT16>(page->dpi());
    cinfo->optimize_coding = TRUE;
    if (tables)
        useJpegTables(cinfo, *tables);
    jpeg_start_compress(cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself; jpeg_finish_compress raises an error if
    // rows are still owed.
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(page->row(static_cast<int>(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

bool encodeJpeg(const DocumentPage& page, int quality, std::vector<uint8_t>& out, QString* error)
{
    out.clear();
    if (page.isNull()) {
        setError(error, "empty page");
        return false;
    }
    jpeg_compress_struct cinfo;
    JpegError err;
    // Zeroed before the error handler is attached, since clearing it later would wipe the handler
    // out. It also lets jpeg_destroy_compress run when creation failed early.
    std::memset(&cinfo, 0, sizeof cinfo);
    useJpegError(&cinfo, err);
    err.message[0] = 0;
    JpegTables sampled;
    const bool whole = tablesForWholePage(page);
    // Only large pages take this step. Its failure text lands in err.message, and returning here
    // needs no destroy because the compressor has not been created yet.
    if (!whole && !sampledJpegTables(page, quality, sampled, err.message, sizeof err.message)) {
        setError(error, QString("JPEG encoding failed: %1").arg(err.message));
        return false;
    }
    unsigned char* mem = nullptr;
    unsigned long memLen = 0;
    const bool ok = compressJpeg(&cinfo, &err, &page, quality, whole ? nullptr : &sampled, &mem, &memLen);
    jpeg_destroy_compress(&cinfo);
    // libjpeg's buffer comes from malloc, so the bytes are copied into the vector before the
    // buffer is released with free.
    if (ok)
        out.assign(mem, mem + memLen);
    std::free(mem);
    if (!ok)
        setError(error, QString("JPEG encoding failed: %1").arg(err.message));
    return ok;
}

// ------------------------------------------------------------------ 1 bit

void packBits(const DocumentPage& page, int inkBit, std::vector<uint8_t>& out)
{
    const int w = page.width();
    // Rounds up to whole bytes: a width of 10 gives 17 / 8 = 2 bytes a row.
    const size_t stride = (static_cast<size_t>(w) + 7) / 8;
    out.assign(stride * page.height(), 0);
    for (int y = 0; y < page.height(); ++y) {
        const uint8_t* s = page.row(y);
        uint8_t* d = out.data() + stride * y;
        for (int x = 0; x < w; ++x) {
            const bool ink = s[x] < 128;
            // Sets the bit for ink when inkBit is 1 and for paper when it is 0; other bits keep
            // the 0 from assign. Pixel x = 10 goes to byte 1 with mask 0x80 >> 2 = 0x20.
            if (ink == (inkBit == 1))
                d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
}

// ------------------------------------------------------------------ Group 4

bool encodeGroup4(const DocumentPage& page, std::vector<uint8_t>& out, QString* error)
{
    out.clear();
    if (page.isNull()) {
        setError(error, "empty page");
        return false;
    }
    std::vector<uint8_t> bits;
    packBits(page, 1, bits);
    const size_t stride = (static_cast<size_t>(page.width()) + 7) / 8;

    // libtiff's fax coder writes a TIFF in memory.
    TiffMemoryStream mem;
    TIFF* tif = openTiff("group4", "w", mem);
    bool ok = tif != nullptr;
    if (ok) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Must agree with the inkBit of 1 given to packBits, where 0 is white.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // The whole page is one strip, so reading strip 0 later yields the complete code.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.height()));
        // The directory is written explicitly so that a failure reaches `ok`; TIFFClose returns
        // nothing.
        ok = TIFFWriteEncodedStrip(tif, 0, bits.data(), static_cast<tmsize_t>(stride * page.height())) >= 0 &&
             TIFFWriteDirectory(tif);
        TIFFClose(tif);
    }
    // Read the strip back as it is stored: the bare Group 4 code.
    if (ok) {
        mem.seek(0, SEEK_SET);
        tif = openTiff("group4", "r", mem);
        ok = tif != nullptr;
        if (ok) {
            // Points into libtiff's own array, so it is used before TIFFClose and not freed here.
            uint64_t* counts = nullptr;
            ok = TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts;
            if (ok) {
                out.resize(static_cast<size_t>(counts[0]));
                ok = TIFFReadRawStrip(tif, 0, out.data(), static_cast<tmsize_t>(out.size())) ==
                     static_cast<tmsize_t>(out.size());
            }
            TIFFClose(tif);
        }
    }
    if (!ok) {
        out.clear();
        setError(error, QString("Group 4 encoding failed: %1")
                            .arg(mem.tiffError().isEmpty() ? QString("libtiff") : mem.tiffError()));
    }
    return ok;
}

// ------------------------------------------------------------------ Deflate

namespace {

// One zlib stream fed in pieces. Call feed() in order, with `last` true on the final piece only;
// output is appended, so the caller clears the vector beforehand.
class Deflater
{
public:
    // The zeroed `_z` has null allocator fields, which makes zlib use its default ones.
    Deflater() { _ok = deflateInit(&_z, 6) == Z_OK; }
    ~Deflater() { deflateEnd(&_z); }
    bool ok() const { return _ok; }
    bool feed(const uint8_t* data, size_t len, bool last, std::vector<uint8_t>& out)
    {
        _z.next_in = const_cast<Bytef*>(data);
        _z.avail_in = static_cast<uInt>(len);
        for (;;) {
            uint8_t chunk[65536];
            _z.next_out = chunk;
            _z.avail_out = sizeof chunk;
            const int r = ::deflate(&_z, last ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_ERROR)
                return false;
            out.insert(out.end(), chunk, chunk + (sizeof chunk - _z.avail_out));
            // The last piece is done only when zlib reports the stream's end. Earlier pieces are
            // done when the input is used up and the chunk has room left; a full chunk may mean
            // more output is waiting, so the loop goes round again.
            if (last ? r == Z_STREAM_END : (_z.avail_in == 0 && _z.avail_out != 0))
                return true;
        }
    }

private:
    z_stream _z{};
    bool _ok = false;
};

} // namespace

bool deflateRowsUp(const DocumentPage& page, std::vector<uint8_t>& out, QString* error)
{
    out.clear();
    Deflater z;
    if (!z.ok()) {
        setError(error, "Deflate encoding failed");
        return false;
    }
    // Rows are differenced bytewise, so in a colour page each channel is compared with the same
    // channel above.
    const size_t stride = static_cast<size_t>(page.width()) * page.channels();
    std::vector<uint8_t> line(stride + 1);
    line[0] = 2; // PNG "Up": each byte minus the byte above it
    for (int y = 0; y < page.height(); ++y) {
        const uint8_t* cur = page.row(y);
        // The row above the first counts as zeros, so its differences are the bytes themselves.
        // Later differences wrap modulo 256: 10 below 250 is stored as 16, and 250 + 16 wraps back
        // to 10.
        if (y == 0) {
            std::memcpy(line.data() + 1, cur, stride);
        } else {
            const uint8_t* up = page.row(y - 1);
            for (size_t i = 0; i < stride; ++i)
                line[i + 1] = static_cast<uint8_t>(cur[i] - up[i]);
        }
        // Only the bottom row closes the stream; without that the zlib data would lack its end and
        // checksum.
        if (!z.feed(line.data(), line.size(), y == page.height() - 1, out)) {
            setError(error, "Deflate encoding failed");
            return false;
        }
    }
    return true;
}

bool deflateBytes(const uint8_t* data, size_t len, std::vector<uint8_t>& out, QString* error)
{
    out.clear();
    Deflater z;
    if (!z.ok() || !z.feed(data, len, true, out)) {
        setError(error, "Deflate encoding failed");
        return false;
    }
    return true;
}

} // namespace savrin
