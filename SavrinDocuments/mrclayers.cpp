#include "mrclayers.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace savrin {

namespace {

// Beyond this share of the page in pictures, one image beats the split.
constexpr double maxPictureShare = 0.5;
// The split is for marks on paper: at least this share of the page must be
// the paper's grey (within a few levels of its grain).
constexpr double minPaperShare = 0.3;
constexpr int paperSpread = 12;
// Edge tones are kept as ink where the grey around them spans this much.
constexpr int edgeRange = 40;
// A pixel this colourful (largest minus smallest of R, G, B) is a coloured
// mark, kept with its colour in the background.
constexpr int colourfulChroma = 48;
// Mid-tones this smooth (largest step to the right or down neighbour) are
// the inside of a picture, not the blurred edge of a stroke.
constexpr int smoothStep = 10;
// A tile with more than this share of smooth mid-tones or coloured pixels
// is picture.
constexpr double pictureTileShare = 0.12;

struct Planes {
    int width = 0, height = 0;
    std::vector<uint8_t> luma;
    std::vector<uint8_t> colourful; // 1 where the pixel is a coloured mark
};

Planes planesOf(const DocumentPage& page)
{
    Planes p;
    p.width = page.width();
    p.height = page.height();
    const size_t n = static_cast<size_t>(p.width) * p.height;
    if (page.channels() == 1) {
        p.luma = page.pixels();
        p.colourful.assign(n, 0);
        return p;
    }
    p.luma.resize(n);
    p.colourful.resize(n);
    const uint8_t* s = page.pixels().data();
    for (size_t i = 0; i < n; ++i, s += 3) {
        p.luma[i] = static_cast<uint8_t>((s[0] * 299 + s[1] * 587 + s[2] * 114 + 500) / 1000);
        const int hi = std::max({s[0], s[1], s[2]}), lo = std::min({s[0], s[1], s[2]});
        p.colourful[i] = hi - lo >= colourfulChroma;
    }
    return p;
}

struct TileGrid : PictureTiles {
    bool at(int x, int y) const { return picture[static_cast<size_t>(y / size) * columns + x / size] != 0; }
};

// Tiles of about 2 mm that hold pictures: many smooth mid-tones or coloured
// pixels. Grown by one tile so that a picture's rim stays with it.
TileGrid pictureTiles(const Planes& p, int dpi, int midLow, int paper)
{
    TileGrid g;
    g.size = std::max(8, dpi / 12);
    g.columns = (p.width + g.size - 1) / g.size;
    g.rows = (p.height + g.size - 1) / g.size;
    std::vector<int> evidence(static_cast<size_t>(g.columns) * g.rows, 0);
    const int midHigh = paper - 40;
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = p.luma.data() + static_cast<size_t>(y) * p.width;
        const uint8_t* below = y + 1 < p.height ? row + p.width : row;
        const uint8_t* colourful = p.colourful.data() + static_cast<size_t>(y) * p.width;
        int* tileRow = evidence.data() + static_cast<size_t>(y / g.size) * g.columns;
        for (int x = 0; x < p.width; ++x) {
            const int v = row[x];
            bool picture = colourful[x] != 0;
            if (!picture && v >= midLow && v < midHigh) {
                const int right = x + 1 < p.width ? row[x + 1] : v;
                picture = std::abs(v - right) < smoothStep && std::abs(v - below[x]) < smoothStep;
            }
            tileRow[x / g.size] += picture;
        }
    }
    std::vector<uint8_t> seed(evidence.size(), 0);
    for (int ty = 0; ty < g.rows; ++ty)
        for (int tx = 0; tx < g.columns; ++tx) {
            const int w = std::min(g.size, p.width - tx * g.size), h = std::min(g.size, p.height - ty * g.size);
            const size_t i = static_cast<size_t>(ty) * g.columns + tx;
            seed[i] = evidence[i] > pictureTileShare * w * h;
        }
    g.picture.assign(seed.size(), 0);
    for (int ty = 0; ty < g.rows; ++ty)
        for (int tx = 0; tx < g.columns; ++tx) {
            bool any = false;
            for (int dy = -1; dy <= 1 && !any; ++dy)
                for (int dx = -1; dx <= 1 && !any; ++dx) {
                    const int x = tx + dx, y = ty + dy;
                    any =
                        x >= 0 && y >= 0 && x < g.columns && y < g.rows && seed[static_cast<size_t>(y) * g.columns + x];
                }
            g.picture[static_cast<size_t>(ty) * g.columns + tx] = any;
        }
    return g;
}

