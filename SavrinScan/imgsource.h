#pragma once

// Rows of one page for tilt correction, either from a packed page buffer or
// straight from the raw sheet of the scanner, converting only the band of
// scan lines that the rendering of the current output rows needs.
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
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
                   QString& why);

// One side's page row from one raw scan line; side 0 front, 1 back.
void convertRawRow(const SheetLayout& layout, const uchar* line, int side, uchar* row);

// Read access to the rows of a page of w x h pixels of `channels` bytes.
// Pixels are addressed as in a packed buffer: index row * w + column, and an
// index at or past w * h reads as 0.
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
    virtual ~PageRows() = default;

    int width() const { return _w; }
    int height() const { return _h; }
    int channels() const { return _channels; }
    int64_t pixels() const { return _pixels; }

    // Grey values of the pixels at columns cols[0..n) of `row` (row < h).
    virtual void sampleGrey(int row, const int* cols, int n, uchar* out) = 0;
    // Grey value of one pixel by index.
    virtual int greyAt(int64_t index) = 0;
    // Rows that will be asked for at once by prepare().
    virtual void reserveRows(int) {}
    // Makes rows lo..hi (hi may be h) available through row().
    virtual void prepare(int lo, int hi) = 0;
    // Row r (0..h) of a prepared band: w + 1 pixels, the last being the
    // first pixel of the next row (0 after the last row); row h is all 0.
    virtual const uchar* row(int r) = 0;

protected:
    const int _w, _h, _channels;
    const int64_t _pixels;
};

// Rows of a packed top-down page buffer (only read).
class PackedPageRows : public PageRows
{
public:
    PackedPageRows(const uchar* data, int w, int h, int channels);
    void sampleGrey(int row, const int* cols, int n, uchar* out) override;
    int greyAt(int64_t index) override;
    void prepare(int, int) override {}
    const uchar* row(int r) override;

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
    void sampleGrey(int row, const int* cols, int n, uchar* out) override;
    int greyAt(int64_t index) override;
    void prepare(int lo, int hi) override;
    const uchar* row(int r) override;
    void reserveRows(int rows) override;

private:
    int pixelGrey(int row, int col) const;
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
    // Where the sampled columns of the last sampleGrey() lie in a line.
    const int* _sampledCols = nullptr;
    int _sampledCount = -1;
    std::vector<int> _sampleBytes; // y, u, v byte offsets per column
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
    std::vector<double> term, sinTerm;
};

// Measures the page (threshold: the bright limit of the device; the
// detection width comes from pixelPerInch). Writes the log line of a rotation.
void planTilt(PageRows& page, int threshold, float pixelPerInch, TiltPlan& plan);

// Writes the result's rows: row r at firstRow + r * rowStep, outW x channels
// bytes each (an Unchanged plan gives the page itself).
void renderTilt(const TiltPlan& plan, PageRows& page, uchar* firstRow, ptrdiff_t rowStep);

// Binarizes h rows of w grey bytes in place (row y at topRow + y * rowStep);
// threshold 1..254 fixed, anything else automatic over all the rows.
void binarizeRows(uchar* topRow, ptrdiff_t rowStep, int w, int h, int threshold);

} // namespace detail
} // namespace savrin
