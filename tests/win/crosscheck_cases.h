#pragma once

// The diagrams both halves of the pixel cross-check draw: the GDI half under Wine
// (gdi_render.cpp), the Qt half on Linux (test_gdi_crosscheck.cpp). One list, so the two cannot
// draw different things.
#include "boardprotocol.h"

#include <array>

struct CrossCheckCase {
    const char *name; // also the image's file name, without ".ppm"
    bool bright;
    LedFlags flags;
};

// Every on/off combination of the three colours, in a different order in each block of eight
// positions.
inline LedFlags CrossCheckMixedFlags()
{
    LedFlags flags{};
    for (int p = 0; p < 16; ++p) {
        const int pattern = p < 8 ? p : 7 - (p - 8);
        for (int c = 0; c < 3; ++c)
            flags[LedFlagIndex(p, c)] = (pattern >> c) & 1 ? 0x31 : 0;
    }
    return flags;
}

inline std::array<CrossCheckCase, 2> CrossCheckCases()
{
    return {{{"waiting", false, AllLedsOn()}, {"mixed", true, CrossCheckMixedFlags()}}};
}

// The main window's client area, which the images cover.
constexpr int kCrossCheckWidth = 623;
constexpr int kCrossCheckHeight = 401;
