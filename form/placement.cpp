#include "placement.h"

#include <algorithm>

namespace
{

// One axis: the least move that keeps [start, start + size) inside [areaStart, areaStart +
// areaSize), or the area's start when it cannot.
int PlaceAlong(int start, int size, int areaStart, int areaSize)
{
    return std::max(areaStart, std::min(start, areaStart + areaSize - size));
}

} // namespace

ScreenPoint PlaceOnScreen(ScreenRect frame, ScreenRect available)
{
    return {PlaceAlong(frame.x, frame.width, available.x, available.width),
            PlaceAlong(frame.y, frame.height, available.y, available.height)};
}
