// What the page rules cost per page, on the simulator's A4 chart at 300 dpi
// in grey: the blank-page measure, orientation detection, barcode reading
// and a half turn. Each reports pages per second and its time relative to a
// memcpy of the page's bytes in the same run (x_memcpy). The rules run on
// the program's own thread while the scanner feeds: at 300 dpi grey the
// wire delivers about four pages a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "barcodereader.h"
#include "blankpage.h"
#include "documentpage.h"
#include "pageorientation.h"
#include "scannersim.h"

using namespace savrin;

namespace {

const DocumentPage& chart()
{
    static const DocumentPage page = [] {
        const scansim::Image img = scansim::renderSheetSide(scansim::a4(), scansim::Side::Front, 300, false);
        DocumentPage p;
        DocumentPage::fromPixels(img.pixels, img.width, img.height, 300, PageKind::Grey, p);
        return p;
    }();
    return page;
}

double memcpySeconds(size_t bytes)
{
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 20;
}

template <typename Step> void run(benchmark::State& state, Step step)
{
    const DocumentPage& page = chart();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        step(page);
    const double perPage = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                           std::max<int64_t>(1, state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.pixels().size()));
    state.counters["pages_per_s"] = 1.0 / perPage;
    state.counters["x_memcpy"] = perPage / memcpySeconds(page.pixels().size());
}

void BM_BlankMeasure(benchmark::State& s)
{
    run(s, [](const DocumentPage& p) { benchmark::DoNotOptimize(measurePageContent(p).marks); });
}
void BM_BlankMeasureOfAnEmptyPage(benchmark::State& s)
{
    static const DocumentPage empty = [] {
        DocumentPage p;
        DocumentPage::fromPixels(std::vector<uint8_t>(2480u * 3508u, 236), 2480, 3508, 300, PageKind::Grey, p);
        return p;
    }();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : s)
        benchmark::DoNotOptimize(measurePageContent(empty).marks);
    s.counters["pages_per_s"] =
        s.iterations() / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
void BM_Orientation(benchmark::State& s)
{
    OrientationDetector detector;
    if (!detector.init()) {
        s.SkipWithError("orientation data not installed");
        return;
    }
    run(s, [&](const DocumentPage& p) {
        PageOrientation found;
        detector.detect(p, found);
        benchmark::DoNotOptimize(found.confidence);
    });
}
void BM_Barcode(benchmark::State& s)
{
    run(s, [](const DocumentPage& p) {
        QString text;
        benchmark::DoNotOptimize(readPageBarcode(p, text));
    });
}
void BM_HalfTurn(benchmark::State& s)
{
    run(s, [](const DocumentPage& p) { benchmark::DoNotOptimize(turnPage(p, 180).pixels().data()); });
}

} // namespace

BENCHMARK(BM_BlankMeasure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlankMeasureOfAnEmptyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Orientation)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Barcode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HalfTurn)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
