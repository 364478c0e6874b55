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

// Rows of a black-and-white page that wait for the automatic threshold, in
// the order they were rendered, a row of w bytes each, in blocks that are
// kept for the next sheet (as the bands of raw lines are).
class WaitingRows
{
public:
    explicit WaitingRows(std::vector<std::unique_ptr<detail::ReusableBuffer>>& blocks)
        : _blocks(blocks)
    {
    }

    void start(int w)
    {
        _rowBytes = size_t(std::max(1, w));
        _perBlock = std::max<size_t>(1, kBlockBytes / _rowBytes);
        _rows.clear();
    }
    // A place for the bytes of page row `row`.
    uchar* add(int row)
    {
        const size_t i = _rows.size();
        const size_t block = i / _perBlock;
        if (block == _blocks.size())
            _blocks.push_back(std::make_unique<detail::ReusableBuffer>());
        _rows.push_back(row);
        return _blocks[block]->get(_perBlock * _rowBytes) + (i % _perBlock) * _rowBytes;
    }
    size_t size() const { return _rows.size(); }
    int rowAt(size_t i) const { return _rows[i]; }
    const uchar* bytesAt(size_t i) const
    {
        return _blocks[i / _perBlock]->get(_perBlock * _rowBytes) + (i % _perBlock) * _rowBytes;
    }
    void clear() { _rows.clear(); }

private:
    static constexpr size_t kBlockBytes = size_t(1) << 20;
    std::vector<std::unique_ptr<detail::ReusableBuffer>>& _blocks;
    size_t _rowBytes = 1, _perBlock = 1;
    std::vector<int> _rows;
};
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
    // A black-and-white page is rendered a step's rows at a time into a band
    // of bytes, and thresholded from there into its page's bits while the
    // band is in cache; only rows that wait for an automatic threshold are
    // kept in bytes.
    static thread_local detail::ReusableBuffer bands[2];
    static thread_local std::vector<std::unique_ptr<detail::ReusableBuffer>> waitingBlocks[2];

    // Both sides are measured first, then rendered together, step by step
    // in the order of the raw lines they need.
    struct Side {
        Side(bool wanted, const char* name, core::PagePtr& result, WaitingRows waiting)
            : wanted(wanted)
            , name(name)
            , result(result)
            , waiting(std::move(waiting))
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
        uchar* band = nullptr; // black-and-white: the rows of one step
        std::unique_ptr<detail::TiltRender> render;
        detail::GreyCounter grey;
        int64_t counted = 0;
        // The automatic threshold's expected range, once the rows counted
        // allow one; the rows rendered from then on are reduced to it in
        // cache, and those left with nothing to decide are final at once.
        detail::ThresholdBand thresholdBand;
        int64_t nextCheck = 0;
        WaitingRows waiting;
        std::vector<uchar> inBits; // per row of a black-and-white page: its bits are written
        // Grey rows [r0, r1) at `rows` thresholded into the page's bits.
        void toBits(const uchar* rows, ptrdiff_t rowStep, int r0, int r1, int t)
        {
            detail::thresholdToBits(rows, rowStep, plan.outW, r1 - r0, t, memory->data() + bitStride * r0,
                                    bitStride);
            std::fill(inBits.begin() + r0, inBits.begin() + r1, uchar(1));
        }
    };
    Side sides[2] = {{scanSide == 0 || scanSide == 1, "front", out.front, WaitingRows(waitingBlocks[0])},
                     {scanSide == 0 || scanSide == 2, "back", out.back, WaitingRows(waitingBlocks[1])}};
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
        const int w = std::max(0, side.plan.outW), h = std::max(0, side.plan.outH);
        if (binarize) {
            const size_t bandBytes = size_t(side.byteStride) * detail::TiltRender::kStepRows;
            side.band = bands[i].get(bandBytes);
            std::memset(side.band, 0, bandBytes);
            side.inBits.assign(size_t(h), 0);
            side.waiting.start(w);
            side.render = detail::startRender(side.plan, *side.page, nullptr, side.byteStride);
        } else {
            // The padding after each row's pixels is zero.
            uchar* top = side.memory->data();
            const size_t rowBytes = size_t(w) * channel;
            if (size_t(side.byteStride) > rowBytes)
                for (int y = 0; y < h; ++y)
                    std::memset(top + side.byteStride * y + rowBytes, 0, size_t(side.byteStride) - rowBytes);
            side.render = detail::startRender(side.plan, *side.page, top, side.byteStride);
        }
        if (countRows)
            side.nextCheck = int64_t(side.plan.outW) * side.plan.outH / 8;
    }
    for (;;) {
        Side* next = nullptr;
        for (Side& side : sides)
            if (side.render && side.render->nextRow() != INT_MAX &&
                (!next || side.render->nextRow() < next->render->nextRow()))
                next = &side;
        if (!next)
            break;
        Side& side = *next;
        int r0 = 0, r1 = 0;
        if (!binarize) {
            side.render->step(r0, r1);
            continue;
        }
        side.render->stepInto(side.band, side.byteStride, r0, r1);
        if (r0 < 0 || r1 > side.plan.outH || r0 >= r1)
            continue;
        if (!countRows) {
            // A fixed threshold is applied while the rows are in cache.
            side.toBits(side.band, side.byteStride, r0, r1, threshold);
            continue;
        }
        const int w = side.plan.outW, n = r1 - r0;
        uchar kept[detail::TiltRender::kStepRows];
        bool reduced = false;
        if (side.thresholdBand.valid()) {
            // Counted and reduced in one pass.
            side.grey.addReduced(side.band, side.byteStride, w, n, side.thresholdBand, kept);
            reduced = true;
        } else {
            side.grey.add(side.band, side.byteStride, w, n);
        }
        side.counted += int64_t(n) * w;
        if (!side.thresholdBand.valid())
            side.thresholdBand = detail::provisionalBand(side.grey, side.counted,
                                                         int64_t(w) * side.plan.outH, side.nextCheck);
        if (side.thresholdBand.valid() && !reduced) {
            detail::reduceToBand(side.band, side.byteStride, w, n, side.thresholdBand, kept);
            reduced = true;
        }
        for (int r = r0; r < r1; ++r) {
            const uchar* row = side.band + side.byteStride * (r - r0);
            if (reduced && !kept[r - r0])
                side.toBits(row, side.byteStride, r, r + 1, 128); // 0 and 255 only
            else
                std::memcpy(side.waiting.add(r), row, size_t(w));
        }
    }
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        if (!side.render)
            continue;
        corelog::writef("%s imageTiltCorrection complete", side.name);
        if (countRows) {
            // Rows that no step rendered hold the canvas's black fill.
            side.grey.addValue(0, int64_t(side.plan.outW) * side.plan.outH - side.counted);
            int64_t histogram[256] = {};
            side.grey.takeInto(histogram);
            const int t = detail::otsuThreshold(histogram);
            if (side.thresholdBand.valid() && !side.thresholdBand.holds(t)) {
                // The page's threshold fell outside the range the rows were
                // reduced to: the side is rendered again.
                side.waiting.clear();
                side.render.reset();
                side.page.reset();
                side.page = std::make_unique<detail::RawSideRows>(dataInfo->Data, layout, i, rings[i]);
                side.render = detail::startRender(side.plan, *side.page, nullptr, side.byteStride);
                while (side.render->nextRow() != INT_MAX) {
                    int r0 = 0, r1 = 0;
                    side.render->stepInto(side.band, side.byteStride, r0, r1);
                    if (r0 >= 0 && r1 <= side.plan.outH && r0 < r1)
                        side.toBits(side.band, side.byteStride, r0, r1, t);
                }
            }
            // The rows rendered last first, while some of them are in cache.
            for (size_t k = side.waiting.size(); k-- > 0;) {
                const int r = side.waiting.rowAt(k);
                side.toBits(side.waiting.bytesAt(k), 0, r, r + 1, t);
            }
            side.waiting.clear();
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
            // Rows that no step rendered are the canvas's black.
            for (int y = 0; y < h; ++y)
                if (!side.inBits[size_t(y)])
                    std::memset(side.memory->data() + stride * y, 0, size_t(stride));
        }
        side.result.reset(new core::Page(std::move(side.memory), w, h, stride, format, dataInfo->ImgDPI,
                                         i == 0 ? core::Side::Front : core::Side::Back, dataInfo->Sheet));
    }
    return SheetResult::Made;
}

} // namespace savrin
