#pragma once

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QSize>

class QContextMenuEvent;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;

// A framed view of one side of a sheet: a background picture over the whole
// inner area and, when an image is set, that image fitted to the frame with
// its aspect ratio kept. The operator zooms with the wheel or the context
// menu around an anchor, drags with the left button and restores the fitted
// view. Nothing is ever drawn over the frame itself.
class ImageView : public QFrame
{
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    // Shows the image file at imgUrl, fitted, at zoom 1; a path without a
    // file clears the view.
    void setImage(QString imgUrl);
    // Shows an image that is already decoded (a preview made elsewhere),
    // fitted, at zoom 1; a null image clears the view.
    void setImage(const QImage& image);
    // The file the shown image was made from (a smaller preview of it),
    // turned by quarter turns clockwise: zoomed in beyond the preview's own
    // pixels the view draws from the file, read once when first needed. Set
    // after setImage, which forgets it; an empty path draws the image alone.
    void setSourceFile(const QString& path, int quarterTurns = 0);
    // Sets the background from a file or resource path; a missing one is ignored.
    void setBackground(QString imgUrl);
    // Back to the fitted view of the current image: zoom 1, centred, the
    // anchor at the top-left corner (the context menu's "还原").
    void resetZoom();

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
    void showImage(QImage* image);
    void refreshFrameSize();
    void fitImage();
    void zoomTo(qreal factor);
    const QImage& scaledForPaint(const QImage& source);
    const QImage& paintSource();
    const QImage& backgroundForPaint(const QSize& inner);

    QImage* _image;
    // The fitted size: the image scaled to fit the inner area at zoom 1,
    // recomputed whenever that area changes.
    int _imageDrawWidth;
    int _imageDrawHeight;
    // Where the image is drawn, in widget coordinates.
    int _drawX;
    int _drawY;
    int _drawWidth;
    int _drawHeight;
    QImage _background;
    // The inner area: the widget less its frame.
    int _frameWidth;
    int _frameHeight;
    qreal _zoomValue;
    QPoint _zoomPos;
    QPoint _oldPos;
    bool _pressed;
    // The image smoothly scaled to the drawn size in device pixels, made
    // once per size rather than on every paint.
    QImage _scaled;
    QSize _scaledFor;
    const QImage* _scaledFrom = nullptr;
    // The file behind a preview, and its pixels once a zoom needed them.
    QString _sourcePath;
    int _sourceTurns = 0;
    QImage _full;
    // The background likewise, scaled to the inner area in device pixels.
    QImage _backgroundScaled;
};
