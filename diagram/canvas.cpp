#include "canvas.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

QColor ColorToRGB(TColor color)
{
    switch (color) {
    case clBtnFace:
        return QGuiApplication::palette().color(QPalette::Button);
    case clWindowText:
        return ReadableInk(ColorToRGB(clBtnFace));
    case clWhite:
        return QColor(255, 255, 255);
    case clBlack:
        return QColor(0, 0, 0);
    case clMaroon:
        return QColor(128, 0, 0);
    case clRed:
        return QColor(255, 0, 0);
    case clGreen:
        return QColor(0, 128, 0);
    case clLime:
        return QColor(0, 255, 0);
    case clNavy:
        return QColor(0, 0, 128);
    case clBlue:
        return QColor(0, 0, 255);
    }
    return QColor(0, 0, 0);
}

namespace
{

double Luminance(QColor c)
{
    auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double ContrastRatio(QColor a, QColor b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableInk(QColor background)
{
    const QColor black(0, 0, 0), white(255, 255, 255);
    return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

namespace
{

int FloorDiv(int a, int b) // b > 0
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The minor coordinate at step i of n along a run of `delta`, halves rounded down (towards the
// upper or left pixel).
int MinorOffset(int i, int n, int delta)
{
    // round-half-down(i * delta / n) == ceil((2 * i * delta - n) / (2 * n))
    return -FloorDiv(n - 2 * i * delta, 2 * n);
}

// Qt outlines QRect(x, y, w, h) over x..x+w and y..y+h, one column and row more than the rect
// holds; a box whose last column and row are x2-1, y2-1 is therefore w = x2-1-x1.
QRect OutlineBox(int x1, int y1, int x2, int y2)
{
    return QRect(x1, y1, x2 - 1 - x1, y2 - 1 - y1);
}

} // namespace

std::vector<QPoint> LinePixels(QPoint from, QPoint to)
{
    const int dx = to.x() - from.x();
    const int dy = to.y() - from.y();
    const int n = std::max(std::abs(dx), std::abs(dy));
    std::vector<QPoint> pixels;
    pixels.reserve(n);
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    for (int i = 0; i < n; ++i) {
        if (xMajor)
            pixels.emplace_back(from.x() + (dx > 0 ? i : -i), from.y() + MinorOffset(i, n, dy));
        else
            pixels.emplace_back(from.x() + MinorOffset(i, n, dx), from.y() + (dy > 0 ? i : -i));
    }
    return pixels;
}

Canvas::Canvas(QPainter &painter) : m_painter(painter)
{
    m_painter.save();
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    setPenColor(clBlack);
    setBrushColor(clWhite);
}

Canvas::~Canvas()
{
    m_painter.restore();
}

void Canvas::setPenColor(TColor color)
{
    // Width 0 is Qt's cosmetic pen: exactly one pixel, whatever the transform. Square caps are
    // what makes a single point show; lines never rely on the caps (see LineTo).
    QPen pen(ColorToRGB(color), 0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    m_painter.setPen(pen);
}

void Canvas::setBrushColor(TColor color)
{
    m_painter.setBrush(QBrush(ColorToRGB(color), Qt::SolidPattern));
}

void Canvas::Rectangle(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    m_painter.drawRect(OutlineBox(x1, y1, x2, y2));
}

void Canvas::Ellipse(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    // Qt's fill alone leaves out the top row of the box; the pen, always on here, closes it.
    m_painter.drawEllipse(OutlineBox(x1, y1, x2, y2));
}

void Canvas::MoveTo(int x, int y)
{
    m_current = QPoint(x, y);
}

void Canvas::LineTo(int x, int y)
{
    // QPainter::drawLine draws the end pixel, and with a flat cap it drops the pixel at whichever
    // end it sorts last (for a line drawn up and to the left, the start), so the pixels are ours.
    const std::vector<QPoint> pixels = LinePixels(m_current, QPoint(x, y));
    if (!pixels.empty())
        m_painter.drawPoints(pixels.data(), static_cast<int>(pixels.size()));
    m_current = QPoint(x, y);
}
