/*
 * Brings scanned pages from two sources, a BMP file image and a core page, into one layout: packed
 * rows, top row first, one grey byte or R, G, B per pixel. Both public BMP readers go through
 * readBmp, which has parseBmp check the headers before it touches a pixel. Both sources end in
 * fromPixels, the one place that fills a page's fields. The output page is emptied at the start of
 * each path, so a failure leaves it null.
 */
#include "documentpage.h"

#include <array>
#include <cmath>
#include <cstring>

#include "page.h"

namespace savrin {

namespace {

int32_t readI32(const uint8_t* p)
{
    // Assembled byte by byte, so the little-endian value may start at any address. The shifts are
    // done unsigned because a top byte of 128 or more would overflow a signed int.
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
int readU16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Grey value of an R, G, B pixel (ITU-R BT.601 weights, rounded).
inline uint8_t luma(int r, int g, int b)
{
    // The weights add up to 1000, so the result stays within 0 to 255 and a pixel with r = g = b
    // keeps its value. The palette identity test in parseBmp relies on that.
    return static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

void makeBlackWhite(std::vector<uint8_t>& px)
{
    for (uint8_t& v : px)
        v = v < 128 ? 0 : 255;
}

// The largest page a BMP may describe here: 600 dpi on a sheet of about
// 1.2 m × 1.2 m; anything larger is not a scanned page.
constexpr long long maxPixels = 30000LL * 30000LL;

// What parseBmp learns from the headers. The palette members have a meaning only when bits is 8;
// for 24 bits paletteGrey stays uninitialised.
struct BmpInfo {
    int width = 0;
    int height = 0;
    bool bottomUp = true;
    int bits = 0;
    long long offBits = 0;
    long long stride = 0;
    int dpi = 0;
    uint8_t paletteGrey[256];
    bool paletteIsIdentity = true;
};

bool parseBmp(const uint8_t* bmp, long long len, BmpInfo& info, QString* error)
{
    if (!bmp || len < 54 || bmp[0] != 'B' || bmp[1] != 'M') {
        setError(error, "not a BMP file");
        return false;
    }
    const long long headerSize = readI32(bmp + 14);
    // The fields read below reach to byte 53, which needs an information header of at least 40
    // bytes. A size too big for a signed 32-bit value reads as negative and fails here too.
    if (headerSize < 40 || 14 + headerSize > len) {
        setError(error, "BMP information header is damaged");
        return false;
    }
    const int32_t w = readI32(bmp + 18);
    const int32_t h = readI32(bmp + 22);
    info.bits = readU16(bmp + 28);
    const int32_t compression = readI32(bmp + 30);
    // Going through uint32_t keeps an offset of 2 GB or more positive; it is then checked against
    // the file length below.
    info.offBits = static_cast<uint32_t>(readI32(bmp + 10));
    const int32_t ppm = readI32(bmp + 38);
    // Pixels per metre to dots per inch: 11811 × 0.0254 = 299.9994, rounded to 300. Zero means the
    // file gives no resolution.
    info.dpi = ppm > 0 ? static_cast<int>(std::lround(ppm * 0.0254)) : 0;
    // A negative height marks rows stored top-down. INT32_MIN has no positive counterpart, so
    // negating it below would overflow.
    if (w <= 0 || h == 0 || h == INT32_MIN) {
        setError(error, "BMP page has no pixels");
        return false;
    }
    info.width = w;
    info.bottomUp = h > 0;
    info.height = h > 0 ? h : -h;
    if (static_cast<long long>(info.width) * info.height > maxPixels) {
        setError(error, "BMP page is too large");
        return false;
    }
    if (compression != 0 || (info.bits != 8 && info.bits != 24)) {
        setError(error,
                 QString("unsupported BMP format (%1 bits per pixel, compression %2)").arg(info.bits).arg(compression));
        return false;
    }
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (120 +
    // 31) / 32 × 4 gives 16.
    info.stride = ((static_cast<long long>(info.width) * info.bits + 31) / 32) * 4;
    // Dividing the remaining bytes by the stride counts the whole rows present, padding included.
    // With this passed, the row loop in readBmp cannot run past the buffer.
    if (info.offBits < 14 + headerSize || info.offBits > len || (len - info.offBits) / info.stride < info.height) {
        setError(error, "BMP file is truncated");
        return false;
    }
    if (info.bits == 8) {
        const long long paletteAt = 14 + headerSize;
        // The palette fills the gap between the headers and the pixels, 4 bytes per entry. The
        // header's colour count may only lower that number, so no entry is read from pixel data.
        long long entries = (info.offBits - paletteAt) / 4;
        const int32_t used = readI32(bmp + 46);
        if (used > 0 && used < entries)
            entries = used;
        if (entries > 256)
            entries = 256;
        for (int i = 0; i < 256; ++i) {
            if (i < entries) {
                const uint8_t* q = bmp + paletteAt + 4 * i;
                info.paletteGrey[i] = luma(q[2], q[1], q[0]);
            } else {
                // An index without a palette entry becomes black, and for any index but 0 this
                // also ends the identity.
                info.paletteGrey[i] = 0;
            }
            if (info.paletteGrey[i] != i)
                info.paletteIsIdentity = false;
        }
    }
    return true;
}

} // namespace

PageKind pageKindFromImageType(int imageType)
{
    switch (imageType) {
    case 0:
        return PageKind::BlackWhite;
    case 2:
        return PageKind::Colour;
    default:
        return PageKind::Grey;
    }
}

namespace {

bool readBmp(const uint8_t* bmp, long long len, int dpi, PageKind kind, bool detect, DocumentPage& page, QString* error)
{
    page = DocumentPage();
    BmpInfo info;
    if (!parseBmp(bmp, len, info, error))
        return false;
    // The caller's resolution wins; the file's own is only the fallback.
    if (dpi <= 0)
        dpi = info.dpi;
    if (dpi <= 0 || dpi > 10000) {
        setError(error, "page resolution unknown");
        return false;
    }
    if (detect)
        kind = info.bits == 24 ? PageKind::Colour : PageKind::Grey;
    // Must come before outChannels is worked out, as the buffer size and the row copying depend on
    // the final kind.
    if (info.bits == 8 && kind == PageKind::Colour)
        kind = PageKind::Grey;
    const int outChannels = kind == PageKind::Colour ? 3 : 1;
    std::vector<uint8_t> px(static_cast<size_t>(info.width) * info.height * outChannels);
    for (int y = 0; y < info.height; ++y) {
        // For a bottom-up file of 3 rows, output row 0 comes from stored row 2.
        const int srcRow = info.bottomUp ? info.height - 1 - y : y;
        const uint8_t* s = bmp + info.offBits + srcRow * info.stride;
        uint8_t* d = px.data() + static_cast<size_t>(y) * info.width * outChannels;
        if (info.bits == 8) {
            // When each index equals its grey value the row is copied whole, without its padding
            // bytes.
            if (info.paletteIsIdentity)
                std::memcpy(d, s, info.width);
            else
                for (int x = 0; x < info.width; ++x)
                    d[x] = info.paletteGrey[s[x]];
        } else if (outChannels == 3) {
            for (int x = 0; x < info.width; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        } else {
            for (int x = 0; x < info.width; ++x, s += 3)
                d[x] = luma(s[2], s[1], s[0]);
        }
    }
    // Tested on the finished grey values, after the palette was applied, so the palette's greys
    // decide and not the indices. A page of a single tone, all 0 or all 255, also counts as
    // black-and-white.
    if (detect && kind == PageKind::Grey) {
        bool twoTone = true;
        for (uint8_t v : px)
            if (v != 0 && v != 255) {
                twoTone = false;
                break;
            }
        if (twoTone)
            kind = PageKind::BlackWhite;
    }
    return DocumentPage::fromPixels(std::move(px), info.width, info.height, dpi, kind, page, error);
}

} // namespace

bool DocumentPage::fromBmp(const uint8_t* bmp, long long len, int dpi, PageKind kind, DocumentPage& page,
                           QString* error)
{
    return readBmp(bmp, len, dpi, kind, false, page, error);
}

bool DocumentPage::fromBmpDetectKind(const uint8_t* bmp, long long len, int dpi, DocumentPage& page, QString* error)
{
    // The Grey passed here is overwritten, since detection sets the kind from the bit depth.
    return readBmp(bmp, len, dpi, PageKind::Grey, true, page, error);
}

namespace {

// Eight 0/255 pixels for each byte of a 1-bit row (most significant bit
// leftmost, 1 paper).
struct BitsToBytes {
    std::array<std::array<uint8_t, 8>, 256> bytes;
    BitsToBytes()
    {
        // The byte 0xA0 (1010 0000) becomes 255, 0, 255, 0, 0, 0, 0, 0.
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                bytes[b][i] = (b >> (7 - i)) & 1 ? 255 : 0;
    }
};

void unpackBitsRow(const uint8_t* s, int width, uint8_t* d)
{
    // Built once, on the first call, and shared by all later ones.
    static const BitsToBytes table;
    const int whole = width / 8;
    for (int i = 0; i < whole; ++i, d += 8)
        std::memcpy(d, table.bytes[s[i]].data(), 8);
    // The last, partly used byte is read only if there is one: 20 pixels take 2 whole bytes and
    // then 4 pixels of the third.
    if (width % 8)
        std::memcpy(d, table.bytes[s[whole]].data(), width % 8);
}

} // namespace

bool DocumentPage::fromPage(const core::Page& page, DocumentPage& out, QString* error)
{
    out = DocumentPage();
    PageKind kind;
    switch (page.format()) {
    case core::PixelFormat::Bw1:
        kind = PageKind::BlackWhite;
        break;
    case core::PixelFormat::Grey8:
        kind = PageKind::Grey;
        break;
    case core::PixelFormat::Bgr24:
        kind = PageKind::Colour;
        break;
    default:
        setError(error, "unknown page format");
        return false;
    }
    const int w = page.width(), h = page.height();
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > maxPixels || !page.row(0) ||
        page.stride() < static_cast<ptrdiff_t>(page.rowBytes())) {
        setError(error, "page has no pixels");
        return false;
    }
    if (page.dpi() <= 0 || page.dpi() > 10000) {
        setError(error, "page resolution unknown");
        return false;
    }
    const int c = kind == PageKind::Colour ? 3 : 1;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * c);
    for (int y = 0; y < h; ++y) {
        // Each row's start is asked of the core page, so padding between its rows never reaches
        // the packed output.
        const uint8_t* s = page.row(y);
        uint8_t* d = px.data() + static_cast<size_t>(y) * w * c;
        switch (kind) {
        case PageKind::BlackWhite:
            unpackBitsRow(s, w, d);
            break;
        case PageKind::Grey:
            std::memcpy(d, s, w);
            break;
        case PageKind::Colour:
            for (int x = 0; x < w; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
            break;
        }
    }
    return fromPixels(std::move(px), w, h, page.dpi(), kind, out, error);
}

bool DocumentPage::fromPixels(std::vector<uint8_t> pixels, int width, int height, int dpi, PageKind kind,
                              DocumentPage& page, QString* error)
{
    page = DocumentPage();
    const int channels = kind == PageKind::Colour ? 3 : 1;
    // The limit is tested in 64 bits before the size comparison. An exact match of the vector's
    // length is what lets row() index any line without a check of its own.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > maxPixels ||
        pixels.size() != static_cast<size_t>(width) * height * channels) {
        setError(error, "page pixels do not match the page size");
        return false;
    }
    if (dpi <= 0 || dpi > 10000) {
        setError(error, "page resolution unknown");
        return false;
    }
    // 127 becomes 0 and 128 becomes 255, so a black-and-white page holds no other values, whatever
    // the source delivered.
    if (kind == PageKind::BlackWhite)
        makeBlackWhite(pixels);
    // Fields are set only after all checks have passed, so a page is either complete or null.
    page._pixels = std::move(pixels);
    page._width = width;
    page._height = height;
    page._dpi = dpi;
    page._kind = kind;
    return true;
}

} // namespace savrin
