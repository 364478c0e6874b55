#include "sheetencoder.h"

#include "canvas.h"
#include "chartrender.h"
#include "rawlayout.h"
#include "sheetdata.h"
#include "yuvencoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace scansim {

namespace {

constexpr uint8_t kBacking = 20; // the dark backing behind the sheet, far below the host's sheet threshold
constexpr double kMarginMm = 10.0;
constexpr long long kMaxPagePixels = 400LL * 1000 * 1000;

// Encodes colour pixel pairs; neighbouring pairs on a page are mostly equal
// (paper, backing, patches), so the last result is kept.
class PairEncoder
{
public:
    YuvPair encode(const uint8_t* px)
    {
        if (!_valid || std::memcmp(px, _key, 6) != 0) {
            std::memcpy(_key, px, 6);
            _last = encodeYuvPair(px, px + 3);
            _valid = true;
        }
        return _last;
    }

private:
    uint8_t _key[6] = {};
    YuvPair _last = {};
    bool _valid = false;
};

void encodeLine(const RawLayout& layout, const uint8_t* front, const uint8_t* back, uint8_t* line, PairEncoder& enc)
{
    const int halves = layout.pageWidth() / layout.pixelsPerHalf();
    if (!layout.colour()) {
        // Sixteen pixels per half, the two of each pair exchanged.
        for (int h = 0; h < halves; ++h) {
            uint8_t* f = line + layout.frontHalf(h);
            uint8_t* b = line + layout.backHalf(h);
            const uint8_t* fs = front + 16 * h;
            const uint8_t* bs = back + 16 * h;
            for (int q = 0; q < 16; ++q) {
                f[q ^ 1] = fs[q];
                b[q ^ 1] = bs[q];
            }
        }
        return;
    }
    // Eight units per half in pixel order: Y and V for the first pixel of a pair, Y and U for the second.
    for (int side = 0; side < 2; ++side) {
        const uint8_t* row = side == 0 ? front : back;
        for (int h = 0; h < halves; ++h) {
            uint8_t* d = line + (side == 0 ? layout.frontHalf(h) : layout.backHalf(h));
            const uint8_t* px = row + 3 * 8 * h;
            for (int pair = 0; pair < 4; ++pair) {
                const YuvPair p = enc.encode(px + 6 * pair);
                d[4 * pair] = p.y0;
                d[4 * pair + 1] = p.v;
                d[4 * pair + 2] = p.y1;
                d[4 * pair + 3] = p.u;
            }
        }
    }
}

// A page laid on the backing: its centre at (cx, cy) of the scan, turned by
// the tilt angle (clockwise on screen for positive angles).
struct Placement {
    const Image* page;
    double cosA, sinA;
    double cx, cy;
    // Non-null: the page holds one palette index per pixel for a colour row.
    const std::vector<Rgb>* palette = nullptr;
};

// Range of integer x with 0 <= a + b*x < limit, intersected with [lo, hi).
void clipRange(double a, double b, double limit, int& lo, int& hi)
{
    if (std::fabs(b) < 1e-12) {
        if (!(a >= 0 && a < limit))
            hi = lo;
        return;
    }
    double t0 = -a / b;
    double t1 = (limit - a) / b;
    if (t0 > t1)
        std::swap(t0, t1);
    lo = std::max(lo, static_cast<int>(std::ceil(std::max(t0, -1e9))));
    hi = std::min(hi, static_cast<int>(std::ceil(std::min(t1, 1e9))));
}

void composeRow(const Placement& p, int y, int width, int channels, uint8_t* row)
{
    std::memset(row, kBacking, static_cast<size_t>(width) * channels);
    const Image& page = *p.page;
    const int pw = page.width;
    const int ph = page.height;
    // Page coordinates of output pixel centre (x + 0.5, y + 0.5): u = au + cos*x, v = av - sin*x.
    const double dy = y + 0.5 - p.cy;
    const double dx0 = 0.5 - p.cx;
    const double au = dx0 * p.cosA + dy * p.sinA + pw / 2.0;
    const double av = -dx0 * p.sinA + dy * p.cosA + ph / 2.0;
    int x0 = 0;
    int x1 = width;
    clipRange(au, p.cosA, pw, x0, x1);
    clipRange(av, -p.sinA, ph, x0, x1);
    if (x0 >= x1)
        return;
    const uint8_t* src = page.pixels.data();
    const Rgb* palette = p.palette ? p.palette->data() : nullptr;
    // Bytes per page pixel: an index, or the row's own format.
    const int srcChannels = palette ? 1 : channels;
    if (p.sinA == 0.0 && p.cosA == 1.0) {
        // Upright: one row segment copied as it is.
        const int v = std::min(std::max(static_cast<int>(av), 0), ph - 1);
        const int u = std::min(std::max(static_cast<int>(std::floor(au + x0)), 0), pw - 1);
        const int n = std::min(x1 - x0, pw - u);
        const uint8_t* s = src + (static_cast<size_t>(v) * pw + u) * srcChannels;
        uint8_t* d = row + static_cast<size_t>(x0) * channels;
        if (!palette) {
            std::memcpy(d, s, static_cast<size_t>(n) * channels);
            return;
        }
        for (int i = 0; i < n; ++i, d += 3) {
            const Rgb& c = palette[s[i]];
            d[0] = c.r;
            d[1] = c.g;
            d[2] = c.b;
        }
        return;
    }
    // Fixed point with 32 fraction bits: exact enough over a line, and cheap per pixel.
    const double scale = 4294967296.0;
    const int64_t du = static_cast<int64_t>(std::llround(p.cosA * scale));
    const int64_t dv = static_cast<int64_t>(std::llround(-p.sinA * scale));
    int64_t u = static_cast<int64_t>(std::llround((au + p.cosA * x0) * scale));
    int64_t v = static_cast<int64_t>(std::llround((av - p.sinA * x0) * scale));
    const int64_t maxU = static_cast<int64_t>(pw - 1) << 32;
    const int64_t maxV = static_cast<int64_t>(ph - 1) << 32;
    uint8_t* d = row + static_cast<size_t>(x0) * channels;
    for (int x = x0; x < x1; ++x, u += du, v += dv) {
        const int64_t cu = u < 0 ? 0 : (u > maxU ? maxU : u);
        const int64_t cv = v < 0 ? 0 : (v > maxV ? maxV : v);
        const uint8_t* s = src + (static_cast<size_t>(cv >> 32) * pw + static_cast<size_t>(cu >> 32)) * srcChannels;
        if (palette) {
            const Rgb& c = palette[*s];
            d[0] = c.r;
            d[1] = c.g;
            d[2] = c.b;
            d += 3;
        } else if (channels == 1) {
            *d++ = *s;
        } else {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d += 3;
        }
    }
}

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

} // namespace

