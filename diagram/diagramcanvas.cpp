/*
 * Works out the diagram's colours and line pixels by plain arithmetic, without a toolkit.
 * ColorToRgb takes window text from ReadableInk, which weighs black against white by ContrastRatio
 * and so by Luminance. LinePixels rounds through MinorOffset and FloorDiv.
 */
#include "diagramcanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

Rgb ColorToRgb(TColor color, Rgb buttonFace)
{
    switch (color) {
    case clBtnFace:
        return buttonFace;
    case clWindowText:
        return ReadableInk(buttonFace);
    default:
        return FixedColour(color);
    }
}

namespace
{

double Luminance(Rgb c)
{
    auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

int FloorDiv(int a, int b) // b > 0
{
    // Integer division truncates towards zero, so negatives are rounded down by hand: for -3 and 2
    // this gives -(4 / 2) = -2.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The minor coordinate at step i of n along a run of `delta`, halves rounded down (towards the
// upper or left pixel).
int MinorOffset(int i, int n, int delta)
{
    // round-half-down(i * delta / n) == ceil((2 * i * delta - n) / (2 * n))
    return -FloorDiv(n - 2 * i * delta, 2 * n);
}

} // namespace

double ContrastRatio(Rgb a, Rgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb ReadableInk(Rgb background)
{
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

std::vector<PixelPoint> LinePixels(PixelPoint from, PixelPoint to)
{
    const int dx = to.x - from.x;
    const int dy = to.y - from.y;
    const int n = std::max(std::abs(dx), std::abs(dy));
    std::vector<PixelPoint> pixels;
    pixels.reserve(n);
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    // Stopping before n leaves out the end pixel, and equal points (n = 0) skip MinorOffset, which
    // would divide by zero. From (0,0) to (4,2), step 1 lies half-way and stays at y = 0: (0,0),
    // (1,0), (2,1), (3,1).
    for (int i = 0; i < n; ++i) {
        if (xMajor)
            pixels.push_back({from.x + (dx > 0 ? i : -i), from.y + MinorOffset(i, n, dy)});
        else
            pixels.push_back({from.x + MinorOffset(i, n, dx), from.y + (dy > 0 ? i : -i)});
    }
    return pixels;
}
