// One raw sheet through every image step: split, tilt correction,
// binarization and the BMP builder, for the sides the scan asked for.
//
// The steps are fused: each side is measured on its detection image, sampled
// straight from the raw sheet, and the straightened page is then rendered
// into the rows of its page, converting only the band of raw lines that the
// rows being rendered need. The split's full pages never exist; the bytes
// are those of the steps run one after the other.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "corelog.h"
#include "deviceconfig.h"
#include "imggreycount.h"
#include "imgprocess.h"
#include "imgsource.h"
#include "page.h"

namespace savrin {

namespace {
// Rows of a page start at multiples of 4 bytes, as in a BMP file.
ptrdiff_t strideOf(size_t rowBytes)
{
    return ptrdiff_t((rowBytes + 3) / 4 * 4);
}

// Rows of a black-and-white page, rendered and thresholded in bytes of 0
// or 255, packed into the page's bits.
void packToBits(const uchar* bytes, ptrdiff_t byteStride, uchar* bits, ptrdiff_t bitStride, int w, int rows)
{
    for (int y = 0; y < rows; ++y) {
        const uchar* src = bytes + byteStride * y;
        uchar* dst = bits + bitStride * y;
        int x = 0;
        ptrdiff_t out = 0;
        for (; x + 8 <= w; x += 8, ++out) {
            // Eight bytes of 0 or 255 to one byte, the first pixel in the top
            // bit: each byte keeps the bit of its place, and the bits, one
            // per byte, add up in the top byte of the product.
            uint64_t v;
            std::memcpy(&v, src + x, 8);
            v &= 0x0102040810204080ull;
            dst[out] = uchar((v * 0x0101010101010101ull) >> 56);
        }
        if (x < w) {
            unsigned bits = 0;
            int k = 0;
            for (; x < w; ++x, ++k)
                bits = (bits << 1) | (src[x] ? 1u : 0u);
            dst[out++] = uchar(bits << (8 - k));
        }
        for (; out < bitStride; ++out)
            dst[out] = 0;
    }
}
} // namespace

ImgProcess::SheetResult ImgProcess::processSheet(DataInfo* dataInfo, int scanSide, int imageType, int threshold,
                                                 SheetPages& out)
{
    out = SheetPages();
    corelog::write("extractFrontAndBackImageData");
    detail::SheetLayout layout;
    std::string why;
    if (!dataInfo) {
        corelog::write("raw sheet refused: no sheet");
        return SheetResult::Refused;
    }
    if (!detail::computeLayout(dataInfo->Data, dataInfo->DataLen, dataInfo->ImgDPI, dataInfo->ImgChannel,
                               _devCfg->Dev_ImageDataPixelPerInch, layout, why)) {
        corelog::write("raw sheet refused: " + why);
        return SheetResult::Refused;
    }
    if (dataInfo->DataLen % layout.lineLen != 0)
        corelog::write("not a full data!!!");
    const int channel = layout.channels;
    // A colour sheet stays colour even if the setting has meanwhile been
    // changed to black-and-white: only grey pages can be binarized.
    const bool binarize = imageType == 0 && channel == 1;

    // The bands of converted raw lines are kept for the next sheet: the
    // worker is their only user, and they go when the worker's thread ends.
    static thread_local detail::ReusableBuffer rings[2];
    // A black-and-white page is rendered and thresholded in bytes here and
    // packed into its page's bits band by band, while the band is in cache.
    static thread_local detail::ReusableBuffer byteRows[2];

    // Both sides are measured first, then rendered together, step by step
    // in the order of the raw lines they need.
    struct Side {
        Side(bool wanted, const char* name, core::PagePtr& result)
            : wanted(wanted)
            , name(name)
            , result(result)
        {
        }
        bool wanted;
        const char* name;
        core::PagePtr& result;
        std::unique_ptr<core::PoolBlock> memory;
        ptrdiff_t byteStride = 0; // of the rows as rendered
        ptrdiff_t bitStride = 0;  // of a black-and-white page's packed rows
        std::unique_ptr<detail::RawSideRows> page;
        detail::TiltPlan plan;
        uchar* topRow = nullptr;
        ptrdiff_t rowStep = 0;
        std::unique_ptr<detail::TiltRender> render;
        detail::GreyCounter grey;
        int64_t counted = 0;
        // The automatic threshold's expected range, once the rows counted
        // allow one; the rows rendered from then on are reduced to it in
        // cache, and rowState says per row what is left to do: 0 the whole
        // threshold, 1 the values kept, 2 nothing.
        detail::ThresholdBand band;
        int64_t nextCheck = 0;
        std::vector<uchar> rowState;
        int packed = 0; // rows already packed (while they are in cache)
        // Thresholded rows [r0, r1) into the page's bits.
        void packRows(int r0, int r1)
        {
            packToBits(topRow + rowStep * r0, rowStep, memory->data() + bitStride * r0, bitStride, plan.outW,
                       r1 - r0);
            packed += r1 - r0;
        }
    };
    Side sides[2] = {{scanSide == 0 || scanSide == 1, "front", out.front},
                     {scanSide == 0 || scanSide == 2, "back", out.back}};
    // The automatic threshold counts the rows while they are in cache.
    const bool countRows = binarize && !detail::isFixedThreshold(threshold);
    std::vector<size_t> sizes;
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        if (!side.wanted)
            continue;
        side.page = std::make_unique<detail::RawSideRows>(dataInfo->Data, layout, i, rings[i]);
        corelog::writef("%s imageTiltCorrection", side.name);
        detail::planTilt(*side.page, _devCfg->Image_OuterContourThreshold, _devCfg->Dev_ImageDataPixelPerInch,
                         side.plan);
        side.byteStride = strideOf(size_t(std::max(0, side.plan.outW)) * channel);
        side.bitStride = strideOf(core::Page::rowBytesOf(core::PixelFormat::Bw1, std::max(0, side.plan.outW)));
        sizes.push_back(size_t(binarize ? side.bitStride : side.byteStride) * size_t(std::max(0, side.plan.outH)));
    }
    // Both pages' memory at once: the pool may make the worker wait for a
    // consumer to give pages back.
    std::vector<std::unique_ptr<core::PoolBlock>> blocks = _pool.acquire(sizes);
    if (blocks.size() != sizes.size())
        return SheetResult::Interrupted;
    for (const auto& b : blocks)
        if (!b) {
            corelog::write("no memory for the pages of a sheet");
            return SheetResult::NoMemory;
        }
    size_t next = 0;
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        if (!side.wanted)
            continue;
        side.memory = std::move(blocks[next++]);
        side.topRow = binarize ? byteRows[i].get(size_t(side.byteStride) * size_t(std::max(0, side.plan.outH)))
                               : side.memory->data();
        side.rowStep = side.byteStride;
        // The padding after each row's pixels is zero.
        const size_t rowBytes = size_t(std::max(0, side.plan.outW)) * channel;
        if (size_t(side.byteStride) > rowBytes)
            for (int y = 0; y < side.plan.outH; ++y)
                std::memset(side.topRow + side.byteStride * y + rowBytes, 0, size_t(side.byteStride) - rowBytes);
        side.render = detail::startRender(side.plan, *side.page, side.topRow, side.rowStep);
        if (countRows && side.render) {
            side.rowState.assign(size_t(std::max(0, side.plan.outH)), 0);
            side.nextCheck = int64_t(side.plan.outW) * side.plan.outH / 8;
        }
    }
    for (;;) {
        Side* next = nullptr;
        for (Side& side : sides)
            if (side.render && side.render->nextRow() != INT_MAX &&
                (!next || side.render->nextRow() < next->render->nextRow()))
                next = &side;
        if (!next)
            break;
        int r0 = 0, r1 = 0;
        next->render->step(r0, r1);
        if (countRows) {
            Side& side = *next;
            uchar* first = side.topRow + side.rowStep * r0;
            const bool inRows = r0 >= 0 && r1 <= side.plan.outH && r0 < r1;
            bool reduced = false;
            if (side.band.valid() && inRows) {
                // Counted and reduced in one pass.
                side.grey.addReduced(first, side.rowStep, side.plan.outW, r1 - r0, side.band,
                                     &side.rowState[size_t(r0)]);
                reduced = true;
            } else {
                side.grey.add(first, side.rowStep, side.plan.outW, r1 - r0);
            }
            side.counted += int64_t(r1 - r0) * side.plan.outW;
            if (!side.band.valid())
                side.band = detail::provisionalBand(side.grey, side.counted, int64_t(side.plan.outW) * side.plan.outH,
                                                    side.nextCheck);
            if (side.band.valid() && inRows) {
                if (!reduced)
                    detail::reduceToBand(first, side.rowStep, side.plan.outW, r1 - r0, side.band,
                                         &side.rowState[size_t(r0)]);
                for (int r = r0; r < r1; ++r)
                    side.rowState[size_t(r)] = side.rowState[size_t(r)] ? 1 : 2;
                // Rows the band leaves nothing to do for are final: packed
                // while they are in cache.
                for (int r = r0; r < r1;) {
                    if (side.rowState[size_t(r)] != 2) {
                        ++r;
                        continue;
                    }
                    int end = r + 1;
                    while (end < r1 && side.rowState[size_t(end)] == 2)
                        ++end;
                    side.packRows(r, end);
                    r = end;
                }
            }
        } else if (binarize && r0 >= 0 && r1 <= next->plan.outH && r0 < r1) {
            // A fixed threshold is applied, and the rows packed, while they
            // are in cache.
            detail::applyThreshold(next->topRow + next->rowStep * r0, next->rowStep, next->plan.outW, r1 - r0,
                                   threshold);
            next->packRows(r0, r1);
        }
    }
    for (Side& side : sides) {
        if (!side.render)
            continue;
        corelog::writef("%s imageTiltCorrection complete", side.name);
        // Rows that no step rendered hold the canvas's black fill: counted
        // here, and black under any threshold (a fixed one is at least 1).
        if (countRows) {
            side.grey.addValue(0, int64_t(side.plan.outW) * side.plan.outH - side.counted);
            int64_t histogram[256] = {};
            side.grey.takeInto(histogram);
            const int t = detail::otsuThreshold(histogram);
            const int w = side.plan.outW, h = side.plan.outH;
            if (side.band.valid() && !side.band.holds(t)) {
                // The page's threshold fell outside the range the rows were
                // reduced to: those rows are rendered again.
                const int index = int(&side - sides);
                side.render.reset();
                side.page.reset();
                side.page = std::make_unique<detail::RawSideRows>(dataInfo->Data, layout, index, rings[index]);
                std::unique_ptr<detail::TiltRender> again =
                    detail::startRender(side.plan, *side.page, side.topRow, side.rowStep);
                while (again->nextRow() != INT_MAX) {
                    int r0 = 0, r1 = 0;
                    again->step(r0, r1);
                }
                side.band = detail::ThresholdBand();
            }
            if (!side.band.valid()) {
                detail::applyThreshold(side.topRow, side.rowStep, w, h, t);
                side.packed = 0;
                side.packRows(0, h);
                continue;
            }
            // The rows not finished yet, in runs, the rows rendered last
            // (lowest in memory) first, while some of them are in cache.
            for (int r = h - 1; r >= 0;) {
                if (side.rowState[size_t(r)] == 2) {
                    --r;
                    continue;
                }
                int top = r;
                while (top > 0 && side.rowState[size_t(top - 1)] != 2)
                    --top;
                detail::applyThreshold(side.topRow + side.rowStep * top, side.rowStep, w, r - top + 1, t);
                side.packRows(top, r + 1);
                r = top - 1;
            }
        }
    }
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        if (!side.memory)
            continue;
        const int w = std::max(0, side.plan.outW), h = std::max(0, side.plan.outH);
        core::PixelFormat format = channel == 3 ? core::PixelFormat::Bgr24 : core::PixelFormat::Grey8;
        ptrdiff_t stride = side.byteStride;
        if (binarize) {
            format = core::PixelFormat::Bw1;
            stride = side.bitStride;
            // Rows that no step rendered hold the canvas's black fill and
            // were never packed: the whole page is packed again.
            if (side.packed != h)
                packToBits(side.topRow, side.byteStride, side.memory->data(), stride, w, h);
        }
        side.result.reset(new core::Page(std::move(side.memory), w, h, stride, format, dataInfo->ImgDPI,
                                         i == 0 ? core::Side::Front : core::Side::Back, dataInfo->Sheet));
    }
    return SheetResult::Made;
}

} // namespace savrin
