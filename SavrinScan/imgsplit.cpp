// Splitting a raw duplex sheet into its front and back pages, with the
// YUV 4:2:2 to RGB conversion of colour scans.
#include <QString>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <climits>
#include <cstdint>
#include <vector>

#include "deviceconfig.h"
#include "imgprocess.h"
#include "loghelper.h"
#include "pagebuffer.h"

namespace savrin {

namespace {

// A scan line is a run of 32-byte bursts that cycle over three segments.
// Bytes 0 to 15 of a burst are back-side pixels, bytes 16 to 31 front-side.
constexpr int kBurstLen = 32;
constexpr int kHalfLen = 16;
constexpr int kSegments = 3;

inline uchar clampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : uchar(v));
}

// Integer conversion of one pixel; >> is an arithmetic shift on every
// compiler we build with.
inline void yuvToRgb(int y, int u, int v, uchar* rgb)
{
    const int yy = 298 * y;
    rgb[0] = clampByte((yy + 411 * v - 57344) >> 8);
    rgb[1] = clampByte((yy - 101 * u - 211 * v + 34739) >> 8);
    rgb[2] = clampByte((yy + 519 * u - 71117) >> 8);
}

struct SheetLayout {
    int pageW = 0;   // pixels per page row
    int lineLen = 0; // bytes per scan line over both sides
    int height = 0;  // complete scan lines
};

// Works out the line layout of a raw sheet, or says why the sheet does not fit
// it. The device decides DataLen and, through the settings file, ImgDPI, so
// nothing here is trusted.
bool computeLayout(const ImgProcess::DataInfo* info, float pixelPerInch, SheetLayout& layout, QString& why)
{
    if (!info) {
        why = "no sheet";
        return false;
    }
    if (info->ImgChannel != 1 && info->ImgChannel != 3) {
        why = QString("channel count %1").arg(info->ImgChannel);
        return false;
    }
    if (info->ImgDPI <= 0 || !(pixelPerInch > 0.0f)) {
        why = QString("resolution %1").arg(info->ImgDPI);
        return false;
    }
    // Pixels over both sides, in single precision as the device counts them.
    const float lineW = info->ImgDPI * pixelPerInch * 2;
    if (!(lineW < 1073741824.0f)) {
        why = QString("resolution %1").arg(info->ImgDPI);
        return false;
    }
    const int imgDataW = int(lineW);
    const int64_t lineLen = info->ImgChannel == 1 ? int64_t(imgDataW) : 2 * int64_t(imgDataW);
    // Three equal segments of whole bursts.
    if (lineLen <= 0 || lineLen % (kSegments * kBurstLen) != 0) {
        why = QString("resolution %1 gives a line of %2 bytes").arg(info->ImgDPI).arg(lineLen);
        return false;
    }
    if (!info->Data || info->DataLen < lineLen) {
        why = QString("%1 bytes, shorter than one line of %2").arg(info->Data ? info->DataLen : 0).arg(lineLen);
        return false;
    }
    layout.pageW = imgDataW / 2;
    layout.lineLen = int(lineLen);
    layout.height = info->DataLen / layout.lineLen;
    return true;
}

// Byte offset, within a scan line, of the burst whose halves make the i-th
// 16-byte block of a page row. Rows take the bursts segment by segment,
// segment 2 first, and inside a segment from its last burst to its first;
// this undoes the segment interleaving and the row mirror in one step.
std::vector<int> burstOffsets(int lineLen)
{
    const int bursts = lineLen / kBurstLen;
    const int perSegment = bursts / kSegments;
    std::vector<int> offsets(bursts);
    for (int i = 0; i < bursts; ++i) {
        const int segment = kSegments - 1 - i / perSegment;
        const int inSegment = perSegment - 1 - i % perSegment;
        offsets[i] = kBurstLen * (kSegments * inSegment + segment);
    }
    return offsets;
}

// Grey: the 16 bytes of a half-burst keep their order, each pair swapped.
inline void swapPairs(const uchar* src, uchar* dst)
{
#ifdef __SSE2__
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
#else
    for (int j = 0; j < kHalfLen; j += 2) {
        dst[j] = src[j + 1];
        dst[j + 1] = src[j];
    }
#endif
}

void splitGreyLine(const uchar* line, const std::vector<int>& offsets, uchar* back, uchar* front)
{
    const int blocks = int(offsets.size());
    for (int i = 0; i < blocks; ++i) {
        const uchar* b = line + offsets[i];
        swapPairs(b, back + i * kHalfLen);
        swapPairs(b + kHalfLen, front + i * kHalfLen);
    }
}

