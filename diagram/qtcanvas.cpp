#include "qtcanvas.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPen>

namespace
{

QColor ToQColor(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

Rgb FromQColor(QColor c)
{
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}

// Qt outlines QRect(x, y, w, h) over x..x+w and y..y+h, one column and row more than the rect
// holds; a box whose last column and row are x2-1, y2-1 is therefore w = x2-1-x1.
QRect OutlineBox(int x1, int y1, int x2, int y2)
{
    return QRect(x1, y1, x2 - 1 - x1, y2 - 1 - y1);
}

} // namespace

QColor ColorToRGB(TColor color)
{
    return ToQColor(
        ColorToRgb(color, FromQColor(QGuiApplication::palette().color(QPalette::Button))));
}

double ContrastRatio(QColor a, QColor b)
{
    return ContrastRatio(FromQColor(a), FromQColor(b));
}

QColor ReadableInk(QColor background)
{
    return ToQColor(ReadableInk(FromQColor(background)));
}

std::vector<QPoint> LinePixels(QPoint from, QPoint to)
{
    std::vector<QPoint> pixels;
    for (const PixelPoint p :
         LinePixels(PixelPoint{from.x(), from.y()}, PixelPoint{to.x(), to.y()}))
        pixels.emplace_back(p.x, p.y);
    return pixels;
}

QtCanvas::QtCanvas(QPainter &painter) : m_painter(painter)
{
    m_painter.save();
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    setPenColor(clBlack);
    setBrushColor(clWhite);
}

QtCanvas::~QtCanvas()
{
    m_painter.restore();
}

void QtCanvas::setPenColor(TColor color)
{
    // Width 0 is Qt's cosmetic pen: exactly one pixel, whatever the transform. Square caps are
    // what makes a single point show; lines never rely on the caps (see LineTo).
    QPen pen(ColorToRGB(color), 0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    m_painter.setPen(pen);
}

void QtCanvas::setBrushColor(TColor color)
{
    m_painter.setBrush(QBrush(ColorToRGB(color), Qt::SolidPattern));
}

void QtCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    m_painter.drawRect(OutlineBox(x1, y1, x2, y2));
}

void QtCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    // Qt's fill alone leaves out the top row of the box; the pen, always on here, closes it.
    m_painter.drawEllipse(OutlineBox(x1, y1, x2, y2));
}

void QtCanvas::MoveTo(int x, int y)
{
    m_current = QPoint(x, y);
}

void QtCanvas::LineTo(int x, int y)
{
    // QPainter::drawLine draws the end pixel, and with a flat cap it drops the pixel at whichever
    // end it sorts last (for a line drawn up and to the left, the start), so the pixels are ours.
    const std::vector<QPoint> pixels = LinePixels(m_current, QPoint(x, y));
    if (!pixels.empty())
        m_painter.drawPoints(pixels.data(), static_cast<int>(pixels.size()));
    m_current = QPoint(x, y);
}
