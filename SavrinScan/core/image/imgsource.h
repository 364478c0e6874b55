#pragma once

// Rows of one page for tilt correction, either from a packed page buffer or
// straight from the raw sheet of the scanner, converting only the band of
// scan lines that the rendering of the current output rows needs.
#include <string>

#include "coretypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace savrin {
namespace detail {

// A growing buffer that is kept from one sheet to the next. Page-sized
// scratch memory that is freshly mapped costs more in page faults and kernel
// zeroing than the work that fills it.
class ReusableBuffer
{
public:
    ReusableBuffer() = default;
    ~ReusableBuffer() { delete[] _data; }
    ReusableBuffer(const ReusableBuffer&) = delete;
    ReusableBuffer& operator=(const ReusableBuffer&) = delete;

    // At least `bytes` bytes; the content is whatever the last user left.
    uchar* get(size_t bytes);

private:
    uchar* _data = nullptr;
    size_t _size = 0;
};

inline uchar clampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : uchar(v));
}

// Integer YUV to R, G, B of one pixel; >> is an arithmetic shift on every
// compiler we build with.
inline void yuvToRgb(int y, int u, int v, uchar* rgb)
{
    const int yy = 298 * y;
    rgb[0] = clampByte((yy + 411 * v - 57344) >> 8);
    rgb[1] = clampByte((yy - 101 * u - 211 * v + 34739) >> 8);
    rgb[2] = clampByte((yy + 519 * u - 71117) >> 8);
}

// Line layout of a raw duplex sheet (see the split).
struct SheetLayout {
    int pageW = 0;      // pixels per page row
    int lineLen = 0;    // bytes per scan line over both sides
    int height = 0;     // complete scan lines
    int channels = 1;   // bytes per page pixel: 1 grey, 3 colour
    std::vector<int> offsets; // per 16-byte block of a page row: its burst's offset in the line
};

// Works out the layout of a raw sheet, or says why it does not fit it. The
// device decides the length and, through the settings, the resolution, so
// nothing is trusted.
bool computeLayout(const uchar* data, int dataLen, int dpi, int channels, float pixelPerInch, SheetLayout& layout,
                   std::string& why);

// While one lives, colour rows are converted with at most the given vector
// instructions (fewer where the processor lacks them); for tests of every
// code path.
class ColourConversionLevel
{
public:
    enum Level { Baseline = 0, Avx2 = 1, Avx512 = 2, Widest = Avx512 };
    explicit ColourConversionLevel(Level widest);
    ~ColourConversionLevel();
    ColourConversionLevel(const ColourConversionLevel&) = delete;
    ColourConversionLevel& operator=(const ColourConversionLevel&) = delete;

private:
    int _before;
};

// While one lives, colour rows are converted with (or without) the widest
// vector instructions the processor has; for tests of both code paths.
class WideColourConversion
{
public:
    explicit WideColourConversion(bool use);
    ~WideColourConversion();
    WideColourConversion(const WideColourConversion&) = delete;
    WideColourConversion& operator=(const WideColourConversion&) = delete;

private:
    ColourConversionLevel _level;
};

// One side's page row from one raw scan line; side 0 front, 1 back. The
// scan line at `ahead` (one to be converted soon; it is not read here, null
// for none) is fetched into the cache meanwhile: the bursts of a line are
// read out of order, which the processor does not foresee.
void convertRawRow(const SheetLayout& layout, const uchar* line, int side, uchar* row, const uchar* ahead = nullptr);

inline int greyOf(const uchar* rgb)
{
    return (30 * rgb[0] + 59 * rgb[1] + 11 * rgb[2]) / 100;
}

