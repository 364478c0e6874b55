/*
 * Encodes one page as a PNG or BMP and sends the bytes to an AtomicFile; the functions here
 * neither open nor commit it. The PNG path runs through libpng, whose callbacks share a PngSink
 * holding the output file and the last error text. A failed write or encoder error jumps back into
 * encodePng, which returns false so that writePng can free the encoder and report. The BMP path
 * builds its header by hand and stops at the first failed write.
 */
#include "imagefiles.h"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "atomicfile.h"
#include "pagecodecs.h"

namespace savrin {

// Rounded to the nearest whole number: 300 dpi gives 11811.02, so 11811.
int dotsPerMetre(int dpi)
{
    return static_cast<int>(std::lround(dpi / 0.0254));
}

namespace {

struct PngSink {
    AtomicFile* file;
    char message[256];
};

void pngWrite(png_structp png, png_bytep data, png_size_t len)
{
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (!sink->file->write(data, len))
        png_error(png, "write failed");
}
void pngFlush(png_structp) {}
void pngError(png_structp png, png_const_charp msg)
{
    // The same sink serves as error pointer and I/O pointer. libpng requires this handler not to
    // return, hence the jump after the message is copied, cut to fit the buffer.
    PngSink* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", msg);
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

void putU16(std::vector<uint8_t>& b, size_t at, int v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void putU32(std::vector<uint8_t>& b, size_t at, long long v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

namespace {

// The part that libpng may leave by longjmp; what it works on lives in the
// caller's frame.
bool encodePng(png_structp png, png_infop info, PngSink* sink, const DocumentPage* page,
               const std::vector<uint8_t>* bits)
{
    // An error in any libpng call below resumes here with a nonzero value. Cleanup stays with the
    // caller.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, sink, pngWrite, pngFlush);
    const bool bw = page->kind() == PageKind::BlackWhite;
    png_set_IHDR(png, info, static_cast<png_uint_32>(page->width()), static_cast<png_uint_32>(page->height()),
                 bw ? 1 : 8, page->channels() == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const png_uint_32 ppm = static_cast<png_uint_32>(dotsPerMetre(page->dpi()));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    if (bw) {
        // Packed rows start on whole bytes: a width of 10 takes 2 bytes.
        const size_t stride = (static_cast<size_t>(page->width()) + 7) / 8;
        for (int y = 0; y < page->height(); ++y)
            png_write_row(png, const_cast<png_bytep>(bits->data() + stride * y));
    } else {
        for (int y = 0; y < page->height(); ++y)
            png_write_row(png, const_cast<png_bytep>(page->row(y)));
    }
    png_write_end(png, info);
    return true;
}

} // namespace

bool writePng(AtomicFile& file, const DocumentPage& page, QString* error)
{
    PngSink sink{&file, {0}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        if (error)
            *error = "PNG encoder could not start";
        return false;
    }
    // Kept in this frame, not in encodePng, so that a jump never skips its destructor.
    std::vector<uint8_t> bits;
    if (page.kind() == PageKind::BlackWhite)
        packBits(page, 0, bits); // PNG grey 1-bit: 0 black, 1 white
    const bool ok = encodePng(png, info, &sink, &page, &bits);
    png_destroy_write_struct(&png, &info);
    // The file's own error comes first, since libpng would only say that a write failed.
    if (!ok && error)
        *error = file.failed() ? file.errorString() : QString("PNG encoding failed: %1").arg(sink.message);
    return ok;
}

bool writeBmp(AtomicFile& file, const DocumentPage& page, QString* error)
{
    const int c = page.channels();
    // BMP rows are padded to four bytes: 5 pixels of 24 bits are 15 bytes, stored as 16.
    const long long stride = ((static_cast<long long>(page.width()) * c * 8 + 31) / 32) * 4;
    // 14 bytes of file header and 40 of info header, plus 256 four-byte palette entries for grey.
    const long long offBits = c == 1 ? 1078 : 54;
    std::vector<uint8_t> head(static_cast<size_t>(offBits), 0);
    head[0] = 'B';
    head[1] = 'M';
    putU32(head, 2, offBits + stride * page.height());
    putU32(head, 10, offBits);
    putU32(head, 14, 40);
    putU32(head, 18, page.width());
    // A positive height means the bottom row is stored first, which the write loop must match.
    putU32(head, 22, page.height());
    putU16(head, 26, 1);
    putU16(head, 28, c * 8);
    putU32(head, 38, dotsPerMetre(page.dpi()));
    putU32(head, 42, dotsPerMetre(page.dpi()));
    if (c == 1)
        for (int i = 0; i < 256; ++i)
            head[54 + 4 * i] = head[55 + 4 * i] = head[56 + 4 * i] = static_cast<uint8_t>(i);
    bool ok = file.write(head.data(), head.size());
    // Reused for each row; the padding at its end is never overwritten and stays zero.
    std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
    for (int y = page.height() - 1; ok && y >= 0; --y) {
        const uint8_t* s = page.row(y);
        if (c == 1) {
            std::memcpy(row.data(), s, static_cast<size_t>(page.width()));
        } else {
            for (int x = 0; x < page.width(); ++x) {
                // BMP stores blue first, so red and blue change places.
                row[3 * x] = s[3 * x + 2];
                row[3 * x + 1] = s[3 * x + 1];
                row[3 * x + 2] = s[3 * x];
            }
        }
        ok = file.write(row.data(), row.size());
    }
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

} // namespace savrin
