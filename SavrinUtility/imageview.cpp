#include "imageview.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTransform>
#include <QWheelEvent>

namespace {

const qreal kZoomStep = 0.2;
const qreal kZoomMin = 0.2;
// Geometry is kept well inside int so that sums of positions and sizes
// cannot overflow, however far the operator zooms in.
const double kCoordLimit = 1.0e9;
// A smoothly scaled copy is kept for drawn sizes up to this many times the
// inner area; beyond that (far zoomed in) the image is drawn directly, and
// only its visible part is rasterised.
const double kScaledCopyAreaFactor = 4.0;

int toCoord(double v)
{
    if (!(v == v)) // NaN
        return 0;
    if (v > kCoordLimit)
        return int(kCoordLimit);
    if (v < -kCoordLimit)
        return -int(kCoordLimit);
    return int(v); // truncates toward zero
}

} // namespace

ImageView::ImageView(QWidget* parent)
    : QFrame(parent)
    , _image(nullptr)
    , _imageDrawWidth(0)
    , _imageDrawHeight(0)
    , _drawX(0)
    , _drawY(0)
    , _drawWidth(0)
    , _drawHeight(0)
    , _frameWidth(0)
    , _frameHeight(0)
    , _zoomValue(1.0)
    , _zoomPos(0, 0)
    , _oldPos(0, 0)
    , _pressed(false)
{
}

ImageView::~ImageView()
{
    delete _image;
}

void ImageView::setImage(QString imgUrl)
{
    if (!QFileInfo::exists(imgUrl)) {
        showImage(nullptr);
        return;
    }
    QImage* image = new QImage();
    image->load(imgUrl); // a file that does not decode shows nothing
    showImage(image);
}

void ImageView::setImage(const QImage& image)
{
    showImage(image.isNull() ? nullptr : new QImage(image));
}

// Every sheet starts fitted at zoom 1: the zoom and drag of the previous one
// belong to that sheet.
void ImageView::showImage(QImage* image)
{
    delete _image;
    _image = image;
    _scaled = QImage();
    _scaledFor = QSize();
    _scaledFrom = nullptr;
    _sourcePath.clear();
    _full = QImage();
    _pressed = false;
    _zoomValue = 1.0;
    _zoomPos = QPoint(0, 0);
    refreshFrameSize();
    fitImage();
    update();
}

void ImageView::setSourceFile(const QString& path, int quarterTurns)
{
    _sourcePath = path;
    _sourceTurns = ((quarterTurns % 4) + 4) % 4;
    _full = QImage();
}

// The preview while it has pixels enough for the drawn size; beyond that
// the file's own pixels, so that zoomed-in text stays sharp.
const QImage& ImageView::paintSource()
{
    // Only an operator's zoom reads the file: a fitted view never does, so
    // sheets arriving one after another cost no full decode each.
    const double deviceWidth = _drawWidth * devicePixelRatioF();
    if (_sourcePath.isEmpty() || _zoomValue <= 1.0 || deviceWidth <= _image->width())
        return *_image;
    if (_full.isNull()) {
        QImage full(_sourcePath);
        if (!full.isNull() && _sourceTurns != 0)
            full = full.transformed(QTransform().rotate(90 * _sourceTurns));
        if (full.isNull() || full.width() <= _image->width()) {
            _sourcePath.clear(); // nothing finer to be had
            return *_image;
        }
        _full = full;
    }
    return _full;
}

void ImageView::setBackground(QString imgUrl)
{
    if (!QFileInfo::exists(imgUrl))
        return;
    _background.load(imgUrl);
    _backgroundScaled = QImage();
    update();
}

void ImageView::refreshFrameSize()
{
    const QRect inner = contentsRect();
    _frameWidth = qMax(0, inner.width());
    _frameHeight = qMax(0, inner.height());
}

// The fitted size for the current inner area, drawn centred in it.
void ImageView::fitImage()
{
    const int imgW = _image ? _image->width() : 0;
    const int imgH = _image ? _image->height() : 0;
    if (imgW <= 0 || imgH <= 0 || _frameWidth <= 0 || _frameHeight <= 0) {
        // No image, one that does not decode, or no room: nothing to fit.
        _imageDrawWidth = 0;
        _imageDrawHeight = 0;
    } else {
        const float imgScale = float(imgW) / float(imgH);
        const float frameScale = float(_frameWidth) / float(_frameHeight);
        if (imgScale > frameScale) {
            _imageDrawWidth = _frameWidth;
            _imageDrawHeight = toCoord(_imageDrawWidth / imgScale);
        } else {
            _imageDrawHeight = _frameHeight;
            _imageDrawWidth = toCoord(_imageDrawHeight * imgScale);
        }
    }
    const QRect inner = contentsRect();
    _drawX = inner.x() + (_frameWidth - _imageDrawWidth) / 2;
    _drawY = inner.y() + (_frameHeight - _imageDrawHeight) / 2;
    _drawWidth = _imageDrawWidth;
    _drawHeight = _imageDrawHeight;
}

// The new size always derives from the fitted size and the factor, never
// from the previous size, so repeated steps do not accumulate rounding. The
// image point under the anchor stays in place.
void ImageView::zoomTo(qreal factor)
{
    _zoomValue = factor;
    const int nw = toCoord(_imageDrawWidth * _zoomValue);
    const int nh = toCoord(_imageDrawHeight * _zoomValue);
    const double px = _zoomPos.x();
    const double py = _zoomPos.y();
    const QRect inner = contentsRect();
    // A rectangle of zero width or height has no point under the anchor; it
    // is centred instead.
    if (_drawWidth != 0)
        _drawX = toCoord(px - (double(nw) / _drawWidth) * (px - _drawX));
    else
        _drawX = inner.x() + (_frameWidth - nw) / 2;
    if (_drawHeight != 0)
        _drawY = toCoord(py - (double(nh) / _drawHeight) * (py - _drawY));
    else
        _drawY = inner.y() + (_frameHeight - nh) / 2;
    _drawWidth = nw;
    _drawHeight = nh;
    update();
}

