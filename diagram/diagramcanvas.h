#pragma once

// The drawing surface the board diagram is written against, free of any toolkit: the pen and
// brush colours and the four shapes of a Windows device context. The Qt front-end draws through a
// QPainter adapter (qtcanvas.h), the Windows one through GDI itself (gdicanvas.h), reports through
// SVG (svgcanvas.h).
#include <cstdint>
#include <vector>

// Colours by the names the board diagram uses for them.
enum TColor {
    clBtnFace,
    clWindowText,
    clWhite,
    clBlack,
    clMaroon,
    clRed,
    clGreen,
    clLime,
    clNavy,
    clBlue
};

// The one colour type of every canvas and window: 8 bits a channel.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

// The fixed colours, the one table of them (clBtnFace and clWindowText depend on the desktop and
// read black here).
constexpr Rgb FixedColour(TColor color)
{
    switch (color) {
    case clWhite:
        return {255, 255, 255};
    case clMaroon:
        return {128, 0, 0};
    case clRed:
        return {255, 0, 0};
    case clGreen:
        return {0, 128, 0};
    case clLime:
        return {0, 255, 0};
    case clNavy:
        return {0, 0, 128};
    case clBlue:
        return {0, 0, 255};
    case clBtnFace:
    case clWindowText:
    case clBlack:
        break;
    }
    return {0, 0, 0};
}

// The colour `color` stands for on a system whose button face is `buttonFace`: clBtnFace is that
// face, clWindowText the ink that reads on it (ReadableInk); every other colour is fixed.
Rgb ColorToRgb(TColor color, Rgb buttonFace);

// The contrast ratio of two colours as accessibility guidelines measure it: from 1 (the same
// luminance) to 21 (black on white).
double ContrastRatio(Rgb a, Rgb b);

// Black or white, whichever contrasts more with `background`. One of the two always reaches
// 4.5:1, so text in it is readable on any face a desktop scheme picks; on a light face it is black.
Rgb ReadableInk(Rgb background);

struct PixelPoint {
    int x = 0, y = 0;
    bool operator==(const PixelPoint &) const = default;
};

// The pixels of a one-pixel line from `from` towards `to`: the first pixel is drawn, the last is
// not (nothing at all when the two are equal). Where a line passes exactly between two pixels, the
// upper one is taken on a mostly horizontal line and the left one on a mostly vertical line.
std::vector<PixelPoint> LinePixels(PixelPoint from, PixelPoint to);

// Shapes are given by corners whose right and bottom edges are excluded; the pen is solid and one
// pixel wide, the brush solid.
class DiagramCanvas
{
public:
    virtual ~DiagramCanvas() = default;

    virtual void setPenColor(TColor color) = 0;
    virtual void setBrushColor(TColor color) = 0;

    // Covers x1..x2-1, y1..y2-1: outline in the pen, inside in the brush.
    virtual void Rectangle(int x1, int y1, int x2, int y2) = 0;
    // Inscribed in the same box as Rectangle, outline in the pen, inside in the brush.
    virtual void Ellipse(int x1, int y1, int x2, int y2) = 0;
    virtual void MoveTo(int x, int y) = 0;
    // Draws from the current point up to, not including, (x, y), which becomes the current point.
    virtual void LineTo(int x, int y) = 0;

    // Said before the shapes of one LED (position 0..15, colour 0 red, 1 green, 2 blue), for a
    // surface that marks LEDs on its own (the SVG picture shades them); screens ignore it.
    virtual void beginLed(int /*position*/, int /*colour*/) {}
    virtual void endLed() {}
};