namespace {

// One side as the encoder needs it: renderSheetSide, except that a colour
// chart is kept as palette indices (a 600 dpi colour page is then 35 MB
// instead of 104 MB); composeRow turns them into the same R, G, B bytes.
void renderPage(const Sheet& sheet, Side side, int dpi, bool colour, int position, uint8_t light, Image& page,
                std::vector<Rgb>& palette)
{
    palette.clear();
    const std::string& file = side == Side::Front ? sheet.frontImage : sheet.backImage;
    if (colour && file.empty() && dpi > 0) {
        const int w = sheetPixels(sheet.widthMm, dpi);
        const int h = sheetPixels(sheet.heightMm, dpi);
        if (w > 0 && h > 0 && static_cast<long long>(w) * h <= kMaxPagePixels &&
            renderChartIndexed(w, h, sheet.number != 0 ? sheet.number : position, side, page, palette))
            return;
        palette.clear();
    }
    page = renderSheetSide(sheet, side, dpi, colour, position, light);
}

} // namespace

Image renderSheetSide(const Sheet& sheet, Side side, int dpi, bool colour, int position, uint8_t light)
{
    if (dpi <= 0)
        return {};
    const int w = sheetPixels(sheet.widthMm, dpi);
    const int h = sheetPixels(sheet.heightMm, dpi);
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxPagePixels)
        return {};
    const std::string& file = side == Side::Front ? sheet.frontImage : sheet.backImage;
    Image page;
    // Colour scans light all three lamps; grey ones see the page in the lamp's colour.
    const uint8_t lamp = colour ? 7 : light;
    if (!file.empty() && loadPageImage(file, w, h, colour, page, lamp))
        return page;
    return renderChart(w, h, colour, sheet.number != 0 ? sheet.number : position, side, lamp);
}