double paperShareOf(const std::vector<uint8_t>& luma, int paper)
{
    size_t n = 0;
    for (uint8_t v : luma)
        n += std::abs(int(v) - paper) <= paperSpread;
    return luma.empty() ? 0 : double(n) / luma.size();
}

double pictureShareOf(const TileGrid& g)
{
    size_t n = 0;
    for (uint8_t t : g.picture)
        n += t;
    return g.picture.empty() ? 0 : double(n) / g.picture.size();
}

// The largest minus the smallest grey of a pixel's 3 × 3 neighbourhood.
int rangeAround(const Planes& p, int x, int y)
{
    int lo = 255, hi = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const int yy = std::min(p.height - 1, std::max(0, y + dy));
        const uint8_t* row = p.luma.data() + static_cast<size_t>(yy) * p.width;
        for (int dx = -1; dx <= 1; ++dx) {
            const int v = row[std::min(p.width - 1, std::max(0, x + dx))];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return hi - lo;
}

// The grey of each pixel that may be ink, 255 for the others: greys below
// `limit`, from `steepFrom` on (the light tones of blurred edges) only
// where the grey falls steeply, so that a smooth grey shading stays in the
// background. Coloured pixels and pictures are background.
std::vector<uint8_t> inkGreys(const Planes& p, const TileGrid& tiles, int limit, int steepFrom)
{
    std::vector<uint8_t> grey(p.luma.size(), 255);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const size_t i = static_cast<size_t>(y) * p.width + x;
            const int v = p.luma[i];
            if (v >= limit || p.colourful[i] || tiles.at(x, y) || (v >= steepFrom && rangeAround(p, x, y) < edgeRange))
                continue;
            grey[i] = static_cast<uint8_t>(v);
        }
    return grey;
}

// The bounds of `tones` ink tones over the greys that may be ink (`hist`
// below `limit`), for the smallest error: each tone is painted in the
// median of its greys, and what lies above the last bound is painted as
// the paper. The darkest tone, the strokes' body, holds at least every
// grey below a third of the paper's, so that the text stays as dark as
// the scan. Segments of a grey scale found by dynamic programming; tones
// that would hold nothing are left out.
std::vector<int> toneBounds(const std::array<long long, 256>& hist, int tones, int limit, int paper)
{
    const int n = limit, bodyEnd = std::min(limit, paper / 3);
    // cost[a][b]: the error of one tone over the greys a .. b - 1.
    std::vector<std::vector<double>> cost(static_cast<size_t>(n + 1),
                                          std::vector<double>(static_cast<size_t>(n + 1), 0));
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b <= n; ++b) {
            long long total = 0;
            for (int v = a; v < b; ++v)
                total += hist[static_cast<size_t>(v)];
            long long seen = 0;
            int median = a;
            while (median < b - 1 && (seen += hist[static_cast<size_t>(median)]) * 2 < total)
                ++median;
            double c = 0;
            for (int v = a; v < b; ++v)
                c += double(hist[static_cast<size_t>(v)]) * std::abs(v - median);
            cost[static_cast<size_t>(a)][static_cast<size_t>(b)] = c;
        }
    // best[k][b]: the least error of at most k tones over the greys below b.
    const double none = 1e300;
    std::vector<std::vector<double>> best(static_cast<size_t>(tones + 1),
                                          std::vector<double>(static_cast<size_t>(n + 1), none));
    std::vector<std::vector<int>> from(best.size(), std::vector<int>(static_cast<size_t>(n + 1), -1));
    best[0][0] = 0;
    for (int k = 1; k <= tones; ++k)
        for (int b = 0; b <= n; ++b) {
            best[static_cast<size_t>(k)][static_cast<size_t>(b)] =
                best[static_cast<size_t>(k - 1)][static_cast<size_t>(b)];
            for (int a = 0; a < b; ++a) {
                if (a == 0 && b < bodyEnd)
                    continue; // the body keeps all the dark greys
                const double c = best[static_cast<size_t>(k - 1)][static_cast<size_t>(a)] +
                                 cost[static_cast<size_t>(a)][static_cast<size_t>(b)];
                if (c < best[static_cast<size_t>(k)][static_cast<size_t>(b)]) {
                    best[static_cast<size_t>(k)][static_cast<size_t>(b)] = c;
                    from[static_cast<size_t>(k)][static_cast<size_t>(b)] = a;
                }
            }
        }
    // The greys from the last bound up to the limit are painted as paper.
    int end = 0;
    double least = none, paperCost = 0;
    for (int b = n; b >= 0; --b) {
        if (b < n)
            paperCost += double(hist[static_cast<size_t>(b)]) * std::abs(b - paper);
        if (best[static_cast<size_t>(tones)][static_cast<size_t>(b)] + paperCost < least) {
            least = best[static_cast<size_t>(tones)][static_cast<size_t>(b)] + paperCost;
            end = b;
        }
    }
    std::vector<int> bounds;
    for (int k = tones, b = end; k > 0 && b > 0; --k) {
        const int a = from[static_cast<size_t>(k)][static_cast<size_t>(b)];
        if (a < 0)
            continue; // fewer tones than k cover the greys below b
        bounds.insert(bounds.begin(), b);
        b = a;
    }
    return bounds;
}

