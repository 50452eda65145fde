#include "drawboard.h"

PixelPoint LedGroupPlace(int position, int originX, int originY)
{
    if (position == 0)
        return {originX, originY + 275};
    // Positions 1..15 fill three columns right to left and five rows bottom to top.
    const int g = position - 1;
    const int column = g % 3;
    const int row = g / 3;
    return {originX + 160 - 80 * column, originY + 220 - 55 * row};
}

int LedGroupPlaceAt(int x, int y, int originX, int originY)
{
    for (int position = 0; position < 16; ++position) {
        const PixelPoint c = LedGroupPlace(position, originX, originY);
        if (x >= c.x && x < c.x + kLedGroupWidth && y >= c.y && y < c.y + kLedGroupHeight)
            return position;
    }
    return -1;
}

namespace
{

constexpr const char *kColourNames[3] = {"red", "green", "blue"};

// The two two-pixel diagonals over an LED's box. The red LED draws its lines from the right end,
// the bottom two from the left; with the end pixel left out, this decides which corners of the
// box the cross touches.
void DrawCross(DiagramCanvas &canvas, int x1, int y1, int x2, int y2, bool crossFromRight)
{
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
}

// One LED: filled in its shade when lit, otherwise an empty circle crossed by two two-pixel
// diagonals, in the ink that reads on the face (black on a light one, white on a dark one).
// A held failure (good now, failed before) is lit and crossed, in the ink that reads on its
// colour, so it is told from a live one at a glance. (x1, y1) is the top left of the circle's box.
void DrawLed(DiagramCanvas &canvas, bool on, bool held, TColor lit, int x1, int y1,
             bool crossFromRight)
{
    const int x2 = x1 + 20;
    const int y2 = y1 + 20;
    if (on) {
        canvas.setBrushColor(lit);
        canvas.Ellipse(x1, y1, x2, y2);
        if (held) {
            const CanvasRgb ink = ReadableInk(ColorToRgb(lit, CanvasRgb{}));
            canvas.setPenColor(ink == CanvasRgb{} ? clBlack : clWhite);
            DrawCross(canvas, x1, y1, x2, y2, crossFromRight);
            canvas.setPenColor(clWhite);
        }
        return;
    }
    canvas.setPenColor(clWindowText);
    canvas.setBrushColor(clBtnFace);
    canvas.Ellipse(x1, y1, x2, y2);
    DrawCross(canvas, x1, y1, x2, y2, crossFromRight);
    canvas.setPenColor(clWhite);
}

void DrawGroupAt(DiagramCanvas &canvas, const LedFlags &flags, bool bright, int position,
                 int originX, int originY, const LedFlags *held)
{
    const PixelPoint corner = LedGroupPlace(position, originX, originY);
    const int heldBits = held ? ((*held)[LedFlagIndex(position, 0)] ? 1 : 0) |
                                    ((*held)[LedFlagIndex(position, 1)] ? 2 : 0) |
                                    ((*held)[LedFlagIndex(position, 2)] ? 4 : 0)
                              : 0;
    DrawLedGroup(canvas, flags[LedFlagIndex(position, 0)], flags[LedFlagIndex(position, 1)],
                 flags[LedFlagIndex(position, 2)], bright, corner.x, corner.y, position, heldBits);
}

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

void DrawLedGroup(DiagramCanvas &canvas, int red, int green, int blue, bool bright, int x, int y,
                  int position, int held)
{
    canvas.setBrushColor(clBtnFace);
    canvas.setPenColor(clWhite);
    canvas.Rectangle(x, y, x + kLedGroupWidth, y + kLedGroupHeight);
    canvas.beginLed(position, 0);
    DrawLed(canvas, red != 0, held & 1, bright ? clRed : clMaroon, x + 10, y, true);
    canvas.endLed();
    canvas.beginLed(position, 1);
    DrawLed(canvas, green != 0, held & 2, bright ? clLime : clGreen, x, y + 17, false);
    canvas.endLed();
    canvas.beginLed(position, 2);
    DrawLed(canvas, blue != 0, held & 4, bright ? clBlue : clNavy, x + 20, y + 17, false);
    canvas.endLed();
}

void DrawBoard(DiagramCanvas &canvas, bool bright, const LedFlags &flags, int originX, int originY,
               const LedFlags *held)
{
    // The outline and the marks stay where the board is in the window; only the groups follow
    // the origin.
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
            DrawGroupAt(canvas, flags, bright, 3 * row + column + 1, originX, originY, held);
    }
    DrawGroupAt(canvas, flags, bright, 0, originX, originY, held);
}
