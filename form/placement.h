#pragma once

// Where a window goes on a screen, in plain numbers so that any front-end can use it.

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint &) const = default;
};

// Left, top, width and height.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The top left corner for a window whose frame, at its described place, is `frame`, on a screen
// whose free area (without panels and docks) is `available`. A frame that fits stays where it is
// described; otherwise it moves the least that brings it inside. Along a side where it is larger
// than the area it starts at the area's edge, so its top left corner (caption and menu) stays
// on the screen.
ScreenPoint PlaceOnScreen(ScreenRect frame, ScreenRect available);
