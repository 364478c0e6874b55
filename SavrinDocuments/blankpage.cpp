// The blank-page measure: ink relative to the paper's own grey, gathered
// into connected marks; marks shorter than a speck and punched holes are
// left out, any other mark is content.
#include "blankpage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "documentpage.h"

namespace savrin {

namespace {

// A page whose paper is darker than this is printed all over (a dark cover,
// a photograph): it has content whatever its marks are.
constexpr int darkPaper = 128;
// Above this share of ink the page has content; its marks are then not told
// apart (the count stays cheap on photographs and dense print).
constexpr double plainlyInked = 0.05;

// Punched holes: round, solid (a disc fills pi/4 of its box), 4 to 9 mm
// across, centred within 20 mm of an edge (filing holes sit at about 12 mm).
constexpr double holeMinMm = 4.0;
constexpr double holeMaxMm = 9.0;
constexpr double holeEdgeMm = 20.0;
constexpr double holeMinFill = 0.65;
constexpr double holeMaxAspect = 1.35;

struct Region {
    int x0, y0, x1, y1;
    long long area() const { return static_cast<long long>(x1 - x0) * (y1 - y0); }
};

inline int greyAt(const uint8_t* s, int channels)
{
    return channels == 1 ? s[0] : (s[0] * 299 + s[1] * 587 + s[2] * 114 + 500) / 1000;
}

// The median grey of the region: the paper, on any page that is mostly paper.
int paperLevel(const DocumentPage& page, const Region& r)
{
    std::array<long long, 256> histogram{};
    const int c = page.channels();
    for (int y = r.y0; y < r.y1; ++y) {
        const uint8_t* s = page.row(y) + static_cast<size_t>(r.x0) * c;
        for (int x = r.x0; x < r.x1; ++x, s += c)
            ++histogram[greyAt(s, c)];
    }
    long long seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (2 * seen >= r.area())
            return v;
    }
    return 255;
}

// Ink of one row inside the region, a byte per pixel (1 ink); the number of
// ink pixels.
int inkRow(const DocumentPage& page, int y, const Region& r, int level, std::vector<uint8_t>& out)
{
    const int c = page.channels();
    const uint8_t* s = page.row(y) + static_cast<size_t>(r.x0) * c;
    const int n = r.x1 - r.x0;
    out.resize(static_cast<size_t>(n));
    int count = 0;
    for (int i = 0; i < n; ++i, s += c) {
        out[i] = greyAt(s, c) < level;
        count += out[i];
    }
    return count;
}

struct Box {
    int x0, y0, x1, y1; // x1, y1 exclusive
    long long area = 0; // ink pixels
    void add(const Box& b)
    {
        x0 = std::min(x0, b.x0);
        y0 = std::min(y0, b.y0);
        x1 = std::max(x1, b.x1);
        y1 = std::max(y1, b.y1);
        area += b.area;
    }
};

// Connected marks, merged as the rows come (union by size of ink).
class Marks
{
public:
    int add(const Box& box)
    {
        _parent.push_back(static_cast<int>(_parent.size()));
        _box.push_back(box);
        return _parent.back();
    }
    int find(int a)
    {
        while (_parent[a] != a) {
            _parent[a] = _parent[_parent[a]];
            a = _parent[a];
        }
        return a;
    }
    int join(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a == b)
            return a;
        if (_box[a].area < _box[b].area)
            std::swap(a, b);
        _parent[b] = a;
        _box[a].add(_box[b]);
        return a;
    }
    void grow(int a, const Box& run) { _box[find(a)].add(run); }
    template <typename F> void forEachMark(F f) const
    {
        for (size_t i = 0; i < _parent.size(); ++i)
            if (_parent[i] == static_cast<int>(i))
                f(_box[i]);
    }

private:
    std::vector<int> _parent;
    std::vector<Box> _box;
};

struct Run {
    int x0, x1; // x1 exclusive
    int label;
};

