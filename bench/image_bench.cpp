// Cost of each image step and of a whole sheet (both sides) on A4 sheets
// tilted by 2 degrees, at 200, 300 and 600 dpi, grey and colour. Every
// benchmark reports its bytes per second and its time relative to a plain
// memcpy of the same bytes measured in the same run (x_memcpy); the whole
// sheet also reports sheets per second and the heap peak of one sheet.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "dibfile.h"
#include "imgsource.h"
#include "sheet_pipeline.h"
#include "synthetic.h"
#ifdef IMAGE_BENCH_WITH_SIM
#include "scannersim.h"
#endif
#ifdef IMAGE_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

// ------------------------------------------------------------ heap counting

namespace {

std::atomic<long long> g_liveBytes{0};
std::atomic<long long> g_peakBytes{0};
constexpr size_t kHeader = 16; // keeps malloc's 16-byte alignment

void* countedAlloc(size_t n, bool nothrow)
{
    void* block = std::malloc(n + kHeader);
    if (!block) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    *static_cast<size_t*>(block) = n;
    const long long live = g_liveBytes.fetch_add((long long)n) + (long long)n;
    long long peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void countedFree(void* p)
{
    if (!p)
        return;
    char* block = static_cast<char*>(p) - kHeader;
    g_liveBytes.fetch_sub((long long)*reinterpret_cast<size_t*>(block));
    std::free(block);
}

} // namespace

void* operator new(size_t n)
{
    return countedAlloc(n, false);
}
void* operator new[](size_t n)
{
    return countedAlloc(n, false);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    return countedAlloc(n, true);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return countedAlloc(n, true);
}
void operator delete(void* p) noexcept
{
    countedFree(p);
}
void operator delete[](void* p) noexcept
{
    countedFree(p);
}
void operator delete(void* p, size_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, size_t) noexcept
{
    countedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    countedFree(p);
}

// ------------------------------------------------------------ sheets

namespace {

using namespace savrin;
using Access = ImgProcessTestAccess;
using Clock = std::chrono::steady_clock;

// A page as the library made it (its own buffer, allocated the library's way).
struct Page {
    std::unique_ptr<uchar[]> pixels;
    size_t bytes = 0;
    int w = 0, h = 0;
};

struct BenchSheet {
    std::unique_ptr<ImgProcess::DataInfo> info;
    Page front;     // split front page
    Page corrected; // front page after tilt correction
};

std::vector<uchar> encodeA4(int dpi, bool colour)
{
#ifdef IMAGE_BENCH_WITH_SIM
    scansim::Sheet sheet = scansim::a4();
    sheet.tiltDeg = 2.0;
    return scansim::encodeSheet(sheet, dpi, colour);
#else
    const int w = int(dpi * 8.64f * 2) / 2;
    const double sw = 210.0 / 25.4 * dpi, sh = 297.0 / 25.4 * dpi;
    const int h = int(sh * 1.08);
    const int channels = colour ? 3 : 1;
    const synthetic::SheetPlacement place{sw, sh, w / 2.0, h / 2.0, 2.0};
    const synthetic::Page front = synthetic::tiltedSheet(w, h, channels, place, 1);
    const synthetic::Page back = synthetic::tiltedSheet(w, h, channels, place, 2);
    return synthetic::encode(front, back, dpi);
#endif
}

ImageSteps& steps()
{
    static ImageSteps s;
    return s;
}

BenchSheet& sheet(int dpi, bool colour)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<BenchSheet>> cache;
    auto& slot = cache[{dpi, colour}];
    if (slot)
        return *slot;
    slot = std::make_unique<BenchSheet>();
    slot->info = makeSheet(encodeA4(dpi, colour), dpi, colour ? 3 : 1);
    const int c = colour ? 3 : 1;
    uchar *f = nullptr, *b = nullptr;
    int wf, hf, wb, hb;
    Access::split(steps().proc, slot->info.get(), f, wf, hf, b, wb, hb);
    slot->front.pixels.reset(f);
    slot->front.bytes = size_t(wf) * hf * c;
    slot->front.w = wf;
    slot->front.h = hf;
    int w = wf, h = hf;
    uchar* t = Access::tiltCorrection(steps().proc, f, w, h, c);
    if (t == f) {
        t = new uchar[slot->front.bytes];
        std::memcpy(t, f, slot->front.bytes);
    }
    slot->corrected.pixels.reset(t);
    slot->corrected.bytes = size_t(w) * h * c;
    slot->corrected.w = w;
    slot->corrected.h = h;
    delete[] b;
    return *slot;
}

// CPU time of the calling thread: the machine is shared, and time spent
// waiting for a core is not the work's.
double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Best time of a plain copy of `bytes` into an already touched buffer,
// measured again for every benchmark so that it sees the same machine load.
double memcpySeconds(size_t bytes)
{
    std::vector<uchar> src(bytes, 1), dst(bytes, 2);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double t0 = threadSeconds();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        best = std::min(best, threadSeconds() - t0);
    }
    return best;
}

