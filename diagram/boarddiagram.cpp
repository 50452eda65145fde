#include "boarddiagram.h"

#include "canvas.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

QPoint LedGroupCorner(int position, int originX, int originY)
{
    Q_ASSERT(position >= 0 && position < 16);
    const PixelPoint corner = LedGroupPlace(position, originX, originY);
    return QPoint(corner.x, corner.y);
}

int LedGroupAt(QPoint p, int originX, int originY)
{
    return LedGroupPlaceAt(p.x(), p.y(), originX, originY);
}

namespace
{

// The pixels a group may touch: its box and the blue cross one column beyond it.
QRect LedGroupBounds(QPoint corner)
{
    return QRect(corner, QSize(kLedGroupSize.width() + 1, kLedGroupSize.height()));
}

// The first device pixel whose centre lies at or after window coordinate v.
int FirstDevicePixel(qreal scale, qreal shift, int v)
{
    return int(std::ceil(scale * v + shift - 0.5));
}

// The layer brought to device pixels: each device pixel takes the colour of the window pixel its
// centre lies in. Returns the image and, in `topLeft`, the device pixel it starts at.
QImage ToDevicePixels(const QImage &layer, QRect bounds, const QTransform &toDevice,
                      QPoint &topLeft)
{
    const qreal sx = toDevice.m11(), sy = toDevice.m22();
    const qreal dx = toDevice.dx(), dy = toDevice.dy();
    const int x0 = FirstDevicePixel(sx, dx, bounds.left());
    const int y0 = FirstDevicePixel(sy, dy, bounds.top());
    const int x1 = FirstDevicePixel(sx, dx, bounds.right() + 1);
    const int y1 = FirstDevicePixel(sy, dy, bounds.bottom() + 1);
    QImage device(std::max(0, x1 - x0), std::max(0, y1 - y0), layer.format());
    std::vector<int> column(device.width());
    for (int x = 0; x < device.width(); ++x) {
        const int lx = int(std::floor((x0 + x + 0.5 - dx) / sx)) - bounds.left();
        column[x] = std::clamp(lx, 0, layer.width() - 1);
    }
    for (int y = 0; y < device.height(); ++y) {
        const int ly = std::clamp(int(std::floor((y0 + y + 0.5 - dy) / sy)) - bounds.top(), 0,
                                  layer.height() - 1);
        const auto *from = reinterpret_cast<const QRgb *>(layer.constScanLine(ly));
        auto *to = reinterpret_cast<QRgb *>(device.scanLine(y));
        for (int x = 0; x < device.width(); ++x)
            to[x] = from[column[x]];
    }
    topLeft = QPoint(x0, y0);
    return device;
}

// The drawing is made of single window pixels. Where a window pixel is one device pixel (or a
// whole number of them apart, by a plain shift) the canvas draws straight onto the painter.
// Otherwise (a scaled desktop, a high-density screen) it draws at one pixel per window pixel into
// a layer, and each device pixel takes the colour of the window pixel it lies in: every window
// pixel becomes a solid block, so lines stay joined, outlines closed and edges sharp, with the
// same geometry as on an unscaled screen.
template <typename Draw> void DrawInWindowPixels(QPainter &painter, QRect bounds, Draw draw)
{
    const QTransform toDevice = painter.deviceTransform();
    const bool plainShift = toDevice.type() <= QTransform::TxTranslate &&
                            toDevice.dx() == std::round(toDevice.dx()) &&
                            toDevice.dy() == std::round(toDevice.dy());
    if (plainShift) {
        Canvas canvas(painter);
        draw(canvas);
        return;
    }
    QImage layer(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.translate(-bounds.topLeft());
        Canvas canvas(layerPainter);
        draw(canvas);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (toDevice.type() <= QTransform::TxScale && toDevice.m11() > 0 && toDevice.m22() > 0) {
        QPoint topLeft;
        const QImage device = ToDevicePixels(layer, bounds, toDevice, topLeft);
        // Drawn in device pixels: the painter's whole mapping to the device undone.
        painter.setWorldTransform(toDevice.inverted() * painter.worldTransform());
        painter.drawImage(topLeft, device);
    } else {
        painter.drawImage(bounds.topLeft(), layer);
    }
    painter.restore();
}

} // namespace

void DrawBoard(QPainter &painter, bool bright, const LedFlags &flags, int originX, int originY,
               const LedFlags *held)
{
    // The outline and the marks stay where the board is in the window; only the groups follow
    // the origin.
    QRect bounds = kDiagramArea;
    for (int position = 0; position < 16; ++position)
        bounds |= LedGroupBounds(LedGroupCorner(position, originX, originY));
    DrawInWindowPixels(painter, bounds, [&](Canvas &canvas) {
        DrawBoard(canvas, bright, flags, originX, originY, held);
    });
}

void DrawLedGroup(QPainter &painter, int red, int green, int blue, bool bright, int x, int y)
{
    DrawInWindowPixels(painter, LedGroupBounds(QPoint(x, y)), [&](Canvas &canvas) {
        DrawLedGroup(static_cast<DiagramCanvas &>(canvas), red, green, blue, bright, x, y);
    });
}