// The ink level of each pixel, 0 for the background: level k + 1 holds the
// ink greys below bounds[k].
std::vector<uint8_t> inkLevels(const std::vector<uint8_t>& greys, const std::vector<int>& bounds)
{
    std::array<uint8_t, 256> levelOf{};
    for (int v = 0, k = 0; v < 256; ++v) {
        while (k < static_cast<int>(bounds.size()) && v >= bounds[static_cast<size_t>(k)])
            ++k;
        levelOf[static_cast<size_t>(v)] = static_cast<uint8_t>(k < static_cast<int>(bounds.size()) ? k + 1 : 0);
    }
    std::vector<uint8_t> level(greys.size());
    for (size_t i = 0; i < greys.size(); ++i)
        level[i] = levelOf[greys[i]];
    return level;
}

// The median of each channel over the pixels of one ink level: what that
// level is best painted in for the smallest mean error.
void levelColour(const DocumentPage& page, const std::vector<uint8_t>& levels, int level, uint8_t out[3], int& pixels)
{
    const int c = page.channels();
    std::array<std::array<long long, 256>, 3> hist{};
    long long n = 0;
    const uint8_t* s = page.pixels().data();
    for (size_t i = 0; i < levels.size(); ++i, s += c) {
        if (levels[i] != level)
            continue;
        ++n;
        for (int k = 0; k < c; ++k)
            ++hist[static_cast<size_t>(k)][s[k]];
    }
    pixels = static_cast<int>(n);
    for (int k = 0; k < 3; ++k) {
        const auto& h = hist[static_cast<size_t>(c == 3 ? k : 0)];
        long long seen = 0;
        int v = 0;
        while (v < 255 && (seen += h[static_cast<size_t>(v)]) * 2 < n)
            ++v;
        out[k] = static_cast<uint8_t>(n ? v : 0);
    }
}

// The ink and the pixels next to it: the light rim of a stroke's blurred
// edge is left out of the background, which then stays as smooth as the
// paper (and small), and runs under the rim from the paper around it.
std::vector<uint8_t> inkAndRim(const std::vector<uint8_t>& levels, int width, int height)
{
    std::vector<uint8_t> out(levels.size(), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!levels[static_cast<size_t>(y) * width + x])
                continue;
            for (int yy = std::max(0, y - 1); yy <= std::min(height - 1, y + 1); ++yy)
                for (int xx = std::max(0, x - 1); xx <= std::min(width - 1, x + 1); ++xx)
                    out[static_cast<size_t>(yy) * width + xx] = 1;
        }
    return out;
}