// Read access to the rows of a page of w x h pixels of `channels` bytes, for
// tilt correction. Pixels are addressed as in a packed buffer: column w of a
// row is the first pixel of the next one, and everything from row h on, or
// past the last pixel, reads as 0. The two kinds below share this interface:
//   greyAt(row, col)               grey value, row 0..h, col 0..w
//   firstBright(row, from, to, t, ahead), lastBright(...)
//                                  the first column of [from, to) whose
//                                  greyAt is above t, or to; the last, or
//                                  from - 1 (columns up to w as greyAt, one
//                                  beyond may count as bright); the same
//                                  stretch `ahead` rows on (0: none), asked
//                                  for next, is fetched meanwhile
//   reserveRows(n), prepare(lo, hi) make rows lo..hi (hi up to h) readable,
//                                  at most n at once
//   row(r)                         w + 1 pixels of a prepared row (0..h)
class PageRows
{
public:
    PageRows(int w, int h, int channels)
        : _w(w)
        , _h(h)
        , _channels(channels)
        , _pixels(int64_t(w) * h)
    {
    }

    int width() const { return _w; }
    int height() const { return _h; }
    int channels() const { return _channels; }
    int64_t pixels() const { return _pixels; }

protected:
    const int _w, _h, _channels;
    const int64_t _pixels;
};

// Rows of a packed top-down page buffer (only read).
class PackedPageRows : public PageRows
{
public:
    PackedPageRows(const uchar* data, int w, int h, int channels);
    int greyAt(int row, int col) const
    {
        const int64_t index = int64_t(row) * _w + col;
        if (index >= _pixels)
            return 0;
        return _channels == 1 ? _data[index] : greyOf(_data + 3 * index);
    }
    int firstBright(int row, int from, int to, int threshold, int ahead = 0) const;
    int lastBright(int row, int from, int to, int threshold, int ahead = 0) const;
    void reserveRows(int) {}
    void prepare(int, int) {}
    const uchar* row(int r) const
    {
        if (r < _h - 1)
            return _data + int64_t(r) * _w * _channels;
        return _tail.data() + (r == _h - 1 ? 0 : size_t(_w + 1) * _channels);
    }

private:
    const uchar* _data;
    std::vector<uchar> _tail; // last row with its zero pixel, then a zero row
};

// Rows of one side of a raw sheet, converted on demand into a ring of rows
// that lives in `ring` (reused from sheet to sheet).
class RawSideRows : public PageRows
{
public:
    RawSideRows(const uchar* raw, const SheetLayout& layout, int side, ReusableBuffer& ring);
    int greyAt(int row, int col) const
    {
        if (col >= _w) {
            col = 0;
            ++row;
        }
        if (row >= _h)
            return 0;
        const uchar* line = _raw + int64_t(row) * _layout.lineLen;
        const int* at = _colBytes.data() + 3 * col;
        if (_channels == 1)
            return line[at[0]];
        uchar rgb[3];
        yuvToRgb(line[at[0]], line[at[1]], line[at[2]], rgb);
        return greyOf(rgb);
    }
    int firstBright(int row, int from, int to, int threshold, int ahead = 0) const;
    int lastBright(int row, int from, int to, int threshold, int ahead = 0) const;
    void reserveRows(int rows);
    void prepare(int lo, int hi);
    const uchar* row(int r) const
    {
        if (r >= _h || r < 0 || _capacity == 0)
            return _zeroRow.data();
        return _ring + _rowBytes * size_t(r % _capacity);
    }

private:
    void pixelBytes(int row, int col, uchar* out) const;

    const uchar* _raw;
    const SheetLayout& _layout;
    const int _sideOffset;
    ReusableBuffer& _ringBuffer;
    uchar* _ring = nullptr;
    int _capacity = 0;
    size_t _rowBytes;
    std::vector<int> _slotRow;
    std::vector<uchar> _zeroRow;
    std::vector<int> _colBytes; // per page column: bytes of its Y (grey), U, V in a line
};

