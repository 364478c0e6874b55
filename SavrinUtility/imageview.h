#pragma once

#include <QFrame>
#include <QImage>
#include <QPoint>

class QContextMenuEvent;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;

// A framed view of one side of a sheet: a background picture over the whole
// inner area and, when an image file is set, that image fitted to the frame
// with its aspect ratio kept. The operator zooms with the wheel or the
// context menu around an anchor, drags with the left button and restores the
// fitted view.
class ImageView : public QFrame
{
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    // Shows the image file at imgUrl; a path without a file clears the view.
    void setImage(QString imgUrl);
    // Sets the background from a file or resource path; a missing one is ignored.
    void setBackground(QString imgUrl);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private slots:
    void onZoomInImage();
    void onZoomOutImage();
    void onPresetImage();

private:
    QImage* _image;
    int _imageDrawWidth;
    int _imageDrawHeight;
    int _drawX;
    int _drawY;
    int _drawWidth;
    int _drawHeight;
    QImage _background;
    int _frameWidth;
    int _frameHeight;
    qreal _zoomValue;
    QPoint _zoomPos;
    bool _zoomed;
    int _xPtInterval;
    int _yPtInterval;
    QPoint _oldPos;
    bool _pressed;
};
