#pragma once
#include "boardprotocol.h"
#include <QPoint>
#include <QRect>
class QPainter;
constexpr int kDiagramOriginX = 300;
constexpr int kDiagramOriginY = 20;
// The area the diagram covers in window pixels: x 290..509, y 10..339.
constexpr QRect kDiagramArea{290, 10, 220, 330};
// Top left corner of the box of LED group `position` (0..15).
QPoint LedGroupCorner(int position, int originX, int originY);
void DrawBoard(QPainter &painter, bool bright, const LedFlags &flags, int originX, int originY);
void DrawLedGroup(QPainter &painter, int red, int green, int blue, bool bright, int x, int y);
