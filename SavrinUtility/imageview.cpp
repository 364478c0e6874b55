#include "imageview.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QWheelEvent>
#include <cmath>

namespace {

const qreal kZoomStep = 0.2;
const qreal kZoomMin = 0.2;
// Geometry is kept well inside int so that sums of positions and sizes
// cannot overflow, however far the operator zooms in.
const double kCoordLimit = 1.0e9;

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
    , _zoomed(false)
    , _xPtInterval(0)
    , _yPtInterval(0)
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
        delete _image;
        _image = nullptr;
        repaint();
        return;
    }

    delete _image;
    _image = new QImage();
    _image->load(imgUrl);

    const int imgW = _image->width();
    const int imgH = _image->height();
    if (imgW <= 0 || imgH <= 0 || _frameWidth <= 0 || _frameHeight <= 0) {
        // An undecodable file or a view that has never been laid out has no
        // meaningful fit: draw nothing until the next image.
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
    _drawX = (_frameWidth - _imageDrawWidth) / 2;
    _drawY = (_frameHeight - _imageDrawHeight) / 2;
    _drawWidth = _imageDrawWidth;
    _drawHeight = _imageDrawHeight;
    repaint();
}

void ImageView::setBackground(QString imgUrl)
{
    if (!QFileInfo::exists(imgUrl))
        return;
    _background.load(imgUrl);
    repaint();
}

void ImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    opt.rect = rect();
    style()->drawPrimitive(QStyle::PE_Frame, &opt, &painter, this);

    const int line = lineWidth();
    _frameWidth = width() - 2 * line;
    _frameHeight = height() - 2 * line;
    if (!_background.isNull() && _frameWidth > 0 && _frameHeight > 0)
        painter.drawImage(QRect(line, line, _frameWidth, _frameHeight), _background);

    if (!_image)
        return;

    if (_zoomed) {
        const int nw = toCoord(_imageDrawWidth * _zoomValue);
        const int nh = toCoord(_imageDrawHeight * _zoomValue);
        const int px = _zoomPos.x();
        const int py = _zoomPos.y();
        // The image point under the anchor stays in place. A rectangle of
        // zero width or height has no such point; it is centred instead.
        if (_drawWidth != 0)
            _drawX = toCoord(px - (double(nw) / _drawWidth) * (double(px) - _drawX));
        else
            _drawX = (_frameWidth - nw) / 2;
        if (_drawHeight != 0)
            _drawY = toCoord(py - (double(nh) / _drawHeight) * (double(py) - _drawY));
        else
            _drawY = (_frameHeight - nh) / 2;
        _drawWidth = nw;
        _drawHeight = nh;
        _zoomed = false;
    } else if (_pressed) {
        _drawX = toCoord(double(_drawX) + _xPtInterval);
        _drawY = toCoord(double(_drawY) + _yPtInterval);
    }

    if (_drawWidth > 0 && _drawHeight > 0 && !_image->isNull())
        painter.drawImage(QRect(_drawX, _drawY, _drawWidth, _drawHeight), *_image);
}

void ImageView::onZoomInImage()
{
    _zoomed = true;
    _zoomValue += kZoomStep;
    update();
}

void ImageView::onZoomOutImage()
{
    _zoomed = true;
    _zoomValue -= kZoomStep;
    if (_zoomValue < kZoomMin)
        _zoomValue = kZoomMin;
    update();
}

void ImageView::onPresetImage()
{
    _zoomValue = 1.0;
    _xPtInterval = 0;
    _yPtInterval = 0;
    _frameWidth = width() - 2 * lineWidth();
    _frameHeight = height() - 2 * lineWidth();
    _drawX = (_frameWidth - _imageDrawWidth) / 2;
    _drawY = (_frameHeight - _imageDrawHeight) / 2;
    _drawWidth = _imageDrawWidth;
    _drawHeight = _imageDrawHeight;
    _zoomPos = QPoint(0, 0);
    update();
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

void ImageView::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (!_image)
        return;
    _frameWidth = width() - 2 * lineWidth();
    _frameHeight = height() - 2 * lineWidth();
    _drawX = (_frameWidth - _drawWidth) / 2;
    _drawY = (_frameHeight - _drawHeight) / 2;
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

void ImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!_pressed) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    setCursor(Qt::SizeAllCursor);
    const QPoint pos = event->pos();
    _xPtInterval = pos.x() - _oldPos.x();
    _yPtInterval = pos.y() - _oldPos.y();
    _oldPos = pos;
    update();
}

void ImageView::mouseReleaseEvent(QMouseEvent*)
{
    _pressed = false;
    setCursor(Qt::ArrowCursor);
}
