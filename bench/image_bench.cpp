// Cost of each image step and of a whole sheet (both sides) on A4 sheets
// tilted by 2 degrees, at 200, 300 and 600 dpi, grey and colour. Every
// benchmark reports its bytes per second and its time relative to a plain
// memcpy of the same bytes measured in the same run (x_memcpy); the whole
// sheet also reports sheets per second and the heap peak of one sheet.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "sheet_pipeline.h"
#include "synthetic.h"
#ifdef IMAGE_BENCH_WITH_SIM
#include "scannersim.h"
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

// Best time of a plain copy of `bytes` into an already touched buffer.
double memcpySeconds(size_t bytes)
{
    static std::map<size_t, double> cache;
    auto it = cache.find(bytes);
    if (it != cache.end())
        return it->second;
    std::vector<uchar> src(bytes, 1), dst(bytes, 2);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return cache[bytes] = best;
}

// Runs `body` in the benchmark loop and reports bytes per second and the
// ratio to memcpy of the same bytes.
template <typename Body> void measure(benchmark::State& state, size_t bytes, Body body)
{
    const double copy = memcpySeconds(bytes);
    const auto t0 = Clock::now();
    for (auto _ : state)
        body();
    const double perIteration =
        std::chrono::duration<double>(Clock::now() - t0).count() / double(std::max<int64_t>(1, state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["x_memcpy"] = perIteration / copy;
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

void BM_WholeSheet(benchmark::State& state)
{
    BenchSheet& s = sheet(int(state.range(0)), state.range(1) != 0);
    measure(state, size_t(s.info->DataLen), [&] {
        SheetBmps out;
        processSheet(steps(), s.info.get(), out);
        benchmark::DoNotOptimize(out.front);
    });
    state.SetItemsProcessed(state.iterations());
    // Heap held while one sheet is processed, its raw data included (the
    // worker keeps the raw sheet until both sides are delivered).
    const long long before = g_liveBytes.load();
    g_peakBytes.store(before);
    {
        SheetBmps out;
        processSheet(steps(), s.info.get(), out);
    }
    state.counters["peak_MB"] = double(g_peakBytes.load() - before + s.info->DataLen) / 1e6;
}

void resolutions(benchmark::internal::Benchmark* b)
{
    for (int dpi : {200, 300, 600})
        for (int colour : {0, 1})
            b->Args({dpi, colour});
    b->ArgNames({"dpi", "colour"})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_Split)->Apply(resolutions);
BENCHMARK(BM_TiltCorrection)->Apply(resolutions);
BENCHMARK(BM_Binarization)->Arg(200)->Arg(300)->Arg(600)->ArgName("dpi")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DibFile)->Apply(resolutions);
BENCHMARK(BM_WholeSheet)->Apply(resolutions);

BENCHMARK_MAIN();
