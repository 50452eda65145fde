/*
 * Draws the board on a device context at a given dpi. Away from 96 dpi the picture goes through
 * two memory bitmaps: GdiCanvas draws into the first in layout pixels, ToDevicePixels fills the
 * second from it, and one blit puts that on the target.
 */
#include "gdiboarddiagram.h"

#include "gdicanvas.h"

#include <cstdint>

namespace
{

// A 32-bit top-down bitmap of the given size with its bits, selected into a memory DC.
struct PixelBuffer {
    PixelBuffer(HDC like, int width, int height) : width(width), height(height)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height stores the top row first, so row y starts at bits + y * width; 32-bit
        // rows have no padding, which lets width serve as the stride.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc = CreateCompatibleDC(like);
        void *data = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &data, nullptr, 0);
        bits = static_cast<std::uint32_t *>(data);
        old = bitmap ? SelectObject(dc, bitmap) : nullptr;
    }
    ~PixelBuffer()
    {
        // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back
        // first.
        if (old)
            SelectObject(dc, old);
        if (bitmap)
            DeleteObject(bitmap);
        DeleteDC(dc);
    }
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;
    bool valid() const { return bits != nullptr; }

    int width, height;
    HDC dc;
    HBITMAP bitmap = nullptr;
    std::uint32_t *bits = nullptr;
    HGDIOBJ old = nullptr;
};

} // namespace

void DrawBoardAtDpi(HDC dc, int dpi, bool bright, const LedFlags &flags, int originX, int originY,
                    const LedFlags *held)
{
    if (dpi == 96) {
        GdiCanvas canvas(dc);
        DrawBoard(canvas, bright, flags, originX, originY, held);
        return;
    }
    const PixelRect area = DiagramBounds(originX, originY);
    const DevicePixelMap map = DevicePixelsAtDpi(dpi);
    const PixelRect device = map.deviceRect(area);
    PixelBuffer layer(dc, area.width(), area.height());
    PixelBuffer scaled(dc, device.width(), device.height());
    if (!layer.valid() || !scaled.valid())
        return;
    RECT all{0, 0, layer.width, layer.height};
    // The blit copies the whole rectangle, so pixels no shape covers need the face colour. Filling
    // comes before the origin moves because the rectangle is counted from 0, 0.
    FillRect(layer.dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    SetViewportOrgEx(layer.dc, -area.left, -area.top, nullptr);
    {
        GdiCanvas canvas(layer.dc);
        DrawBoard(canvas, bright, flags, originX, originY, held);
    }
    // GDI may batch its calls; the layer's bits are complete for direct reading only after the
    // flush.
    GdiFlush();
    ToDevicePixels(layer.bits, layer.width, area, scaled.bits, scaled.width, map);
    BitBlt(dc, device.left, device.top, scaled.width, scaled.height, scaled.dc, 0, 0, SRCCOPY);
}