// The pictures cover their regions wholly: the background under them is
// filled like that under the ink, and costs next to nothing.
void hideUnderPictures(const std::vector<MrcPicture>& pictures, int width, int height, std::vector<uint8_t>& hidden)
{
    for (const MrcPicture& p : pictures) {
        const int right = std::min(width, p.x + p.image.width() * mrcPictureFactor);
        const int bottom = std::min(height, p.y + p.image.height() * mrcPictureFactor);
        for (int y = std::max(0, p.y); y < bottom; ++y)
            std::fill(hidden.begin() + static_cast<long>(y) * width + std::max(0, p.x),
                      hidden.begin() + static_cast<long>(y) * width + right, 1);
    }
}

// Each background cell is the mean of the page's pixels under it that are
// not ink (0 in `ink`); cells wholly under ink (`known` 0) are filled
// afterwards.
std::vector<uint8_t> backgroundCells(const DocumentPage& page, const std::vector<uint8_t>& ink, int bw, int bh,
                                     std::vector<uint8_t>& known)
{
    const int c = page.channels(), f = mrcBackgroundFactor;
    std::vector<uint8_t> cells(static_cast<size_t>(bw) * bh * c, 0);
    known.assign(static_cast<size_t>(bw) * bh, 0);
    std::vector<int> sums(static_cast<size_t>(bw) * c);
    std::vector<int> counts(static_cast<size_t>(bw));
    for (int by = 0; by < bh; ++by) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        for (int y = by * f; y < std::min(page.height(), by * f + f); ++y) {
            const uint8_t* s = page.row(y);
            const uint8_t* k = ink.data() + static_cast<size_t>(y) * page.width();
            for (int x = 0; x < page.width(); ++x, s += c) {
                if (k[x])
                    continue;
                const int cx = x / f;
                ++counts[static_cast<size_t>(cx)];
                for (int j = 0; j < c; ++j)
                    sums[static_cast<size_t>(cx * c + j)] += s[j];
            }
        }
        for (int bx = 0; bx < bw; ++bx) {
            const int n = counts[static_cast<size_t>(bx)];
            if (n == 0)
                continue;
            known[static_cast<size_t>(by) * bw + bx] = 1;
            for (int j = 0; j < c; ++j)
                cells[(static_cast<size_t>(by) * bw + bx) * c + j] =
                    static_cast<uint8_t>((sums[static_cast<size_t>(bx * c + j)] + n / 2) / n);
        }
    }
    return cells;
}

// Fills the cells under ink from their known neighbours, ring by ring, so
// the background runs smoothly under the text; what no ring reaches takes
// the paper's colour.
void fillUnderInk(std::vector<uint8_t>& cells, std::vector<uint8_t>& known, int bw, int bh, int c, int paper)
{
    for (int pass = 0; pass < 32; ++pass) {
        std::vector<size_t> filled;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const size_t i = static_cast<size_t>(y) * bw + x;
                if (known[i])
                    continue;
                int sum[3] = {0, 0, 0}, n = 0;
                const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= bw || ny[k] >= bh)
                        continue;
                    const size_t j = static_cast<size_t>(ny[k]) * bw + nx[k];
                    if (known[j] != 1)
                        continue;
                    ++n;
                    for (int ch = 0; ch < c; ++ch)
                        sum[ch] += cells[j * c + ch];
                }
                if (n == 0)
                    continue;
                for (int ch = 0; ch < c; ++ch)
                    cells[i * c + ch] = static_cast<uint8_t>((sum[ch] + n / 2) / n);
                filled.push_back(i);
            }
        if (filled.empty())
            break;
        for (size_t i : filled)
            known[i] = 1;
    }
    for (size_t i = 0; i < known.size(); ++i)
        if (!known[i])
            for (int ch = 0; ch < c; ++ch)
                cells[i * c + ch] = static_cast<uint8_t>(paper);
}

} // namespace

int paperGrey(const std::vector<uint8_t>& luma)
{
    std::array<long long, 256> hist{};
    for (uint8_t v : luma)
        ++hist[v];
    int best = 255;
    long long bestCount = -1;
    for (int v = 128; v < 256; ++v) {
        long long c = 0;
        for (int d = -2; d <= 2; ++d)
            c += hist[static_cast<size_t>(std::min(255, std::max(0, v + d)))];
        if (c > bestCount) {
            bestCount = c;
            best = v;
        }
    }
    return best;
}

