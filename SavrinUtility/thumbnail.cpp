#include "thumbnail.h"

QImage pageThumbnail(const savrin::DocumentPage& page, int width)
{
    if (page.isNull() || width <= 0)
        return QImage();
    const bool colour = page.kind() == savrin::PageKind::Colour;
    // The page's own rows, not copied.
    const QImage rows(page.pixels().data(), page.width(), page.height(), page.width() * page.channels(),
                      colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    const int height = qMax(1, int(qint64(width) * page.height() / page.width()));
    // A quick step to a few times the size, then a smooth one: as sharp as
    // a smooth scale of the whole page at a fraction of its cost.
    QImage coarse = rows;
    if (page.width() > 4 * width)
        coarse = rows.scaled(4 * width, 4 * height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage thumb = coarse.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!colour && thumb.format() != QImage::Format_Grayscale8)
        thumb = thumb.convertToFormat(QImage::Format_Grayscale8);
    // Detached from the page's memory, which goes when the page does.
    if (thumb.constBits() == rows.constBits())
        thumb = thumb.copy();
    return thumb;
}
