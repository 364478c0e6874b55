// What a page costs to become a document page, on the simulator's A4 chart
// at 300 dpi: JPEG (quality 85) for grey and colour, Group 4 for
// black-and-white, Deflate for lossless, the layered PDF form (mixed raster
// content, the split and its encoding), and one searchable PDF page
// (encoding and recognition, chi_sim+eng). Each reports pages per second and
// its time relative to a memcpy of the page's bytes in the same run
// (x_memcpy): the scanner delivers a page every fraction of a second, and a
// page must be encoded before the next one arrives, on a core of its own.
// BM_RecognisePage reads the chart page with one engine as one band and as
// the bands a document cuts it into (words found, CPU time per page).
// BM_SearchableDocument puts eight pages through a multi-page searchable PDF
// with 1, 2, 4 and 8 workers (engines taken from the pool after the first
// run): pages per second in wall time, and the process's CPU time per page,
// which stays flat while each engine runs on its worker's thread alone.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "documentwriter.h"
#include "pagecodecs.h"
#include "pdfwriter.h"
#include "recognizer.h"
#include "scannersim.h"

using namespace savrin;

namespace {

const DocumentPage& chart(PageKind kind)
{
    static std::map<PageKind, DocumentPage> pages;
    auto it = pages.find(kind);
    if (it == pages.end()) {
        const scansim::Image img =
            scansim::renderSheetSide(scansim::a4(), scansim::Side::Front, 300, kind == PageKind::Colour);
        DocumentPage page;
        DocumentPage::fromPixels(img.pixels, img.width, img.height, 300, kind, page);
        it = pages.emplace(kind, std::move(page)).first;
    }
    return it->second;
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

template <typename Encode> void run(benchmark::State& state, PageKind kind, Encode encode)
{
    const DocumentPage& page = chart(kind);
    std::vector<uint8_t> out;
    QString error;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!encode(page, out, &error))
            state.SkipWithError(error.toStdString().c_str());
        benchmark::DoNotOptimize(out.data());
    }
    const double perPage = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                           std::max<int64_t>(1, state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.pixels().size()));
    state.counters["pages_per_s"] = 1.0 / perPage;
    state.counters["x_memcpy"] = perPage / memcpySeconds(page.pixels().size());
    if (!out.empty())
        state.counters["bytes_out"] = static_cast<double>(out.size());
}

void BM_JpegGrey(benchmark::State& s)
{
    run(s, PageKind::Grey,
        [](const DocumentPage& p, std::vector<uint8_t>& o, QString* e) { return encodeJpeg(p, 85, o, e); });
}
void BM_JpegColour(benchmark::State& s)
{
    run(s, PageKind::Colour,
        [](const DocumentPage& p, std::vector<uint8_t>& o, QString* e) { return encodeJpeg(p, 85, o, e); });
}
void BM_Group4(benchmark::State& s)
{
    run(s, PageKind::BlackWhite,
        [](const DocumentPage& p, std::vector<uint8_t>& o, QString* e) { return encodeGroup4(p, o, e); });
}
void BM_DeflateGrey(benchmark::State& s)
{
    run(s, PageKind::Grey,
        [](const DocumentPage& p, std::vector<uint8_t>& o, QString* e) { return deflateRowsUp(p, o, e); });
}
// A page in its layered PDF form (mixed raster content), chosen and encoded.
void layered(benchmark::State& s, PageKind kind)
{
    WriteOptions opts;
    opts.compression = PageCompression::Mrc;
    run(s, kind, [&](const DocumentPage& p, std::vector<uint8_t>& o, QString* e) {
        PdfImage image;
        const bool ok = makePdfImage(p, opts, image, e);
        o = image.data;
        for (const PdfImage::Stencil& st : image.stencils)
            o.insert(o.end(), st.code.begin(), st.code.end());
        return ok;
    });
}
void BM_LayeredGrey(benchmark::State& s)
{
    layered(s, PageKind::Grey);
}
void BM_LayeredColour(benchmark::State& s)
{
    layered(s, PageKind::Colour);
}
void BM_SearchablePdfPage(benchmark::State& s)
{
    QTemporaryDir dir;
    WriteOptions opts;
    opts.ocrLanguages = "chi_sim+eng";
    opts.overwrite = true;
    run(s, PageKind::Grey, [&](const DocumentPage& p, std::vector<uint8_t>&, QString* e) {
        return writePageFile(dir.filePath("page.pdf"), DocumentFormat::Pdf, p, opts, e);
    });
}

void BM_RecognisePage(benchmark::State& s)
{
    const RecognitionImage image(chart(PageKind::Grey));
    const std::vector<TextBand> bands =
        s.range(0) == 1 ? std::vector<TextBand>{{0, image.height()}} : image.bands(static_cast<int>(s.range(0)));
    RecognizerLease engine;
    QString error;
    if (!engine.take("chi_sim+eng", &error)) {
        s.SkipWithError(error.toStdString().c_str());
        return;
    }
    size_t words = 0;
    for (auto _ : s) {
        words = 0;
        for (const TextBand& band : bands) {
            std::vector<RecognizedWord> found;
            if (!engine->recognize(image, band, found, nullptr, &error))
                s.SkipWithError(error.toStdString().c_str());
            words += found.size();
        }
    }
    s.counters["bands"] = static_cast<double>(bands.size());
    s.counters["words"] = static_cast<double>(words);
}

double processCpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_SearchableDocument(benchmark::State& s)
{
    constexpr int pages = 8;
    const DocumentPage& page = chart(PageKind::Grey);
    QTemporaryDir dir;
    WriteOptions opts;
    opts.ocrLanguages = "chi_sim+eng";
    opts.overwrite = true;
    opts.threads = static_cast<int>(s.range(0));
    double wall = 0, cpu = 0;
    for (auto _ : s) {
        const double cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        MultiPageDocument doc;
        QString error;
        bool ok = doc.open(dir.filePath("doc.pdf"), DocumentFormat::Pdf, opts, &error);
        for (int i = 0; ok && i < pages; ++i)
            ok = doc.addPage(page);
        if (!ok || !doc.finish(&error))
            s.SkipWithError(error.toStdString().c_str());
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += processCpuSeconds() - cpu0;
    }
    const double n = static_cast<double>(pages * std::max<int64_t>(1, s.iterations()));
    s.counters["pages_per_s"] = n / wall;
    s.counters["cpu_s_per_page"] = cpu / n;
}

} // namespace

BENCHMARK(BM_JpegGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Group4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayeredGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayeredColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchablePdfPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecognisePage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchableDocument)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

BENCHMARK_MAIN();
