#pragma once

#include "diagramcanvas.h"

#include <QColor>
#include <QPoint>

#include <vector>

class QPainter;

// clBtnFace is the application palette's button colour at the time of the call; clWindowText is
// the ink that reads on it (ReadableInk). Every other colour is fixed.
QColor ColorToRGB(TColor color);

// The contrast ratio of two colours as accessibility guidelines measure it: from 1 (the same
// luminance) to 21 (black on white).
double ContrastRatio(QColor a, QColor b);

// Black or white, whichever contrasts more with `background`. One of the two always reaches
// 4.5:1, so text in it is readable on any face a desktop scheme picks; on a light face it is black.
QColor ReadableInk(QColor background);

// The pixels of a one-pixel line from `from` towards `to`: the first pixel is drawn, the last is
// not (nothing at all when the two are equal). Where a line passes exactly between two pixels, the
// upper one is taken on a mostly horizontal line and the left one on a mostly vertical line.
std::vector<QPoint> LinePixels(QPoint from, QPoint to);

// Draws on a QPainter with the pixel rules of a Windows device context: one-pixel solid pen,
// solid brush, no antialiasing, shapes given by corners whose right and bottom edges are excluded.
// Saves the painter's state on construction and restores it on destruction.
class QtCanvas : public DiagramCanvas
{
public:
    explicit QtCanvas(QPainter &painter);
    ~QtCanvas() override;
    QtCanvas(const QtCanvas &) = delete;
    QtCanvas &operator=(const QtCanvas &) = delete;

    void setPenColor(TColor color) override;
    void setBrushColor(TColor color) override;
    void Rectangle(int x1, int y1, int x2, int y2) override;
    void Ellipse(int x1, int y1, int x2, int y2) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;

private:
    QPainter &m_painter;
    QPoint m_current;
};
