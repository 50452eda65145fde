#pragma once

// Where the board diagram lies in the window and how its layout pixels land on a screen's device
// pixels: pure functions, the same for every front-end, tested with numbers.
#include "diagramcanvas.h"

#include <array>
#include <cstdint>

// A box of pixels; the right and bottom edges are excluded.
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool contains(int x, int y) const
    {
        return x >= left && x < right && y >= top && y < bottom;
    }
    constexpr PixelPoint centre() const { return {(left + right - 1) / 2, (top + bottom - 1) / 2}; }
    PixelRect united(const PixelRect &other) const;
    bool operator==(const PixelRect &) const = default;
};

// The diagram's layout, in window pixels at 96 dpi. The LED groups follow the origin; the board's
// outline and marks stay where the board is in the window.
constexpr int kDiagramOriginX = 300;
constexpr int kDiagramOriginY = 20;
// The board: x 290..509, y 10..339.
constexpr int kDiagramLeft = 290;
constexpr int kDiagramTop = 10;
constexpr int kDiagramWidth = 220;
constexpr int kDiagramHeight = 330;
constexpr PixelRect kDiagramRect{kDiagramLeft, kDiagramTop, kDiagramLeft + kDiagramWidth,
                                 kDiagramTop + kDiagramHeight};
// The connectors on the board's top and right edges.
constexpr std::array<PixelRect, 6> kBoardMarks{{{310, 10, 329, 17},
                                                {390, 10, 409, 17},
                                                {470, 10, 489, 17},
                                                {503, 82, 510, 101},
                                                {503, 137, 510, 156},
                                                {503, 192, 510, 211}}};
// The box of an LED group, from its top left corner.
constexpr int kLedGroupWidth = 40;
constexpr int kLedGroupHeight = 38;
// An LED's circle in its group's box, by colour (0 red, 1 green, 2 blue): its top left corner.
constexpr std::array<PixelPoint, 3> kLedOffsets{{{10, 0}, {0, 17}, {20, 17}}};
constexpr int kLedSize = 20;

// Top left corner of the box of LED group `position` (0..15).
PixelPoint LedGroupPlace(int position, int originX, int originY);
// The LED group whose box holds window point (x, y), or -1 where there is none.
int LedGroupPlaceAt(int x, int y, int originX, int originY);
// The box of LED group `position`.
PixelRect LedGroupBox(int position, int originX, int originY);
// The pixels a group may touch: its box and the blue cross one column beyond it.
PixelRect LedGroupBounds(PixelPoint corner);
// Every pixel the diagram may touch: the board and each group's bounds.
PixelRect DiagramBounds(int originX, int originY);

// One axis of a screen's scale: `deviceUnits` device pixels for every `layoutUnits` layout pixels,
// then moved by `shift` device pixels. Windows gives its dpi and 96, Qt its transform's factor and
// 1; whole numbers stay exact.
struct DeviceAxis {
    double deviceUnits = 1, layoutUnits = 1, shift = 0;
    // The first device pixel whose centre lies at or after layout coordinate v.
    int firstDevicePixel(int v) const;
    // The layout pixel that the centre of device pixel d lies in.
    int layoutPixel(int d) const;
};

struct DevicePixelMap {
    DeviceAxis x, y;
    // The device pixels whose centres lie in `layout`.
    PixelRect deviceRect(PixelRect layout) const;
    // The layout pixel a device pixel's centre lies in.
    PixelPoint layoutPoint(PixelPoint device) const;
};

// The layout at 96 dpi shown at `dpi`.
DevicePixelMap DevicePixelsAtDpi(int dpi);

// Brings a picture drawn in layout pixels (`layer`, covering `bounds`, `layerStride` pixels a row)
// to device pixels (`out`, covering map.deviceRect(bounds), `outStride` pixels a row): each device
// pixel takes the colour of the layout pixel its centre lies in, so every layout pixel becomes a
// solid block and lines stay joined, outlines closed and edges sharp.
void ToDevicePixels(const std::uint32_t *layer, int layerStride, PixelRect bounds,
                    std::uint32_t *out, int outStride, const DevicePixelMap &map);
