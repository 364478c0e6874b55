/*
 * Turns the input into scan parameters and raw sheet bytes, then tests the image code on them. The
 * split into pages is checked first, then processWholeSheet runs for each image type and scan
 * side, and its files must match byte for byte those built by the reference steps. A failed check
 * traps, so the fuzzer sees it as a crash.
 */
#include "image_fuzz_entry.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "reference.h"
#include "sheet_pipeline.h"

namespace imagefuzz {

namespace {

using namespace savrin;

constexpr size_t kHeader = 5;
constexpr size_t kMaxRaw = 4u << 20;

const int kResolutions[] = {200, 300, 600, 100, 50, 25, 150, 250, 75, 0, -200, 201, 7, 333, 599, 1, INT_MAX, 60000, -1};
// The valid-looking 1 and 3 fill six of the ten slots, so most inputs get past a plain channel
// test.
const int kChannels[] = {1, 3, 1, 3, 1, 3, 0, 2, 4, -1};

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int32_t le32(const uchar* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void checkBmp(const uchar* bmp, int len)
{
    if (!bmp) {
        check(len == 0);
        return;
    }
    check(len >= 54 && bmp[0] == 'B' && bmp[1] == 'M' && le32(bmp + 2) == len);
}

} // namespace

void runInput(const uint8_t* data, size_t size)
{
    if (size < kHeader)
        return;
    const int dpi = kResolutions[data[0] % (sizeof(kResolutions) / sizeof(kResolutions[0]))];
    const int channels = kChannels[data[1] % (sizeof(kChannels) / sizeof(kChannels[0]))];
    const bool binarize = data[2] != 0;
    // The byte is read as signed: 200 becomes -56, and 255 becomes -1, the same value used when
    // binarize is off.
    const int threshold = int(int8_t(data[2]));
    const int tiledLines = data[3] * 16;
    const size_t shift = data[4];
    const uint8_t* body = data + kHeader;
    const size_t bodyLen = std::min(size - kHeader, kMaxRaw);

    std::vector<uchar> raw;
    if (tiledLines > 0 && bodyLen > 0) {
        // One line of the raw layout at this resolution, or the body's own
        // length when the resolution has no valid line.
        const float lineW = dpi > 0 && dpi < 100000 ? dpi * 8.64f * 2 : 0.0f;
        // At 300 dpi with one channel a line is 5184 bytes, with three it is 10368; a data[3] of 2
        // asks for 32 such lines.
        size_t lineLen = size_t(lineW) * (channels == 1 ? 1 : 2);
        if (lineLen == 0 || lineLen * tiledLines > kMaxRaw)
            lineLen = bodyLen;
        const size_t total = std::min(lineLen * size_t(tiledLines), kMaxRaw);
        raw.resize(total);
        // Each line starts shift bytes further into the body, which wraps around. With lineLen
        // equal to bodyLen, shift 0 repeats the same line and shift 3 starts the second one at
        // body[3].
        for (size_t i = 0; i < total; ++i)
            raw[i] = body[(i + (i / lineLen) * shift) % bodyLen];
    } else {
        raw.assign(body, body + bodyLen);
    }

    ImageSteps steps;
    auto info = makeSheet(raw, dpi, channels);

    // The split promises two equal pages or none at all.
    {
        uchar *f = nullptr, *b = nullptr;
        // Starting at -1 shows whether a split without pages really sets the sizes to 0.
        int wf = -1, hf = -1, wb = -1, hb = -1;
        ImgProcessTestAccess::split(steps.proc, info.get(), f, wf, hf, b, wb, hb);
        if (!f || !b) {
            check(!f && !b && wf == 0 && hf == 0 && wb == 0 && hb == 0);
        } else {
            check(wf > 0 && hf > 0 && wf == wb && hf == hb);
            // Both pages together may not hold more bytes than the raw data; the 64-bit product
            // keeps the sum from overflowing.
            check(int64_t(wf) * hf * 2 * (channels == 1 ? 1 : 2) <= int64_t(raw.size()));
        }
        delete[] f;
        delete[] b;
    }

    // The whole-sheet call, for every scan side and image type, gives the
    // bytes of the steps run one after the other.
    reference::StraightPages pages;
    // The straightened pages do not depend on image type or scan side, so they are made once, and
    // only when some sheet is not dropped.
    bool straightened = false;
    const int imageTypes[] = {1, 2, 0};
    for (int imageType : imageTypes) {
        const bool binarized = imageType == 0 && channels == 1;
        const int typeThreshold = binarize ? threshold : -1;
        reference::SheetFiles ref;
        // The reference files change with the image type but not with the scan side, so one set
        // serves all three sides.
        bool refDone = false;
        for (int scanSide = 0; scanSide < 3; ++scanSide) {
            SheetBmps out;
            processWholeSheet(steps, info.get(), out, scanSide, imageType, typeThreshold);
            if (out.dropped) {
                check(!out.front && !out.back);
                continue;
            }
            checkBmp(out.front, out.frontLen);
            checkBmp(out.back, out.backLen);
            // Side 1 gives only the front, side 2 only the back, side 0 both.
            check((out.front != nullptr) == (scanSide != 2) && (out.back != nullptr) == (scanSide != 1));
            // Black-and-white pages hold only 0 and 255 (past the palette).
            if (binarized && out.front) {
                const int w = le32(out.front + 18);
                // Rows are padded to four bytes: a width of 1001 gives a stride of 1004, and the
                // three padding bytes may hold anything.
                const int stride = (w * 8 + 31) / 32 * 4;
                for (int i = 1078; i < out.frontLen; ++i)
                    check(out.front[i] == 0 || out.front[i] == 255 || (i - 1078) % stride >= w);
            }
            if (!straightened) {
                pages = reference::straighten(raw.data(), int(raw.size()), dpi, channels);
                straightened = true;
            }
            if (!refDone) {
                ref = reference::files(pages, binarized, typeThreshold);
                refDone = true;
            }
            if (out.front)
                check(size_t(out.frontLen) == ref.front.size() &&
                      std::equal(ref.front.begin(), ref.front.end(), out.front));
            if (out.back)
                check(size_t(out.backLen) == ref.back.size() &&
                      std::equal(ref.back.begin(), ref.back.end(), out.back));
        }
    }
}

} // namespace imagefuzz
