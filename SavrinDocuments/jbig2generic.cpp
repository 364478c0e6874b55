#include "jbig2generic.h"

#include <cstring>

namespace savrin {

namespace {

// The arithmetic coder's probability states: Qe, the next state after a
// more and after a less probable symbol, and whether the less probable one
// swaps the sense of the more probable.
struct MqState {
    uint32_t qe;
    uint8_t nmps, nlps, swap;
};

constexpr MqState mqStates[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0}};

// The binary arithmetic (MQ) encoder, its output byte by byte.
class MqEncoder
{
public:
    explicit MqEncoder(std::vector<uint8_t>& out)
        : _out(out)
    {
        // The byte before the first one, which a carry never reaches; dropped at the end.
        _start = _out.size();
        _out.push_back(0);
    }

    void encode(uint8_t& context, int bit)
    {
        const int index = context & 0x7f, mps = context >> 7;
        const MqState& s = mqStates[index];
        _a -= s.qe;
        if (bit == mps) {
            if (_a & 0x8000) {
                _c += s.qe;
                return;
            }
            if (_a < s.qe)
                _a = s.qe;
            else
                _c += s.qe;
            context = static_cast<uint8_t>(s.nmps | mps << 7);
        } else {
            if (_a < s.qe)
                _c += s.qe;
            else
                _a = s.qe;
            context = static_cast<uint8_t>(s.nlps | (s.swap ? 1 - mps : mps) << 7);
        }
        renormalise();
    }

    // Ends the code with the marker 0xFF 0xAC.
    void finish()
    {
        const uint32_t top = _c + _a;
        _c |= 0xffff;
        if (_c >= top)
            _c -= 0x8000;
        _c <<= _ct;
        byteOut();
        _c <<= _ct;
        byteOut();
        if (_out.back() != 0xff)
            _out.push_back(0xff);
        _out.push_back(0xac);
        _out.erase(_out.begin() + static_cast<long>(_start));
    }

private:
    void renormalise()
    {
        do {
            _a <<= 1;
            _c <<= 1;
            if (--_ct == 0)
                byteOut();
        } while ((_a & 0x8000) == 0);
    }

    void byteOut()
    {
        uint8_t& b = _out.back();
        if (b == 0xff) {
            pushHigh();
        } else if (_c < 0x8000000) {
            pushLow();
        } else {
            ++b;
            if (b == 0xff) {
                _c &= 0x7ffffff;
                pushHigh();
            } else {
                pushLow();
            }
        }
    }
    // After 0xFF only seven bits follow, so that no marker appears in the code.
    void pushHigh()
    {
        _out.push_back(static_cast<uint8_t>(_c >> 20));
        _c &= 0xfffff;
        _ct = 7;
    }
    void pushLow()
    {
        _out.push_back(static_cast<uint8_t>(_c >> 19));
        _c &= 0x7ffff;
        _ct = 8;
    }

    std::vector<uint8_t>& _out;
    size_t _start = 0;
    uint32_t _a = 0x8000;
    uint32_t _c = 0;
    int _ct = 12;
};

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// A segment header: number, type, no referred-to segments, page 1, length.
void segmentHeader(std::vector<uint8_t>& out, uint32_t number, uint8_t type, uint32_t length)
{
    put32(out, number);
    out.push_back(type);
    out.push_back(0);
    out.push_back(1);
    put32(out, length);
}

// The region's pixels with 1 for ink, two rows of white above and a margin
// of white around, so that every context reads inside the buffer.
struct Bitmap {
    static constexpr int margin = 4;
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> px;
    explicit Bitmap(const DocumentPage& page)
        : width(page.width())
        , height(page.height())
        , stride(page.width() + 2 * margin)
        , px(static_cast<size_t>(stride) * (page.height() + 2), 0)
    {
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = page.row(y);
            uint8_t* d = at(0, y);
            for (int x = 0; x < width; ++x)
                d[x] = s[x] < 128;
        }
    }
    uint8_t* at(int x, int y) { return px.data() + static_cast<size_t>(y + 2) * stride + margin + x; }
};

// The generic region's code with template 0 and its adaptive pixels at
// their usual places: 16 pixels of the two rows above and the row itself.
void encodeRegion(Bitmap& bm, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> contexts(1 << 16, 0);
    MqEncoder mq(out);
    const int s = bm.stride;
    for (int y = 0; y < bm.height; ++y) {
        const uint8_t* r = bm.at(0, y);
        for (int x = 0; x < bm.width; ++x) {
            const uint8_t* p = r + x;
            const uint8_t* u = p - s;      // the row above
            const uint8_t* uu = p - 2 * s; // two rows above
            const unsigned cx = p[-1] | p[-2] << 1 | p[-3] << 2 | p[-4] << 3 | u[3] << 4 | u[2] << 5 | u[1] << 6 |
                                u[0] << 7 | u[-1] << 8 | u[-2] << 9 | u[-3] << 10 | uu[2] << 11 | uu[1] << 12 |
                                uu[0] << 13 | uu[-1] << 14 | uu[-2] << 15;
            mq.encode(contexts[cx], *p);
        }
    }
    mq.finish();
}

} // namespace

bool encodeJbig2Generic(const DocumentPage& page, std::vector<uint8_t>& out, QString* error)
{
    out.clear();
    if (page.isNull() || page.kind() != PageKind::BlackWhite) {
        if (error)
            *error = "JBIG2 encoding needs a black-and-white page";
        return false;
    }
    const uint32_t w = static_cast<uint32_t>(page.width()), h = static_cast<uint32_t>(page.height());
    // Page information: size, no resolution, white by default, no striping.
    segmentHeader(out, 0, 48, 19);
    put32(out, w);
    put32(out, h);
    put32(out, 0);
    put32(out, 0);
    out.push_back(0);
    out.push_back(0);
    out.push_back(0);

    Bitmap bm(page);
    std::vector<uint8_t> code;
    encodeRegion(bm, code);
    // An immediate lossless generic region over the whole page.
    const uint32_t regionInfo = 17, genericFlags = 1, atPixels = 8;
    segmentHeader(out, 1, 39, regionInfo + genericFlags + atPixels + static_cast<uint32_t>(code.size()));
    put32(out, w);
    put32(out, h);
    put32(out, 0);
    put32(out, 0);
    out.push_back(0); // combined with the page by OR
    out.push_back(0); // arithmetic coding, template 0, no typical prediction
    const int8_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    for (int8_t v : at)
        out.push_back(static_cast<uint8_t>(v));
    out.insert(out.end(), code.begin(), code.end());
    return true;
}

} // namespace savrin