namespace {

// The background from the pixels that are not ink, and each ink tone's
// colour, from the levels as they are now.
bool completeLayers(const DocumentPage& page, MrcLayers& layers)
{
    const int f = mrcBackgroundFactor;
    const int bw = (page.width() + f - 1) / f, bh = (page.height() + f - 1) / f;
    std::vector<uint8_t> known;
    std::vector<uint8_t> hidden = inkAndRim(layers.levels, page.width(), page.height());
    hideUnderPictures(layers.pictures, page.width(), page.height(), hidden);
    std::vector<uint8_t> cells = backgroundCells(page, hidden, bw, bh, known);
    fillUnderInk(cells, known, bw, bh, page.channels(), layers.paper);
    if (!DocumentPage::fromPixels(std::move(cells), bw, bh, std::max(1, page.dpi() / f), page.kind(),
                                  layers.background))
        return false;
    // Lightest first: each stencil covers its tone and every darker one,
    // so that its outline is one smooth shape, and the darker tones are
    // painted over it.
    layers.stencils.clear();
    for (int level = layers.tones; level >= 1; --level) {
        MrcStencil stencil;
        stencil.level = static_cast<uint8_t>(level);
        levelColour(page, layers.levels, stencil.level, stencil.ink, stencil.pixels);
        if (stencil.pixels > 0)
            layers.stencils.push_back(stencil);
    }
    return true;
}

} // namespace

bool separateMrcLayers(const DocumentPage& page, MrcLayers& layers, int tones)
{
    layers = MrcLayers();
    if (page.isNull() || page.kind() == PageKind::BlackWhite)
        return false;
    const Planes planes = planesOf(page);
    layers.paper = paperGrey(planes.luma);
    if (paperShareOf(planes.luma, layers.paper) < minPaperShare)
        return false;
    const int inkThreshold = layers.paper * 55 / 100;
    // Smooth greys from a third of the paper's up are a picture's or a grey
    // field's (the body of black strokes is darker): as ink they would take
    // the nearest ink tone.
    const TileGrid tiles = pictureTiles(planes, page.dpi(), layers.paper / 3, layers.paper);
    layers.pictureShare = pictureShareOf(tiles);
    if (layers.pictureShare > maxPictureShare)
        return false;
    layers.pictures = cutPictures(page, tiles);
    // Greys within the paper's grain are paper.
    layers.inkGreys = inkGreys(planes, tiles, std::max(1, layers.paper - paperSpread), inkThreshold);
    layers.width = page.width();
    layers.height = page.height();
    layers.dpi = page.dpi();
    return setInkTones(page, layers, tones);
}

bool setInkTones(const DocumentPage& page, MrcLayers& layers, int tones)
{
    if (layers.inkGreys.size() != static_cast<size_t>(page.width()) * page.height())
        return false;
    // One tone: all that is darker than the ink threshold. More: the tones
    // that fit the page's ink best, from its dark body to the light rim of
    // its blurred edges.
    tones = std::max(1, std::min(tones, maxInkTones));
    std::vector<int> bounds = {layers.paper * 55 / 100};
    if (tones > 1) {
        std::array<long long, 256> hist{};
        for (uint8_t v : layers.inkGreys)
            ++hist[v];
        bounds = toneBounds(hist, tones, std::max(1, layers.paper - paperSpread), layers.paper);
    }
    layers.levels = inkLevels(layers.inkGreys, bounds);
    layers.tones = static_cast<int>(bounds.size());
    return completeLayers(page, layers);
}

bool keepOneInkTone(const DocumentPage& page, MrcLayers& layers)
{
    return setInkTones(page, layers, 1);
}

DocumentPage stencilMask(const MrcLayers& layers, const MrcStencil& stencil)
{
    std::vector<uint8_t> mask(layers.levels.size());
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = layers.levels[i] != 0 && layers.levels[i] <= stencil.level ? 0 : 255;
    DocumentPage page;
    DocumentPage::fromPixels(std::move(mask), layers.width, layers.height, layers.dpi, PageKind::BlackWhite, page);
    return page;
}

} // namespace savrin
