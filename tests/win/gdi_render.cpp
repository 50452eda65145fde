// The GDI half of the pixel cross-check: draws each case's diagram through the GDI canvas into an
// off-screen bitmap of the main window's size, on the system's button face, and writes it as a
// binary PPM into the folder given. Needs no display.
#include "crosscheck_cases.h"
#include "drawboard.h"
#include "gdicanvas.h"

#include <cstdio>
#include <string>

namespace
{

bool WritePpm(const std::string &path, const std::uint32_t *pixels)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", kCrossCheckWidth, kCrossCheckHeight);
    for (int i = 0; i < kCrossCheckWidth * kCrossCheckHeight; ++i) {
        // A 32-bit DIB holds blue, green, red, unused.
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixels[i] >> 16),
                                      static_cast<unsigned char>(pixels[i] >> 8),
                                      static_cast<unsigned char>(pixels[i])};
        std::fwrite(rgb, 1, 3, file);
    }
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gdi_render FOLDER\n");
        return 64;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kCrossCheckWidth;
    info.bmiHeader.biHeight = -kCrossCheckHeight; // top-down, like the window
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    for (const CrossCheckCase &c : CrossCheckCases()) {
        void *bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap)
            return 1;
        HGDIOBJ old = SelectObject(dc, bitmap);
        // The window's own background first, as WM_ERASEBKGND leaves it.
        const RECT all{0, 0, kCrossCheckWidth, kCrossCheckHeight};
        FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
        {
            GdiCanvas canvas(dc);
            DrawBoard(canvas, c.bright, c.flags, kDiagramOriginX, kDiagramOriginY);
        }
        GdiFlush();
        const bool written = WritePpm(std::string(argv[1]) + "/" + c.name + ".ppm",
                                      static_cast<const std::uint32_t *>(bits));
        SelectObject(dc, old);
        DeleteObject(bitmap);
        if (!written) {
            std::fprintf(stderr, "gdi_render: cannot write into %s\n", argv[1]);
            return 1;
        }
    }
    DeleteDC(dc);
    return 0;
}
