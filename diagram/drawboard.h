#pragma once

// The board diagram, drawn once for every surface through a DiagramCanvas.
#include "boardprotocol.h"
#include "diagramcanvas.h"

#include <string>

constexpr int kDiagramOriginX = 300;
constexpr int kDiagramOriginY = 20;
// The area the diagram covers in window pixels: x 290..509, y 10..339.
constexpr int kDiagramLeft = 290;
constexpr int kDiagramTop = 10;
constexpr int kDiagramWidth = 220;
constexpr int kDiagramHeight = 330;
// The box of an LED group, from its top left corner.
constexpr int kLedGroupWidth = 40;
constexpr int kLedGroupHeight = 38;

// Top left corner of the box of LED group `position` (0..15).
PixelPoint LedGroupPlace(int position, int originX, int originY);
// The LED group whose box holds window point (x, y), or -1 where there is none.
int LedGroupPlaceAt(int x, int y, int originX, int originY);

// The diagram in words. With a result on screen: "Position 5: red failed, green good, blue good";
// while the waiting diagram is shown: "Position 5: waiting for a result".
std::string LedGroupStatusText(int position, bool resultShown, const LedFlags &flags);
// The failed channels of the result on screen, position by position, or that there are none;
// while the waiting diagram is shown, that it waits for a result.
std::string FailedChannelsText(bool resultShown, const LedFlags &flags);

// `held`, where given: the LEDs drawn as held failures (lit, and crossed over their colour).
void DrawBoard(DiagramCanvas &canvas, bool bright, const LedFlags &flags, int originX, int originY,
               const LedFlags *held = nullptr);
// `position` only tells the canvas which LEDs it draws (DiagramCanvas::beginLed); `held` has bit
// 0 for red, 1 for green and 2 for blue.
void DrawLedGroup(DiagramCanvas &canvas, int red, int green, int blue, bool bright, int x, int y,
                  int position = -1, int held = 0);