// Runs `body` in the benchmark loop and reports bytes per second and the
// ratio of its CPU time to memcpy of the same bytes.
template <typename Body> void measure(benchmark::State& state, size_t bytes, Body body)
{
    const double copy = memcpySeconds(bytes);
    const double t0 = threadSeconds();
    for (auto _ : state)
        body();
    const double perIteration = (threadSeconds() - t0) / double(std::max<int64_t>(1, state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["x_memcpy"] = perIteration / copy;
    state.counters["memcpy_ms"] = copy * 1e3;
}

void BM_Split(benchmark::State& state)
{
    BenchSheet& s = sheet(int(state.range(0)), state.range(1) != 0);
    measure(state, size_t(s.info->DataLen), [&] {
        uchar *f = nullptr, *b = nullptr;
        int wf, hf, wb, hb;
        Access::split(steps().proc, s.info.get(), f, wf, hf, b, wb, hb);
        benchmark::DoNotOptimize(f);
        delete[] f;
        delete[] b;
    });
}

void BM_TiltCorrection(benchmark::State& state)
{
    const int c = state.range(1) ? 3 : 1;
    BenchSheet& s = sheet(int(state.range(0)), c == 3);
    measure(state, s.front.bytes, [&] {
        int w = s.front.w, h = s.front.h;
        uchar* out = Access::tiltCorrection(steps().proc, s.front.pixels.get(), w, h, c);
        benchmark::DoNotOptimize(out);
        if (out != s.front.pixels.get())
            delete[] out;
    });
}

// Repeated on the same buffer: after the first pass the page is two-level,
// which costs the histogram and the output pass just the same.
void BM_Binarization(benchmark::State& state)
{
    BenchSheet& s = sheet(int(state.range(0)), false);
    std::vector<uchar> page(s.corrected.pixels.get(), s.corrected.pixels.get() + s.corrected.bytes);
    measure(state, page.size(), [&] {
        Access::binarize(steps().proc, page.data(), s.corrected.w, s.corrected.h, -1);
        benchmark::ClobberMemory();
    });
}

void BM_DibFile(benchmark::State& state)
{
    const int c = state.range(1) ? 3 : 1;
    BenchSheet& s = sheet(int(state.range(0)), c == 3);
    measure(state, s.corrected.bytes, [&] {
        int len = 0;
        uchar* bmp = DibFile::CreateDibFile(s.corrected.pixels.get(), s.corrected.w, s.corrected.h, c, len);
        benchmark::DoNotOptimize(bmp);
        delete[] bmp;
    });
}

// Heap held while one sheet is processed by a worker that has not processed
// one before (its reusable buffers are counted), the raw sheet included (the
// worker keeps it until both sides are delivered).
double sheetPeakMB(ImgProcess::DataInfo* info, int imageType)
{
    long long peak = 0;
    std::thread worker([&] {
        const long long before = g_liveBytes.load();
        g_peakBytes.store(before);
        {
            ImgProcess::SheetPages out;
            Access::processPages(steps().proc, info, 0, imageType, -1, out);
        }
        peak = g_peakBytes.load() - before;
    });
    worker.join();
    return double(peak + info->DataLen) / 1e6;
}

// Both sides: the worker's whole-sheet call (grey or colour scan), into
// pages of the core's pool, whose memory the next sheet reuses.
void BM_WholeSheet(benchmark::State& state)
{
    const bool colour = state.range(1) != 0;
    BenchSheet& s = sheet(int(state.range(0)), colour);
    size_t pageBytes = 0;
    measure(state, size_t(s.info->DataLen), [&] {
        ImgProcess::SheetPages out;
        Access::processPages(steps().proc, s.info.get(), 0, colour ? 2 : 1, -1, out);
        pageBytes = out.front->bytes() + out.back->bytes();
        benchmark::DoNotOptimize(out.front);
    });
    state.SetItemsProcessed(state.iterations());
    state.counters["peak_MB"] = sheetPeakMB(s.info.get(), colour ? 2 : 1);
    state.counters["raw_pages_MB"] = double(size_t(s.info->DataLen) + pageBytes) / 1e6;
}

// The same sheet's pages made into the BMP files of the Qt facade, as its
// delivery does for every sheet: the edge's own cost.
void BM_SheetToBmp(benchmark::State& state)
{
    const bool colour = state.range(1) != 0;
    BenchSheet& s = sheet(int(state.range(0)), colour);
    ImgProcess::SheetPages pages;
    Access::processPages(steps().proc, s.info.get(), 0, colour ? 2 : 1, -1, pages);
    measure(state, size_t(s.info->DataLen), [&] {
        int frontLen = 0, backLen = 0;
        uchar* f = core::newBmpFile(*pages.front, frontLen);
        uchar* b = core::newBmpFile(*pages.back, backLen);
        benchmark::DoNotOptimize(f);
        delete[] f;
        delete[] b;
    });
    state.SetItemsProcessed(state.iterations());
}

// Both sides' measuring only (detection image, edges, the sheet's box on
// the canvas), straight from the raw sheet as the whole-sheet call does it.
void BM_PlanTilt(benchmark::State& state)
{
    const bool colour = state.range(1) != 0;
    BenchSheet& s = sheet(int(state.range(0)), colour);
    const DeviceConfig& cfg = steps().cfg;
    detail::SheetLayout layout;
    std::string why;
    if (!detail::computeLayout(s.info->Data, s.info->DataLen, s.info->ImgDPI, s.info->ImgChannel,
                               cfg.Dev_ImageDataPixelPerInch, layout, why)) {
        state.SkipWithError("sheet does not fit its layout");
        return;
    }
    detail::ReusableBuffer rings[2];
    detail::RawSideRows front(s.info->Data, layout, 0, rings[0]), back(s.info->Data, layout, 1, rings[1]);
    detail::TiltPlan plans[2];
    measure(state, size_t(s.info->DataLen), [&] {
        detail::planTilt(front, cfg.Image_OuterContourThreshold, cfg.Dev_ImageDataPixelPerInch, plans[0]);
        detail::planTilt(back, cfg.Image_OuterContourThreshold, cfg.Dev_ImageDataPixelPerInch, plans[1]);
        benchmark::DoNotOptimize(plans[0].outW + plans[1].outW);
    });
}

// Both sides of a black-and-white scan (grey sheet), automatic threshold
// (auto:1) or the default fixed one, 128 (auto:0).
void BM_BlackWhiteSheet(benchmark::State& state)
{
    BenchSheet& s = sheet(int(state.range(0)), false);
    const int threshold = state.range(1) ? -1 : 128;
    size_t pageBytes = 0;
    measure(state, size_t(s.info->DataLen), [&] {
        ImgProcess::SheetPages out;
        Access::processPages(steps().proc, s.info.get(), 0, 0, threshold, out);
        benchmark::DoNotOptimize(out.front);
        pageBytes = out.front->bytes() + out.back->bytes();
    });
    state.SetItemsProcessed(state.iterations());
    state.counters["peak_MB"] = sheetPeakMB(s.info.get(), 0);
    state.counters["raw_pages_MB"] = double(size_t(s.info->DataLen) + pageBytes) / 1e6;
}

// Black-and-white with the automatic threshold against grey, the same sheet
// at the same dpi, run in pairs one right after the other (in turns first):
// on a shared machine whose speed drifts within seconds, the ratio of each
// pair is much steadier than the ratio of separate runs. Reports the median
// pair ratio and the median times.
void BM_BlackWhiteOverGreySheet(benchmark::State& state)
{
    BenchSheet& s = sheet(int(state.range(0)), false);
    std::vector<double> grey, bw, ratio;
    bool bwFirst = false;
    for (auto _ : state) {
        double greyTime = 0, bwTime = 0;
        for (const bool isBw : {bwFirst, !bwFirst}) {
            const double t0 = threadSeconds();
            ImgProcess::SheetPages out;
            Access::processPages(steps().proc, s.info.get(), 0, isBw ? 0 : 1, -1, out);
            benchmark::DoNotOptimize(out.front);
            (isBw ? bwTime : greyTime) = threadSeconds() - t0;
        }
        bwFirst = !bwFirst;
        grey.push_back(greyTime);
        bw.push_back(bwTime);
        ratio.push_back(bwTime / greyTime);
    }
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["grey_ms"] = median(grey) * 1e3;
    state.counters["bw_ms"] = median(bw) * 1e3;
    state.counters["bw_over_grey"] = median(ratio);
}

#ifdef IMAGE_BENCH_WITH_OPENCV
// The same work built from OpenCV, one thread: the raw line's 16-byte
// halves gathered into a YVYU (or grey) page, cvtColor to RGB, the sheet
// measured on a nearest-neighbour copy 864 pixels wide (threshold, outer
// contour, minimum-area rectangle), warpAffine with nearest sampling onto
// the square of the box's diagonal, the sheet's bounding box on that canvas,
// Otsu's threshold for black-and-white, imencode to BMP. Its output size is
// checked against ours.
// blackWhite: 0 no, 1 Otsu, 2 fixed at 128 (OpenCV's 127: above it white).
size_t openCvSide(const ImgProcess::DataInfo& info, const std::vector<int>& offsets, int side, int blackWhite)
{
    const bool colour = info.ImgChannel == 3;
    const int lineLen = colour ? int(info.ImgDPI * 8.64f * 2) * 2 : int(info.ImgDPI * 8.64f * 2);
    const int h = info.DataLen / lineLen;
    const int w = int(info.ImgDPI * 8.64f * 2) / 2;
    cv::Mat raw(h, colour ? w : w, colour ? CV_8UC2 : CV_8UC1);
    const int sideOffset = side == 0 ? 16 : 0;
    for (int y = 0; y < h; ++y) {
        const uchar* line = info.Data + size_t(y) * lineLen;
        uchar* row = raw.ptr<uchar>(y);
        for (size_t i = 0; i < offsets.size(); ++i)
            std::memcpy(row + 16 * i, line + offsets[i] + sideOffset, 16);
    }
    cv::Mat page, grey;
    if (colour) {
        cv::cvtColor(raw, page, cv::COLOR_YUV2RGB_YVYU);
        cv::cvtColor(page, grey, cv::COLOR_RGB2GRAY);
    } else {
        page = raw;
        grey = raw;
    }
    const double scale = 864.0 / w;
    cv::Mat small, mask;
    cv::resize(grey, small, cv::Size(864, int(h * scale)), 0, 0, cv::INTER_NEAREST);
    cv::threshold(small, mask, 50, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    size_t best = 0;
    for (size_t i = 1; i < contours.size(); ++i)
        if (cv::contourArea(contours[i]) > cv::contourArea(contours[best]))
            best = i;
    const cv::RotatedRect r = cv::minAreaRect(contours[best]);
    double angle = r.angle > 45 ? r.angle - 90 : r.angle;
    const cv::Rect box = cv::boundingRect(contours[best]);
    const cv::Rect full(int(box.x / scale), int(box.y / scale), int(box.width / scale), int(box.height / scale));
    const int diag = int(std::sqrt(double(full.width) * full.width + double(full.height) * full.height));
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(full.x + full.width / 2.0f, full.y + full.height / 2.0f), angle, 1.0);
    m.at<double>(0, 2) += diag / 2.0 - (full.x + full.width / 2.0);
    m.at<double>(1, 2) += diag / 2.0 - (full.y + full.height / 2.0);
    cv::Mat canvas, canvasGrey, canvasMask;
    cv::warpAffine(page, canvas, m, cv::Size(diag, diag), cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    if (colour)
        cv::cvtColor(canvas, canvasGrey, cv::COLOR_RGB2GRAY);
    else
        canvasGrey = canvas;
    cv::threshold(canvasGrey, canvasMask, 50, 255, cv::THRESH_BINARY);
    cv::Mat cropped = canvas(cv::boundingRect(canvasMask));
    if (blackWhite) {
        cv::Mat bw;
        if (blackWhite == 1)
            cv::threshold(cropped, bw, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        else
            cv::threshold(cropped, bw, 127, 255, cv::THRESH_BINARY);
        cropped = bw;
    }
    std::vector<uchar> bmp;
    cv::imencode(".bmp", cropped, bmp);
    return bmp.size();
}

void openCvSheet(benchmark::State& state, bool colour, int blackWhite)
{
    cv::setNumThreads(1);
    BenchSheet& s = sheet(int(state.range(0)), colour);
    std::vector<int> offsets;
    {
        const int lineLen = colour ? int(s.info->ImgDPI * 8.64f * 2) * 2 : int(s.info->ImgDPI * 8.64f * 2);
        const int bursts = lineLen / 32, perSegment = bursts / 3;
        for (int i = 0; i < bursts; ++i)
            offsets.push_back(32 * (3 * (perSegment - 1 - i % perSegment) + (2 - i / perSegment)));
    }
    size_t bytes = 0;
    measure(state, size_t(s.info->DataLen), [&] {
        bytes = openCvSide(*s.info, offsets, 0, blackWhite) + openCvSide(*s.info, offsets, 1, blackWhite);
    });
    SheetBmps ours;
    processWholeSheet(steps(), s.info.get(), ours, 0, blackWhite ? 0 : (colour ? 2 : 1), blackWhite == 2 ? 128 : -1);
    const double ourBytes = double(ours.frontLen) + ours.backLen;
    state.counters["size_vs_ours"] = double(bytes) / ourBytes;
    // Both build the same two pages: the sizes agree within the few rows and
    // columns by which the two ways of finding the sheet differ.
    if (std::fabs(double(bytes) / ourBytes - 1.0) > 0.03)
        state.SkipWithError("OpenCV output size differs from ours by more than 3 %");
    state.SetItemsProcessed(state.iterations());
}

void BM_OpenCVSheet(benchmark::State& state)
{
    openCvSheet(state, state.range(1) != 0, 0);
}

void BM_OpenCVBlackWhiteSheet(benchmark::State& state)
{
    openCvSheet(state, false, state.range(1) ? 1 : 2);
}
#endif

// With --benchmark_repetitions, the fastest repetition too: on a shared
// machine the least disturbed run is the closest to the cost of the work.
double fastest(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

void resolutions(benchmark::internal::Benchmark* b)
{
    for (int dpi : {200, 300, 600})
        for (int colour : {0, 1})
            b->Args({dpi, colour});
    b->ArgNames({"dpi", "colour"})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
}

void blackWhite(benchmark::internal::Benchmark* b)
{
    for (int dpi : {200, 300, 600})
        for (int automatic : {1, 0})
            b->Args({dpi, automatic});
    b->ArgNames({"dpi", "auto"})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
}

} // namespace

BENCHMARK(BM_Split)->Apply(resolutions);
BENCHMARK(BM_TiltCorrection)->Apply(resolutions);
BENCHMARK(BM_Binarization)->Arg(200)->Arg(300)->Arg(600)->ArgName("dpi")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DibFile)->Apply(resolutions);
BENCHMARK(BM_WholeSheet)->Apply(resolutions);
BENCHMARK(BM_SheetToBmp)->Apply(resolutions);
BENCHMARK(BM_PlanTilt)->Apply(resolutions);
BENCHMARK(BM_BlackWhiteSheet)->Apply(blackWhite);
BENCHMARK(BM_BlackWhiteOverGreySheet)->Arg(200)->Arg(300)->Arg(600)->ArgName("dpi")->Unit(benchmark::kMillisecond);
#ifdef IMAGE_BENCH_WITH_OPENCV
BENCHMARK(BM_OpenCVSheet)->Apply(resolutions);
BENCHMARK(BM_OpenCVBlackWhiteSheet)->Apply(blackWhite);
#endif

BENCHMARK_MAIN();