std::vector<uint8_t> encodePages(const Image& front, const Image& back, int dpi, bool colour)
{
    const RawLayout layout(dpi, colour);
    const int channels = colour ? 3 : 1;
    auto fits = [&](const Image& img) {
        return img.width == layout.pageWidth() && img.channels == channels && img.height >= 0 &&
               img.pixels.size() >= static_cast<size_t>(img.width) * img.height * channels;
    };
    if (!layout.valid() || !fits(front) || !fits(back) || front.height != back.height)
        return {};
    const size_t n = static_cast<size_t>(layout.lineBytes());
    std::vector<uint8_t> out(n * front.height);
    PairEncoder enc;
    const size_t rowBytes = static_cast<size_t>(front.width) * channels;
    for (int y = 0; y < front.height; ++y)
        encodeLine(layout, front.pixels.data() + y * rowBytes, back.pixels.data() + y * rowBytes, out.data() + y * n,
                   enc);
    return out;
}

std::vector<uint8_t> encodeSheet(const Sheet& sheet, int dpi, bool colour, int position, uint8_t light)
{
    return encodeSheetCancellable(sheet, dpi, colour, position, light, nullptr);
}

namespace {

// A sheet laid out for encoding: both pages rendered and placed on the backing.
struct LaidOutSheet {
    RawLayout layout;
    Image front;
    Image back;
    std::vector<Rgb> frontPalette; // empty: the page holds its pixels as they are
    std::vector<Rgb> backPalette;
    Placement onFront{};
    Placement onBack{};
    int lines = 0;
    bool ok = false;

    LaidOutSheet(int dpi, bool colour)
        : layout(dpi, colour)
    {
    }
};

void layOut(LaidOutSheet& s, const Sheet& sheet, int dpi, bool colour, int position, uint8_t light,
            const std::atomic<bool>* cancel)
{
    if (!s.layout.valid())
        return;
    renderPage(sheet, Side::Front, dpi, colour, position, light, s.front, s.frontPalette);
    if (cancelled(cancel))
        return;
    renderPage(sheet, Side::Back, dpi, colour, position, light, s.back, s.backPalette);
    if (s.front.width <= 0 || s.back.width <= 0 || cancelled(cancel))
        return;

    const double angle = sheet.tiltDeg * M_PI / 180.0;
    const double c = std::cos(angle);
    const double sn = std::sin(angle);
    const double boxHeight = s.front.width * std::fabs(sn) + s.front.height * std::fabs(c);
    const int margin = sheetPixels(kMarginMm, dpi);
    s.lines = static_cast<int>(std::ceil(boxHeight - 1e-9)) + 2 * margin;
    const int width = s.layout.pageWidth();
    const double offset = sheet.offsetMm * dpi / 25.4;
    // The back is seen from the other side of the sheet: its offset and slant appear mirrored.
    s.onFront = {
        &s.front, c, sn, width / 2.0 + offset, s.lines / 2.0, s.frontPalette.empty() ? nullptr : &s.frontPalette};
    s.onBack = {&s.back, c, -sn, width / 2.0 - offset, s.lines / 2.0, s.backPalette.empty() ? nullptr : &s.backPalette};
    s.ok = true;
}

// Encodes the sheet's raw lines in blocks of `blockLines` lines, a few bands
// of blocks in parallel (a large sheet is then ready within a couple of host
// polls). For every block, `take(block, scratch)` gives where its lines go
// (`scratch` is a buffer of the band's own, free for that use) and
// `done(block, bytes, count)` is called once they are there; both are called
// from several threads at once, never twice for one block. False when
// cancelled.
template <typename Take, typename Done>
bool encodeBlocks(const LaidOutSheet& s, int blockLines, const std::atomic<bool>* cancel, Take take, Done done)
{
    const int width = s.layout.pageWidth();
    const int channels = s.layout.colour() ? 3 : 1;
    const size_t n = static_cast<size_t>(s.layout.lineBytes());
    const int blocks = (s.lines + blockLines - 1) / blockLines;
    std::atomic<bool> gaveUp{false};
    auto band = [&](int firstBlock, int lastBlock) {
        std::vector<uint8_t> frontRow(static_cast<size_t>(width) * channels);
        std::vector<uint8_t> backRow(frontRow.size());
        std::vector<uint8_t> scratch;
        PairEncoder enc;
        for (int b = firstBlock; b < lastBlock; ++b) {
            if (cancelled(cancel) || gaveUp) {
                gaveUp = true;
                return;
            }
            const int first = b * blockLines;
            const int last = std::min(s.lines, first + blockLines);
            uint8_t* out = take(b, scratch);
            for (int y = first; y < last; ++y) {
                composeRow(s.onFront, y, width, channels, frontRow.data());
                composeRow(s.onBack, y, width, channels, backRow.data());
                encodeLine(s.layout, frontRow.data(), backRow.data(), out + (y - first) * n, enc);
            }
            done(b, out, (last - first) * n);
        }
    };
    const int threads = static_cast<int>(std::min<unsigned>(4, std::max(1u, std::thread::hardware_concurrency())));
    std::vector<std::thread> helpers;
    const int per = (blocks + threads - 1) / threads;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(band, std::min(blocks, t * per), std::min(blocks, (t + 1) * per));
    band(0, std::min(blocks, per));
    for (auto& h : helpers)
        h.join();
    return !gaveUp;
}

// Lines per packed block (about 660 KB unpacked at 600 dpi colour): small,
// so that a read that begins or ends inside a block unpacks little of what
// it does not need, and large enough to pack well.
constexpr int kBlockLines = 32;

} // namespace

