#include "chartrender.h"

#include "canvas.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <cstring>
#include <deque>
#include <mutex>

namespace scansim {

namespace {

// A stack of sheets usually shows the same few pictures again and again.
// Decoding and scaling one costs more of a core than the scanner's own work
// on the sheet, and the simulator shares its process with the program that
// is measured, so the last few are kept as rendered. A file changed on disk
// since is read again.
struct RenderedPage {
    std::string path;
    qint64 size = 0, modified = 0;
    int width = 0, height = 0;
    bool colour = false;
    uint8_t lamp = 0;
    Image image;
};

// Two pages of up to 32 MiB each (an A4 page of 300 dpi colour or 600 dpi
// grey); larger ones are rendered each time rather than held.
constexpr size_t kKeptPages = 2;
constexpr size_t kKeptPageBytes = size_t(32) << 20;

std::mutex& keptLock()
{
    static std::mutex m;
    return m;
}

std::deque<RenderedPage>& keptPages()
{
    static std::deque<RenderedPage> pages;
    return pages;
}

bool renderPageImage(const std::string& path, int width, int height, bool colour, Image& out, uint8_t lamp);

} // namespace

bool loadPageImage(const std::string& path, int width, int height, bool colour, Image& out, uint8_t lamp)
{
    const QFileInfo info(QString::fromStdString(path));
    const qint64 size = info.size();
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    {
        std::lock_guard<std::mutex> guard(keptLock());
        for (const RenderedPage& p : keptPages()) {
            if (p.path == path && p.size == size && p.modified == modified && p.width == width &&
                p.height == height && p.colour == colour && p.lamp == lamp) {
                out = p.image;
                return true;
            }
        }
    }
    if (!renderPageImage(path, width, height, colour, out, lamp))
        return false;
    if (out.pixels.size() > kKeptPageBytes)
        return true;
    std::lock_guard<std::mutex> guard(keptLock());
    std::deque<RenderedPage>& kept = keptPages();
    kept.push_front({path, size, modified, width, height, colour, lamp, out});
    if (kept.size() > kKeptPages)
        kept.pop_back();
    return true;
}

namespace {

bool renderPageImage(const std::string& path, int width, int height, bool colour, Image& out, uint8_t lamp)
{
    QImage source(QString::fromStdString(path));
    if (source.isNull() || width <= 0 || height <= 0)
        return false;
    const QImage scaled = source.convertToFormat(QImage::Format_RGB888)
                              .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB888);
    out.width = width;
    out.height = height;
    out.channels = colour ? 3 : 1;
    out.pixels.resize(static_cast<size_t>(width) * height * out.channels);
    for (int y = 0; y < height; ++y) {
        const uchar* row = scaled.constScanLine(y);
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * width * out.channels;
        if (colour) {
            std::memcpy(dst, row, static_cast<size_t>(width) * 3);
        } else {
            for (int x = 0; x < width; ++x)
                dst[x] = greyOf({row[3 * x], row[3 * x + 1], row[3 * x + 2]}, lamp);
        }
    }
    return true;
}

} // namespace

} // namespace scansim
