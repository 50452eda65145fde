#include "qtboarddiagram.h"

#include "qtcanvas.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>

QPoint LedGroupCorner(int position, int originX, int originY)
{
    Q_ASSERT(position >= 0 && position < kLedPositions);
    const PixelPoint corner = LedGroupPlace(position, originX, originY);
    return QPoint(corner.x, corner.y);
}

int LedGroupAt(QPoint p, int originX, int originY)
{
    return LedGroupPlaceAt(p.x(), p.y(), originX, originY);
}

namespace
{

QRect ToQRect(PixelRect r)
{
    return QRect(r.left, r.top, r.width(), r.height());
}

PixelRect ToPixelRect(QRect r)
{
    return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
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
        QtCanvas canvas(painter);
        draw(canvas);
        return;
    }
    QImage layer(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.translate(-bounds.topLeft());
        QtCanvas canvas(layerPainter);
        draw(canvas);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (toDevice.type() <= QTransform::TxScale && toDevice.m11() > 0 && toDevice.m22() > 0) {
        const DevicePixelMap map{{toDevice.m11(), 1.0, toDevice.dx()},
                                 {toDevice.m22(), 1.0, toDevice.dy()}};
        const PixelRect layout = ToPixelRect(bounds);
        const PixelRect area = map.deviceRect(layout);
        QImage device(area.width(), area.height(), layer.format());
        ToDevicePixels(reinterpret_cast<const std::uint32_t *>(layer.constBits()),
                       static_cast<int>(layer.bytesPerLine() / 4), layout,
                       reinterpret_cast<std::uint32_t *>(device.bits()),
                       static_cast<int>(device.bytesPerLine() / 4), map);
        // Drawn in device pixels: the painter's whole mapping to the device undone.
        painter.setWorldTransform(toDevice.inverted() * painter.worldTransform());
        painter.drawImage(QPoint(area.left, area.top), device);
    } else {
        painter.drawImage(bounds.topLeft(), layer);
    }
    painter.restore();
}

} // namespace

void DrawBoard(QPainter &painter, bool bright, const LedFlags &flags, int originX, int originY,
               const LedFlags *held)
{
    DrawInWindowPixels(painter, ToQRect(DiagramBounds(originX, originY)), [&](QtCanvas &canvas) {
        DrawBoard(canvas, bright, flags, originX, originY, held);
    });
}

void DrawLedGroup(QPainter &painter, int red, int green, int blue, bool bright, int x, int y)
{
    DrawInWindowPixels(painter, ToQRect(LedGroupBounds(PixelPoint{x, y})), [&](QtCanvas &canvas) {
        DrawLedGroup(static_cast<DiagramCanvas &>(canvas), red, green, blue, bright, x, y);
    });
}
