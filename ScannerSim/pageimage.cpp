#include "chartrender.h"

#include "canvas.h"

#include <QImage>
#include <QString>

#include <cstring>

namespace scansim {

bool loadPageImage(const std::string& path, int width, int height, bool colour, Image& out, uint8_t lamp)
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

} // namespace scansim
