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
    if (position == 0)
        return QPoint(originX, originY + 275);
    // Positions 1..15 fill three columns right to left and five rows bottom to top.
    const int g = position - 1;
    const int column = g % 3;
    const int row = g / 3;
    return QPoint(originX + 160 - 80 * column, originY + 220 - 55 * row);
}

int LedGroupAt(QPoint p, int originX, int originY)
{
    for (int position = 0; position < 16; ++position) {
        if (QRect(LedGroupCorner(position, originX, originY), kLedGroupSize).contains(p))
            return position;
    }
    return -1;
}

namespace
{

constexpr const char *kColourNames[3] = {"red", "green", "blue"};

} // namespace

std::string LedGroupStatusText(int position, bool resultShown, const LedFlags &flags)
{
    std::string text = "Position " + std::to_string(position) + ": ";
    if (!resultShown)
        return text + "waiting for a result";
    for (int colour = 0; colour < 3; ++colour) {
        if (colour > 0)
            text += ", ";
        text += kColourNames[colour];
        text += flags[LedFlagIndex(position, colour)] ? " good" : " failed";
    }
    return text;
}

std::string FailedChannelsText(bool resultShown, const LedFlags &flags)
{
    if (!resultShown)
        return "Waiting for a result.";
    std::string failed;
    for (int position = 0; position < 16; ++position) {
        for (int colour = 0; colour < 3; ++colour) {
            if (flags[LedFlagIndex(position, colour)])
                continue;
            failed += failed.empty() ? "Failed channels: " : ", ";
            failed += "position " + std::to_string(position) + " " + kColourNames[colour];
        }
    }
    return failed.empty() ? "No failed channels." : failed + ".";
}

namespace
{

// One LED: filled in its shade when lit, otherwise an empty circle crossed by two two-pixel
// diagonals, in the ink that reads on the face (black on a light one, white on a dark one).
// (x1, y1) is the top left of the circle's box.
void DrawLed(Canvas &canvas, bool on, TColor lit, int x1, int y1, bool crossFromRight)
{
    const int x2 = x1 + 20;
    const int y2 = y1 + 20;
    if (on) {
        canvas.setBrushColor(lit);
        canvas.Ellipse(x1, y1, x2, y2);
        return;
    }
    canvas.setPenColor(clWindowText);
    canvas.setBrushColor(clBtnFace);
    canvas.Ellipse(x1, y1, x2, y2);
    // The red LED draws its lines from the right end, the bottom two from the left; with the end
    // pixel left out, this decides which corners of the box the cross touches.
    if (crossFromRight) {
        canvas.MoveTo(x2, y2);
        canvas.LineTo(x1, y1);
        canvas.MoveTo(x2 + 1, y2);
        canvas.LineTo(x1 + 1, y1);
        canvas.MoveTo(x2, y1);
        canvas.LineTo(x1, y2);
        canvas.MoveTo(x2 + 1, y1);
        canvas.LineTo(x1 + 1, y2);
    } else {
        canvas.MoveTo(x1, y1);
        canvas.LineTo(x2, y2);
        canvas.MoveTo(x1 + 1, y1);
        canvas.LineTo(x2 + 1, y2);
        canvas.MoveTo(x1, y2);
        canvas.LineTo(x2, y1);
        canvas.MoveTo(x1 + 1, y2);
        canvas.LineTo(x2 + 1, y1);
    }
    canvas.setPenColor(clWhite);
}

void DrawLedGroup(Canvas &canvas, int red, int green, int blue, bool bright, int x, int y)
{
    canvas.setBrushColor(clBtnFace);
    canvas.setPenColor(clWhite);
    canvas.Rectangle(x, y, x + 40, y + 38);
    DrawLed(canvas, red != 0, bright ? clRed : clMaroon, x + 10, y, true);
    DrawLed(canvas, green != 0, bright ? clLime : clGreen, x, y + 17, false);
    DrawLed(canvas, blue != 0, bright ? clBlue : clNavy, x + 20, y + 17, false);
}

void DrawGroupAt(Canvas &canvas, const LedFlags &flags, bool bright, int position, int originX,
                 int originY)
{
    const QPoint corner = LedGroupCorner(position, originX, originY);
    DrawLedGroup(canvas, flags[LedFlagIndex(position, 0)], flags[LedFlagIndex(position, 1)],
                 flags[LedFlagIndex(position, 2)], bright, corner.x(), corner.y());
}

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

void DrawBoard(QPainter &painter, bool bright, const LedFlags &flags, int originX, int originY)
{
    // The outline and the marks stay where the board is in the window; only the groups follow
    // the origin.
    QRect bounds = kDiagramArea;
    for (int position = 0; position < 16; ++position)
        bounds |= LedGroupBounds(LedGroupCorner(position, originX, originY));
    DrawInWindowPixels(painter, bounds, [&](Canvas &canvas) {
        canvas.setPenColor(clWhite);
        canvas.setBrushColor(clBtnFace);
        canvas.Rectangle(290, 10, 510, 340);

        canvas.setBrushColor(clBlack);
        canvas.setPenColor(clMaroon);
        canvas.Rectangle(310, 10, 329, 17);
        canvas.Rectangle(390, 10, 409, 17);
        canvas.Rectangle(470, 10, 489, 17);
        canvas.Rectangle(503, 82, 510, 101);
        canvas.Rectangle(503, 137, 510, 156);
        canvas.Rectangle(503, 192, 510, 211);

        canvas.setBrushColor(clBtnFace);
        for (int column = 0; column < 3; ++column) {
            for (int row = 0; row < 5; ++row)
                DrawGroupAt(canvas, flags, bright, 3 * row + column + 1, originX, originY);
        }
        DrawGroupAt(canvas, flags, bright, 0, originX, originY);
    });
}

void DrawLedGroup(QPainter &painter, int red, int green, int blue, bool bright, int x, int y)
{
    DrawInWindowPixels(painter, LedGroupBounds(QPoint(x, y)), [&](Canvas &canvas) {
        DrawLedGroup(canvas, red, green, blue, bright, x, y);
    });
}
