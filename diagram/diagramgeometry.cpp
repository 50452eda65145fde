/*
 * Works out where each LED group sits in layout pixels, which pixels the diagram can touch, and
 * how those land on a screen of another scale. Boxes, hit tests and bounds all derive from
 * LedGroupPlace. DeviceAxis holds one rounding rule for edges and one for pixel centres;
 * ToDevicePixels sizes its output by the first and picks its source by the second.
 */
#include "diagramgeometry.h"

#include "boardprotocol.h"

#include <algorithm>
#include <cmath>
#include <vector>

PixelRect PixelRect::united(const PixelRect &other) const
{
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
}

PixelPoint LedGroupPlace(int position, int originX, int originY)
{
    if (position == 0)
        return {originX, originY + 275};
    // Positions 1..15 fill three columns right to left and five rows bottom to top.
    const int g = position - 1;
    const int column = g % 3;
    const int row = g / 3;
    // Position 5 gives g = 4, column 1 and row 1, so its corner is originX + 80, originY + 165.
    return {originX + 160 - 80 * column, originY + 220 - 55 * row};
}

PixelRect LedGroupBox(int position, int originX, int originY)
{
    const PixelPoint c = LedGroupPlace(position, originX, originY);
    return {c.x, c.y, c.x + kLedGroupWidth, c.y + kLedGroupHeight};
}

int LedGroupPlaceAt(int x, int y, int originX, int originY)
{
    // Groups lie 80 apart across and 55 down while a box is 40 by 38, so no two boxes overlap and
    // the search order cannot change the answer.
    for (int position = 0; position < kLedPositions; ++position)
        if (LedGroupBox(position, originX, originY).contains(x, y))
            return position;
    return -1;
}

PixelRect LedGroupBounds(PixelPoint corner)
{
    return {corner.x, corner.y, corner.x + kLedGroupWidth + 1, corner.y + kLedGroupHeight};
}

PixelRect DiagramBounds(int originX, int originY)
{
    PixelRect bounds = kDiagramRect;
    for (int position = 0; position < kLedPositions; ++position)
        bounds = bounds.united(LedGroupBounds(LedGroupPlace(position, originX, originY)));
    return bounds;
}

// Written over numerator and denominator so that whole units (a dpi and 96) divide exactly:
// ceil(v * device / layout + shift - 1/2) and floor((d + 1/2 - shift) * layout / device).
int DeviceAxis::firstDevicePixel(int v) const
{
    // At 144 dpi, v = 1 gives (288 - 96) / 192 = 1 and v = 2 gives 2.5, rounded up to 3, so layout
    // pixel 1 covers device pixels 1 and 2.
    return static_cast<int>(std::ceil((2.0 * v * deviceUnits + (2.0 * shift - 1.0) * layoutUnits) /
                                      (2.0 * layoutUnits)));
}

int DeviceAxis::layoutPixel(int d) const
{
    return static_cast<int>(
        std::floor((2.0 * d + 1.0 - 2.0 * shift) * layoutUnits / (2.0 * deviceUnits)));
}

PixelRect DevicePixelMap::deviceRect(PixelRect layout) const
{
    const PixelRect r{x.firstDevicePixel(layout.left), y.firstDevicePixel(layout.top),
                      x.firstDevicePixel(layout.right), y.firstDevicePixel(layout.bottom)};
    return {r.left, r.top, std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

PixelPoint DevicePixelMap::layoutPoint(PixelPoint device) const
{
    return {x.layoutPixel(device.x), y.layoutPixel(device.y)};
}

DevicePixelMap DevicePixelsAtDpi(int dpi)
{
    const DeviceAxis axis{static_cast<double>(dpi), 96.0, 0.0};
    return {axis, axis};
}

void ToDevicePixels(const std::uint32_t *layer, int layerStride, PixelRect bounds,
                    std::uint32_t *out, int outStride, const DevicePixelMap &map)
{
    const PixelRect device = map.deviceRect(bounds);
    // An empty box has to leave here: std::clamp below needs an upper limit that is not under 0.
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return;
    // The source column is the same for every row, so it is looked up once per device column.
    std::vector<int> column(static_cast<std::size_t>(device.width()));
    for (int x = 0; x < device.width(); ++x)
        column[static_cast<std::size_t>(x)] =
            std::clamp(map.x.layoutPixel(device.left + x) - bounds.left, 0, bounds.width() - 1);
    for (int y = 0; y < device.height(); ++y) {
        const int from =
            std::clamp(map.y.layoutPixel(device.top + y) - bounds.top, 0, bounds.height() - 1);
        const std::uint32_t *in = layer + static_cast<std::ptrdiff_t>(from) * layerStride;
        std::uint32_t *to = out + static_cast<std::ptrdiff_t>(y) * outStride;
        for (int x = 0; x < device.width(); ++x)
            to[x] = in[column[static_cast<std::size_t>(x)]];
    }
}
