// What a page costs to become a document page, on the simulator's A4 chart
// at 300 dpi: JPEG (quality 85) for grey and colour, Group 4 for
// black-and-white, Deflate for lossless, the layered PDF form (mixed raster
// content, the split and its encoding), and one searchable PDF page
// (encoding and recognition, chi_sim+eng). Each reports pages per second and
// its time relative to a memcpy of the page's bytes in the same run
// (x_memcpy): the scanner delivers a page every fraction of a second, and a
// page must be encoded before the next one arrives, on a core of its own.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "documentwriter.h"
#include "pagecodecs.h"
#include "pdfwriter.h"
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

} // namespace

BENCHMARK(BM_JpegGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Group4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayeredGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayeredColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchablePdfPage)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
