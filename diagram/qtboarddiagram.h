#pragma once

// The board diagram on a QPainter (through QtCanvas), with the window's geometry in Qt's types.
#include "boardprotocol.h"
#include "drawboard.h"

#include <QPoint>
#include <QRect>

class QPainter;

// The area the diagram covers in window pixels: x 290..509, y 10..339.
constexpr QRect kDiagramArea{kDiagramLeft, kDiagramTop, kDiagramWidth, kDiagramHeight};
// The box of an LED group, from its top left corner.
constexpr QSize kLedGroupSize{kLedGroupWidth, kLedGroupHeight};
// Top left corner of the box of LED group `position` (0..15).
QPoint LedGroupCorner(int position, int originX, int originY);
// The LED group whose box holds window point `p`, or -1 where there is none.
int LedGroupAt(QPoint p, int originX, int originY);

// The same diagram as drawboard.h's, on a QPainter, whole window pixels at any scale.
void DrawBoard(QPainter &painter, bool bright, const LedFlags &flags, int originX, int originY,
               const LedFlags *held = nullptr);
void DrawLedGroup(QPainter &painter, int red, int green, int blue, bool bright, int x, int y);