// Colour: the eight units of a half-burst keep their arrival order; a pair
// takes V from its first unit and U from its second.
#ifdef __SSE2__
// The same integer formulas eight pixels at a time: madd forms 298 Y + 411 V
// and the like from (Y, chroma) pairs exactly in 32 bits, the arithmetic
// shift is the same shift, and the saturating packs clamp to 0..255.
inline void convertHalf(const uchar* units, uchar* rgb)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    __m128i r32[2], g32[2], b32[2];
    for (int part = 0; part < 2; ++part) {
        // Y0 V Y1 U Y2 V' Y3 U' as 16-bit lanes.
        const __m128i u16 = part == 0 ? _mm_unpacklo_epi8(raw, zero) : _mm_unpackhi_epi8(raw, zero);
        const __m128i yv =
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(u16, _MM_SHUFFLE(1, 2, 1, 0)), _MM_SHUFFLE(1, 2, 1, 0));
        const __m128i yu =
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(u16, _MM_SHUFFLE(3, 2, 3, 0)), _MM_SHUFFLE(3, 2, 3, 0));
        r32[part] = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(yv, _mm_set1_epi32(411 << 16 | 298)), _mm_set1_epi32(-57344)), 8);
        const __m128i gYU = _mm_madd_epi16(yu, _mm_set_epi16(-101, 298, -101, 298, -101, 298, -101, 298));
        const __m128i gV = _mm_madd_epi16(yv, _mm_set_epi16(-211, 0, -211, 0, -211, 0, -211, 0));
        g32[part] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(gYU, gV), _mm_set1_epi32(34739)), 8);
        b32[part] = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(yu, _mm_set1_epi32(519 << 16 | 298)), _mm_set1_epi32(-71117)), 8);
    }
    const __m128i r = _mm_packus_epi16(_mm_packs_epi32(r32[0], r32[1]), zero);
    const __m128i g = _mm_packus_epi16(_mm_packs_epi32(g32[0], g32[1]), zero);
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(b32[0], b32[1]), zero);
    // R G B 0 per pixel, then squeeze out every fourth byte.
    const __m128i rg = _mm_unpacklo_epi8(r, g);
    const __m128i b0 = _mm_unpacklo_epi8(b, zero);
    const __m128i lo24 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    const __m128i hi24 = _mm_set_epi32(0xFFFF, 0xFF000000, 0xFFFF, 0xFF000000);
    const __m128i keep6 = _mm_set_epi32(0, 0, 0xFFFF, int(0xFFFFFFFF));
    __m128i packed[2];
    for (int part = 0; part < 2; ++part) {
        const __m128i rgbx = part == 0 ? _mm_unpacklo_epi16(rg, b0) : _mm_unpackhi_epi16(rg, b0);
        // Each 64-bit lane: two pixels, 6 bytes.
        const __m128i six = _mm_or_si128(_mm_and_si128(rgbx, lo24), _mm_and_si128(_mm_srli_epi64(rgbx, 8), hi24));
        // 12 bytes: lane 0, then lane 1 moved down by two bytes.
        packed[part] = _mm_or_si128(_mm_and_si128(six, keep6), _mm_srli_si128(_mm_andnot_si128(keep6, six), 2));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_or_si128(packed[0], _mm_slli_si128(packed[1], 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rgb + 16), _mm_srli_si128(packed[1], 4));
}
#else
inline void convertHalf(const uchar* units, uchar* rgb)
{
    for (int p = 0; p < 4; ++p) {
        const uchar* u = units + 4 * p;
        const int v = u[1];
        const int cb = u[3];
        yuvToRgb(u[0], cb, v, rgb + 6 * p);
        yuvToRgb(u[2], cb, v, rgb + 6 * p + 3);
    }
}
#endif

void splitColourLine(const uchar* line, const std::vector<int>& offsets, uchar* back, uchar* front)
{
    const int blocks = int(offsets.size());
    constexpr int kRgbPerHalf = kHalfLen / 2 * 3;
    for (int i = 0; i < blocks; ++i) {
        const uchar* b = line + offsets[i];
        convertHalf(b, back + i * kRgbPerHalf);
        convertHalf(b + kHalfLen, front + i * kRgbPerHalf);
    }
}

} // namespace

void ImgProcess::extractFrontAndBackImageData(DataInfo* dataInfo, uchar*& dataFront, int& wFront, int& hFront,
                                              uchar*& dataBack, int& wBack, int& hBack)
{
    dataFront = dataBack = nullptr;
    wFront = hFront = wBack = hBack = 0;

    SheetLayout layout;
    QString why;
    if (!computeLayout(dataInfo, _devCfg->Dev_ImageDataPixelPerInch, layout, why)) {
        LogHelper::WriteLog(QString("raw sheet refused: %1").arg(why));
        return;
    }
    if (dataInfo->DataLen % layout.lineLen != 0)
        LogHelper::WriteLog("not a full data!!!");

    const int channels = dataInfo->ImgChannel;
    const int rowBytes = layout.pageW * channels;
    // Both fit in int: a page takes at most three quarters of the raw bytes.
    const int pageBytes = rowBytes * layout.height;
    dataFront = detail::newPageBuffer(size_t(pageBytes));
    dataBack = detail::newPageBuffer(size_t(pageBytes));

    const std::vector<int> offsets = burstOffsets(layout.lineLen);
    const uchar* line = dataInfo->Data;
    for (int y = 0; y < layout.height; ++y, line += layout.lineLen) {
        uchar* back = dataBack + y * rowBytes;
        uchar* front = dataFront + y * rowBytes;
        if (channels == 1)
            splitGreyLine(line, offsets, back, front);
        else
            splitColourLine(line, offsets, back, front);
    }
    wFront = wBack = layout.pageW;
    hFront = hBack = layout.height;
}

uchar* ImgProcess::yuv442ToRGB(uchar* yuv, int w, int h)
{
    // Pixels share their chroma in pairs, so a row needs an even width.
    if (!yuv || w < 0 || h < 0 || w % 2 != 0 || int64_t(w) * h * 3 > INT_MAX)
        return nullptr;
    uchar* rgb = new uchar[size_t(w) * h * 3];
    const int units = w * h;
    for (int i = 0; i < units; i += 2) {
        const uchar* pair = yuv + 2 * i;
        const int u = pair[1];
        const int v = pair[3];
        yuvToRgb(pair[0], u, v, rgb + 3 * i);
        yuvToRgb(pair[2], u, v, rgb + 3 * i + 3);
    }
    return rgb;
}

void ImgProcess::reverse(uchar*& arr, int arrLen)
{
    if (!arr)
        return;
    for (int i = 0, j = arrLen - 1; i < j; ++i, --j) {
        const uchar t = arr[i];
        arr[i] = arr[j];
        arr[j] = t;
    }
}

} // namespace savrin
