#pragma once

// The board diagram on a Windows device context at the window's scale, whole layout pixels at
// any dpi: the GDI counterpart of qtboarddiagram.h.
#include "drawboard.h"

#include <windows.h>

// The diagram in layout pixels (96 dpi) on `dc`, whose pixels are the device's at `dpi`: at 96
// dpi straight through GDI; otherwise drawn as at 96 dpi into a layer on the button face and
// brought to device pixels (ToDevicePixels), so every line stays one joined stroke of whole
// blocks, every outline closed, every edge sharp.
void DrawBoardAtDpi(HDC dc, int dpi, bool bright, const LedFlags &flags, int originX, int originY,
                    const LedFlags *held = nullptr);