void ImageView::onZoomInImage()
{
    zoomTo(_zoomValue + kZoomStep);
}

void ImageView::onZoomOutImage()
{
    zoomTo(qMax(kZoomMin, _zoomValue - kZoomStep));
}

void ImageView::onPresetImage()
{
    resetZoom();
}

void ImageView::resetZoom()
{
    _zoomValue = 1.0;
    _zoomPos = QPoint(0, 0);
    refreshFrameSize();
    fitImage();
    update();
}

// The image is refitted to the new inner area. At zoom 1 and not dragged it
// is shown fitted and centred; otherwise the zoom factor is kept and the
// image point at the centre of the old area stays at the centre of the new one.
void ImageView::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    const QRect inner = contentsRect();
    const int oldFitX = inner.x() + (_frameWidth - _imageDrawWidth) / 2;
    const int oldFitY = inner.y() + (_frameHeight - _imageDrawHeight) / 2;
    const bool atFit = _zoomValue == 1.0 && _drawX == oldFitX && _drawY == oldFitY && _drawWidth == _imageDrawWidth &&
                       _drawHeight == _imageDrawHeight;
    const double oldCentreX = inner.x() + _frameWidth / 2.0;
    const double oldCentreY = inner.y() + _frameHeight / 2.0;
    const double u = _drawWidth > 0 ? (oldCentreX - _drawX) / _drawWidth : 0.5;
    const double v = _drawHeight > 0 ? (oldCentreY - _drawY) / _drawHeight : 0.5;

    refreshFrameSize();
    fitImage();
    if (atFit || !_image)
        return;
    _drawWidth = toCoord(_imageDrawWidth * _zoomValue);
    _drawHeight = toCoord(_imageDrawHeight * _zoomValue);
    _drawX = toCoord(inner.x() + _frameWidth / 2.0 - u * _drawWidth);
    _drawY = toCoord(inner.y() + _frameHeight / 2.0 - v * _drawHeight);
}

// Only paints: every change of geometry happened in the event that caused it.
void ImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);

    const QRect inner = contentsRect();
    if (inner.isEmpty())
        return;
    painter.setClipRect(inner);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!_background.isNull())
        painter.drawImage(inner.topLeft(), backgroundForPaint(inner.size()));

    if (!_image || _image->isNull() || _drawWidth <= 0 || _drawHeight <= 0)
        return;
    const QImage& source = paintSource();
    const QImage& scaled = scaledForPaint(source);
    if (!scaled.isNull())
        painter.drawImage(QPoint(_drawX, _drawY), scaled);
    else
        painter.drawImage(QRect(_drawX, _drawY, _drawWidth, _drawHeight), source);
}

const QImage& ImageView::scaledForPaint(const QImage& source)
{
    const qreal dpr = devicePixelRatioF();
    const QSize device(toCoord(_drawWidth * dpr), toCoord(_drawHeight * dpr));
    const double innerArea = double(_frameWidth) * _frameHeight * dpr * dpr;
    if (double(device.width()) * device.height() > innerArea * kScaledCopyAreaFactor || device.isEmpty()) {
        _scaled = QImage();
        _scaledFor = QSize();
        return _scaled;
    }
    if (_scaledFor != device || _scaledFrom != &source) {
        _scaled = source.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        _scaled.setDevicePixelRatio(dpr);
        _scaledFor = device;
        _scaledFrom = &source;
    }
    return _scaled;
}

// Stretched over the inner area, aspect ratio not kept.
const QImage& ImageView::backgroundForPaint(const QSize& inner)
{
    const qreal dpr = devicePixelRatioF();
    const QSize device(toCoord(inner.width() * dpr), toCoord(inner.height() * dpr));
    if (_backgroundScaled.size() != device || _backgroundScaled.devicePixelRatio() != dpr) {
        _backgroundScaled = _background.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        _backgroundScaled.setDevicePixelRatio(dpr);
    }
    return _backgroundScaled;
}

void ImageView::wheelEvent(QWheelEvent* event)
{
    _zoomPos = event->position().toPoint();
    const QPoint delta = event->angleDelta();
    const int steps = delta.y() != 0 ? delta.y() : delta.x();
    if (steps > 0)
        onZoomInImage();
    else
        onZoomOutImage();
}

void ImageView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("放大"), this, &ImageView::onZoomInImage);
    menu.addAction(QStringLiteral("缩小"), this, &ImageView::onZoomOutImage);
    menu.addAction(QStringLiteral("还原"), this, &ImageView::onPresetImage);
    menu.exec(mapToGlobal(event->pos()));
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->pos();
    _oldPos = pos;
    // Compared in 64 bits: the rectangle may reach far out when zoomed in.
    const qint64 x = pos.x(), y = pos.y();
    if (x > _drawX && x < qint64(_drawX) + _drawWidth && y > _drawY && y < qint64(_drawY) + _drawHeight)
        _pressed = true;
}

// The image follows the pointer by every step it makes, however many steps
// arrive before the next paint.
void ImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!_pressed) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    setCursor(Qt::SizeAllCursor);
    const QPoint pos = event->pos();
    _drawX = toCoord(double(_drawX) + (pos.x() - _oldPos.x()));
    _drawY = toCoord(double(_drawY) + (pos.y() - _oldPos.y()));
    _oldPos = pos;
    update();
}

void ImageView::mouseReleaseEvent(QMouseEvent*)
{
    _pressed = false;
    setCursor(Qt::ArrowCursor);
}
