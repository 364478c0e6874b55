// The blank-page measure: ink coverage inside the edge margin, counting only
// marks larger than a dust speck.
#include "documentpage.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace savrin {

namespace {

// A pixel darker than this is ink: well below paper with scanner noise,
// above the grey of pencil and light print.
constexpr int inkLevel = 150;
// Marks of at most this area (a speck of about 0.8 mm across) are dust.
constexpr double speckAreaMm2 = 0.5;
// Above this raw coverage the page has content whatever the specks are;
// the marks are then not told apart (the count stays cheap on photos).
constexpr double plainlyInked = 0.05;

struct Region {
    int x0, y0, x1, y1;
    long long area() const { return static_cast<long long>(x1 - x0) * (y1 - y0); }
};

// Ink of one row inside the region, as a byte per pixel (1 ink).
void inkRow(const DocumentPage& page, int y, const Region& r, std::vector<uint8_t>& out)
{
    const uint8_t* s = page.row(y);
    const int n = r.x1 - r.x0;
    out.resize(static_cast<size_t>(n));
    if (page.channels() == 1) {
        for (int i = 0; i < n; ++i)
            out[i] = s[r.x0 + i] < inkLevel;
    } else {
        s += 3 * r.x0;
        for (int i = 0; i < n; ++i, s += 3)
            out[i] = (s[0] * 299 + s[1] * 587 + s[2] * 114) < inkLevel * 1000;
    }
}

struct Run {
    int x0, x1; // x1 exclusive
    int label;
};

class Marks
{
public:
    int add(long long area)
    {
        _parent.push_back(static_cast<int>(_parent.size()));
        _area.push_back(area);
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
        if (_area[a] < _area[b])
            std::swap(a, b);
        _parent[b] = a;
        _area[a] += _area[b];
        return a;
    }
    void grow(int a, long long area) { _area[find(a)] += area; }
    // Pixels in marks of more than `minArea` pixels.
    long long inkInMarksAbove(long long minArea)
    {
        long long sum = 0;
        for (size_t i = 0; i < _parent.size(); ++i)
            if (_parent[i] == static_cast<int>(i) && _area[i] > minArea)
                sum += _area[i];
        return sum;
    }

private:
    std::vector<int> _parent;
    std::vector<long long> _area;
};

} // namespace

double inkCoverage(const DocumentPage& page, const BlankPageOptions& options)
{
    if (page.isNull())
        return 0.0;
    const int margin = std::max(0, static_cast<int>(std::lround(options.edgeMarginMm / 25.4 * page.dpi())));
    const Region r{margin, margin, page.width() - margin, page.height() - margin};
    if (r.x1 <= r.x0 || r.y1 <= r.y0)
        return 0.0;
    std::vector<uint8_t> ink;

    long long dark = 0;
    for (int y = r.y0; y < r.y1; ++y) {
        inkRow(page, y, r, ink);
        dark += std::accumulate(ink.begin(), ink.end(), 0LL);
    }
    const double raw = static_cast<double>(dark) / r.area();
    if (raw < options.maxInkCoverage || raw > plainlyInked)
        return raw;

    // Connected marks (8-neighbourhood) from the dark runs of each row.
    const double pxPerMm = page.dpi() / 25.4;
    const long long speckArea = static_cast<long long>(speckAreaMm2 * pxPerMm * pxPerMm);
    Marks marks;
    std::vector<Run> previous, current;
    for (int y = r.y0; y < r.y1; ++y) {
        inkRow(page, y, r, ink);
        current.clear();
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
            int label = -1;
            // Runs of the row above that touch this one, corners included.
            while (p < previous.size() && previous[p].x1 < start)
                ++p;
            for (size_t q = p; q < previous.size() && previous[q].x0 <= x; ++q)
                label = label < 0 ? marks.find(previous[q].label) : marks.join(label, previous[q].label);
            if (label < 0)
                label = marks.add(x - start);
            else
                marks.grow(label, x - start);
            current.push_back({start, x, label});
        }
        std::swap(previous, current);
    }
    return static_cast<double>(marks.inkInMarksAbove(speckArea)) / r.area();
}

bool isBlankPage(const DocumentPage& page, const BlankPageOptions& options)
{
    return inkCoverage(page, options) < options.maxInkCoverage;
}

} // namespace savrin
