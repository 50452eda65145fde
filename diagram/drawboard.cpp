#include "drawboard.h"

namespace
{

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
    const int x2 = x1 + kLedSize;
    const int y2 = y1 + kLedSize;
    if (on) {
        canvas.setBrushColor(lit);
        canvas.Ellipse(x1, y1, x2, y2);
        if (held) {
            const Rgb ink = ReadableInk(ColorToRgb(lit, Rgb{}));
            canvas.setPenColor(ink == Rgb{} ? clBlack : clWhite);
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
    for (int colour = 0; colour < kLedColours; ++colour) {
        if (colour > 0)
            text += ", ";
        text += kLedColourNames[colour];
        text += flags[LedFlagIndex(position, colour)] ? " good" : " failed";
    }
    return text;
}

std::string FailedChannelsText(bool resultShown, const LedFlags &flags)
{
    if (!resultShown)
        return "Waiting for a result.";
    std::string failed;
    for (int position = 0; position < kLedPositions; ++position) {
        for (int colour = 0; colour < 3; ++colour) {
            if (flags[LedFlagIndex(position, colour)])
                continue;
            failed += failed.empty() ? "Failed channels: " : ", ";
            failed += "position " + std::to_string(position) + " " + kLedColourNames[colour];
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
    const int on[kLedColours] = {red, green, blue};
    for (int colour = 0; colour < kLedColours; ++colour) {
        const PixelPoint at = kLedOffsets[static_cast<std::size_t>(colour)];
        canvas.beginLed(position, colour);
        // The red LED's cross is drawn from its right end (see DrawCross).
        DrawLed(canvas, on[colour] != 0, held & (1 << colour),
                (bright ? kLedBrightColours : kLedDarkColours)[static_cast<std::size_t>(colour)],
                x + at.x, y + at.y, colour == 0);
        canvas.endLed();
    }
}

void DrawBoard(DiagramCanvas &canvas, bool bright, const LedFlags &flags, int originX, int originY,
               const LedFlags *held)
{
    // The outline and the marks stay where the board is in the window; only the groups follow
    // the origin.
    canvas.setPenColor(clWhite);
    canvas.setBrushColor(clBtnFace);
    canvas.Rectangle(kDiagramRect.left, kDiagramRect.top, kDiagramRect.right, kDiagramRect.bottom);

    canvas.setBrushColor(clBlack);
    canvas.setPenColor(clMaroon);
    for (const PixelRect &mark : kBoardMarks)
        canvas.Rectangle(mark.left, mark.top, mark.right, mark.bottom);

    canvas.setBrushColor(clBtnFace);
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 5; ++row)
            DrawGroupAt(canvas, flags, bright, 3 * row + column + 1, originX, originY, held);
    }
    DrawGroupAt(canvas, flags, bright, 0, originX, originY, held);
}