std::vector<uint8_t> encodeSheetCancellable(const Sheet& sheet, int dpi, bool colour, int position, uint8_t light,
                                            const std::atomic<bool>* cancel)
{
    if (sheet.rawLength >= 0) {
        std::vector<uint8_t> raw(static_cast<size_t>(sheet.rawLength));
        SheetData::pattern(sheet.rawLength).copyOut(0, raw.data(), sheet.rawLength);
        return raw;
    }
    LaidOutSheet s(dpi, colour);
    layOut(s, sheet, dpi, colour, position, light, cancel);
    if (!s.ok)
        return {};
    const size_t n = static_cast<size_t>(s.layout.lineBytes());
    std::vector<uint8_t> out(n * s.lines);
    const bool whole = encodeBlocks(
        s, kBlockLines, cancel,
        [&](int block, std::vector<uint8_t>&) { return out.data() + static_cast<size_t>(block) * kBlockLines * n; },
        [](int, const uint8_t*, size_t) {});
    if (!whole)
        return {};
    return out;
}

std::shared_ptr<const SheetData> encodeSheetData(const Sheet& sheet, int dpi, bool colour, int position, uint8_t light,
                                                 const std::atomic<bool>* cancel)
{
    if (sheet.rawLength >= 0)
        return std::make_shared<const SheetData>(SheetData::pattern(sheet.rawLength));
    LaidOutSheet s(dpi, colour);
    layOut(s, sheet, dpi, colour, position, light, cancel);
    if (cancelled(cancel))
        return nullptr;
    if (!s.ok)
        return std::make_shared<const SheetData>(SheetData::fromBytes({}));
    const size_t n = static_cast<size_t>(s.layout.lineBytes());
    const int blocks = (s.lines + kBlockLines - 1) / kBlockLines;
    std::vector<std::vector<uint8_t>> packed(static_cast<size_t>(blocks));
    const bool whole = encodeBlocks(
        s, kBlockLines, cancel,
        [&](int, std::vector<uint8_t>& scratch) {
            scratch.resize(n * kBlockLines);
            return scratch.data();
        },
        [&](int block, const uint8_t* bytes, size_t count) {
            packed[static_cast<size_t>(block)] = SheetData::packBlock(bytes, count);
        });
    if (!whole)
        return nullptr;
    return std::make_shared<const SheetData>(SheetData::fromBlocks(
        std::move(packed), static_cast<long long>(n) * kBlockLines, static_cast<long long>(n) * s.lines));
}

} // namespace scansim