// Labels the dark runs of each row, joining runs that touch those of the
// row above (8-neighbourhood).
void gatherMarks(const DocumentPage& page, const Region& r, int level, Marks& marks)
{
    std::vector<uint8_t> ink;
    std::vector<Run> previous, current;
    for (int y = r.y0; y < r.y1; ++y) {
        current.clear();
        if (inkRow(page, y, r, level, ink) > 0) {
            const int n = static_cast<int>(ink.size());
            size_t p = 0;
            for (int x = 0; x < n;) {
                if (!ink[x]) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < n && ink[x])
                    ++x;
                const Box run{r.x0 + start, y, r.x0 + x, y + 1, x - start};
                int label = -1;
                while (p < previous.size() && previous[p].x1 < start)
                    ++p;
                for (size_t q = p; q < previous.size() && previous[q].x0 <= x; ++q)
                    label = label < 0 ? marks.find(previous[q].label) : marks.join(label, previous[q].label);
                if (label < 0)
                    label = marks.add(run);
                else
                    marks.grow(label, run);
                current.push_back({start, x, label});
            }
        }
        std::swap(previous, current);
    }
}

bool isPunchedHole(const Box& m, const DocumentPage& page, double pxPerMm)
{
    const double w = (m.x1 - m.x0) / pxPerMm, h = (m.y1 - m.y0) / pxPerMm;
    if (std::min(w, h) < holeMinMm || std::max(w, h) > holeMaxMm || std::max(w, h) > holeMaxAspect * std::min(w, h))
        return false;
    const double fill = static_cast<double>(m.area) / (static_cast<double>(m.x1 - m.x0) * (m.y1 - m.y0));
    if (fill < holeMinFill)
        return false;
    const double cx = (m.x0 + m.x1) / 2.0 / pxPerMm, cy = (m.y0 + m.y1) / 2.0 / pxPerMm;
    const double toEdge = std::min({cx, cy, page.width() / pxPerMm - cx, page.height() / pxPerMm - cy});
    return toEdge <= holeEdgeMm;
}

} // namespace

PageContent measurePageContent(const DocumentPage& page, const BlankPageOptions& options)
{
    PageContent content;
    if (page.isNull())
        return content;
    const double pxPerMm = page.dpi() / 25.4;
    const int margin = std::max(0, static_cast<int>(std::lround(options.edgeMarginMm * pxPerMm)));
    const Region r{margin, margin, page.width() - margin, page.height() - margin};
    if (r.x1 <= r.x0 || r.y1 <= r.y0)
        return content;

    content.paperLevel = paperLevel(page, r);
    if (content.paperLevel < darkPaper) {
        content.marks = 1;
        content.inkCoverage = 1.0;
        return content;
    }
    const int level = content.paperLevel - options.inkContrast;
    std::vector<uint8_t> ink;
    long long dark = 0;
    for (int y = r.y0; y < r.y1; ++y)
        dark += inkRow(page, y, r, level, ink);
    const double raw = static_cast<double>(dark) / r.area();
    if (raw > plainlyInked) {
        content.marks = 1;
        content.inkCoverage = raw;
        return content;
    }

    Marks marks;
    gatherMarks(page, r, level, marks);
    const double minMark = options.minMarkMm * pxPerMm;
    long long inMarks = 0;
    marks.forEachMark([&](const Box& m) {
        if (std::max(m.x1 - m.x0, m.y1 - m.y0) < minMark) {
            ++content.specks;
        } else if (isPunchedHole(m, page, pxPerMm)) {
            ++content.holes;
        } else {
            ++content.marks;
            inMarks += m.area;
        }
    });
    content.inkCoverage = static_cast<double>(inMarks) / r.area();
    return content;
}

double inkCoverage(const DocumentPage& page, const BlankPageOptions& options)
{
    return measurePageContent(page, options).inkCoverage;
}

bool isBlankPage(const DocumentPage& page, const BlankPageOptions& options)
{
    return measurePageContent(page, options).blank();
}

} // namespace savrin
