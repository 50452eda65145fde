#pragma once

// The board diagram, drawn once for every surface through a DiagramCanvas.
#include "boardprotocol.h"
#include "diagramcanvas.h"
#include "diagramgeometry.h"

#include <array>
#include <string>

// Each LED's colour, by colour index (0 red, 1 green, 2 blue), when bright and when dark.
constexpr std::array<TColor, kLedColours> kLedBrightColours{clRed, clLime, clBlue};
constexpr std::array<TColor, kLedColours> kLedDarkColours{clMaroon, clGreen, clNavy};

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