// How tilt correction turns and cuts one page, measured on its detection
// image; then rendered row by row into any destination.
struct TiltPlan {
    enum Kind { Unchanged, Crop, Rotate };
    Kind kind = Unchanged;
    int outW = 0, outH = 0;     // size of the result
    int boxX = 0, boxY = 0;     // sheet box on the page, full resolution
    int boxW = 0, boxH = 0;
    // Rotation only: the square canvas of side `side`, the result's corner on
    // it, the box's offsets on it and the per-index terms of the sampling.
    double theta = 0;
    int side = 0, outX = 0, outY = 0, lx = 0, ly = 0;
    bool sinNegative = false;
    bool unitSteps = false; // sampled columns along a canvas row step by 0 or 1
    std::vector<double> term, sinTerm;
    std::vector<int> spans; // per canvas row: the columns [x0, x1) that take a page pixel
};

// Measures the page (threshold: the bright limit of the device; the
// detection width comes from pixelPerInch). Writes the log line of a rotation.
void planTilt(PackedPageRows& page, int threshold, float pixelPerInch, TiltPlan& plan);
void planTilt(RawSideRows& page, int threshold, float pixelPerInch, TiltPlan& plan);

// Writes the result's rows: row r at firstRow + r * rowStep, outW x channels
// bytes each (an Unchanged plan gives the page itself).
void renderTilt(const TiltPlan& plan, PackedPageRows& page, uchar* firstRow, ptrdiff_t rowStep);
void renderTilt(const TiltPlan& plan, RawSideRows& page, uchar* firstRow, ptrdiff_t rowStep);

// The same rendering in steps of a few dozen rows, so that both sides of a
// sheet can go through the raw lines together (each line is then read from
// memory once). The plan and the page must outlive it.
class TiltRender
{
public:
    // The most rows one step renders.
    static constexpr int kStepRows = 32;
    virtual ~TiltRender() = default;
    // Lowest page row the next step needs; INT_MAX once all rows are done.
    virtual int nextRow() const = 0;
    // Renders the next rows and says which: [r0, r1) of the result, into
    // the destination given at the start. Rows that no step renders are
    // written there at the start (the canvas's black).
    virtual void step(int& r0, int& r1) = 0;
    // The same into the rows given: row r0 at `rows`, r at rows + (r - r0) *
    // rowStep (kStepRows of them at most). Rows that no step renders are
    // then written nowhere.
    virtual void stepInto(uchar* rows, ptrdiff_t rowStep, int& r0, int& r1) = 0;
};
// firstRow may be null when only stepInto is used.
std::unique_ptr<TiltRender> startRender(const TiltPlan& plan, RawSideRows& page, uchar* firstRow, ptrdiff_t rowStep);

// Binarizes h rows of w grey bytes in place (row y at topRow + y * rowStep);
// threshold 1..254 fixed, anything else automatic over all the rows.
void binarizeRows(uchar* topRow, ptrdiff_t rowStep, int w, int h, int threshold);

// The same in parts: the grey values of rows added to a histogram, the
// automatic threshold from it, and the threshold applied (below black, else
// white).
inline bool isFixedThreshold(int threshold)
{
    return threshold > 0 && threshold <= 254;
}
void countGrey(const uchar* topRow, ptrdiff_t rowStep, int w, int h, int64_t (&histogram)[256]);
int otsuThreshold(const int64_t (&histogram)[256]);
void applyThreshold(uchar* topRow, ptrdiff_t rowStep, int w, int h, int threshold);
// The threshold applied straight into a black-and-white page's bits: h rows
// of w grey bytes (row y at topRow + y * rowStep) to rows of bitStride bytes
// (at bits + y * bitStride), the first pixel in the top bit, 1 (white) where
// the value is at least the threshold (0..255), every bit and byte after the
// row's last pixel 0. Rows of 0 and 255 are packed with any threshold 1..255.
void thresholdToBits(const uchar* topRow, ptrdiff_t rowStep, int w, int h, int threshold, uchar* bits,
                     ptrdiff_t bitStride);

} // namespace detail
} // namespace savrin
