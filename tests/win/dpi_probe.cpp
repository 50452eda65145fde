// The Windows half of the display-scale test: run under Wine beside Glimtrace.exe, it reads the
// main window from the outside, as a user's screen shows it.
//   dpi_probe layout DPI     the client size ("client 935 602"), then one line per control:
//                            "NAME left top width height FIT" in client pixels, where FIT says
//                            whether the control's text shows whole on the screen ("fits",
//                            "clipped", "-" for a control whose text is not checked)
//   dpi_probe dpichange DPI  sends the window the WM_DPICHANGED that Windows sends when it moves
//                            to a monitor of that scale, with the frame Windows would suggest
//   dpi_probe font DPI       the face and character height the form's font gets at that scale
//                            ("MS Sans Serif 16")
//   dpi_probe manifest EXE   prints the manifest inside the program EXE
// A text fits when the pixels of its control on the screen hold the text exactly as the form's
// font draws it on its own: every pixel of it, none cut off by the control's edge.
#include "winform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace
{

constexpr const char *kUsage = "usage: dpi_probe layout DPI|dpichange DPI|font DPI|manifest EXE\n";

// The pixels of a rectangle of the screen, or of a text drawn on its own.
struct Pixels {
    int width = 0, height = 0;
    std::vector<COLORREF> at; // row by row
    COLORREF pixel(int x, int y) const
    {
        return at[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
    }
};

// Draws with `paint` into a memory bitmap of the given size and returns its pixels.
template <typename Paint> Pixels Capture(int width, int height, Paint paint)
{
    Pixels p{width, height, {}};
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    paint(dc, screen);
    GdiFlush();
    const auto *words = static_cast<const DWORD *>(bits);
    // A DIB's words are 0x00RRGGBB; a COLORREF is 0x00BBGGRR.
    for (int i = 0; i < width * height; ++i)
        p.at.push_back(RGB((words[i] >> 16) & 0xFF, (words[i] >> 8) & 0xFF, words[i] & 0xFF));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return p;
}

// The most frequent colour: a control's background.
COLORREF Background(const Pixels &p)
{
    std::map<COLORREF, int> count;
    for (COLORREF c : p.at)
        ++count[c];
    COLORREF best = 0;
    int most = -1;
    for (const auto &[colour, n] : count)
        if (n > most)
            best = colour, most = n;
    return best;
}

// The text as the font draws it on `background`, cut to its ink.
Pixels TextAlone(const std::wstring &text, HFONT font, COLORREF background)
{
    RECT extent{0, 0, 0, 0};
    {
        HDC screen = GetDC(nullptr);
        HGDIOBJ old = SelectObject(screen, font);
        DrawTextW(screen, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(screen, old);
        ReleaseDC(nullptr, screen);
    }
    constexpr int margin = 8;
    const int width = extent.right + 2 * margin, height = extent.bottom + 2 * margin;
    const Pixels drawn = Capture(width, height, [&](HDC dc, HDC) {
        HBRUSH brush = CreateSolidBrush(background);
        RECT all{0, 0, width, height};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        RECT at{margin, margin, width, height};
        DrawTextW(dc, text.c_str(), -1, &at, DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
    });
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (drawn.pixel(x, y) != background) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    Pixels ink{std::max(0, right - left + 1), std::max(0, bottom - top + 1), {}};
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            ink.at.push_back(drawn.pixel(x, y));
    return ink;
}

// True when the control's pixels on the screen hold the whole text somewhere: each pixel of the
// text's box is ink exactly where the text alone has ink.
bool TextShowsWhole(HWND control, HFONT font)
{
    wchar_t buffer[256] = {};
    GetWindowTextW(control, buffer, 256);
    RECT r{};
    GetWindowRect(control, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const Pixels shown = Capture(width, height, [&](HDC dc, HDC screen) {
        BitBlt(dc, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    });
    const COLORREF background = Background(shown);
    const Pixels text = TextAlone(buffer, font, background);
    for (int oy = 0; oy + text.height <= height; ++oy) {
        for (int ox = 0; ox + text.width <= width; ++ox) {
            bool same = true;
            for (int y = 0; same && y < text.height; ++y)
                for (int x = 0; same && x < text.width; ++x)
                    same = (text.pixel(x, y) != background) ==
                           (shown.pixel(ox + x, oy + y) != background);
            if (same)
                return true;
        }
    }
    return false;
}

int Layout(HWND window, int dpi)
{
    RECT client{};
    GetClientRect(window, &client);
    std::printf("client %ld %ld\n", client.right, client.bottom);
    for (std::size_t i = 0; i < kMainFormComponents.size(); ++i) {
        const Component &c = kMainFormComponents[i];
        HWND control = GetDlgItem(window, kFirstControlId + static_cast<int>(i));
        if (!control)
            return 1;
        RECT r{};
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&r), 2);
        const bool hasText = c.kind != ComponentKind::Picture && c.kind != ComponentKind::Memo;
        const char *fit = !hasText                                 ? "-"
                          : TextShowsWhole(control, FormFont(dpi)) ? "fits"
                                                                   : "clipped";
        std::printf("%.*s %ld %ld %ld %ld %s\n", static_cast<int>(c.name.size()), c.name.data(),
                    r.left, r.top, r.right - r.left, r.bottom - r.top, fit);
    }
    return 0;
}

int DpiChange(HWND window, int dpi)
{
    // Windows suggests the frame that keeps the window's place and fits the client area at the
    // new scale.
    RECT frame{};
    GetWindowRect(window, &frame);
    RECT suggested{0, 0, Scaled(kMainForm.clientWidth, dpi), Scaled(kMainForm.clientHeight, dpi)};
    AdjustWindowRectEx(&suggested, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    OffsetRect(&suggested, frame.left - suggested.left, frame.top - suggested.top);
    // Windows sends this message from the window's own thread; Wine passes its rectangle
    // between processes as a bare address, so the rectangle goes into the program's memory.
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    HANDLE target = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process);
    void *remote = target ? VirtualAllocEx(target, nullptr, sizeof suggested,
                                           MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                          : nullptr;
    if (!remote || !WriteProcessMemory(target, remote, &suggested, sizeof suggested, nullptr)) {
        std::fprintf(stderr, "dpi_probe: cannot reach the program's memory\n");
        return 1;
    }
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote));
    VirtualFreeEx(target, remote, 0, MEM_RELEASE);
    CloseHandle(target);
    return 0;
}

int Font(int dpi)
{
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, FormFont(dpi));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(screen, LF_FACESIZE, face);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    char utf8[LF_FACESIZE * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, face, -1, utf8, sizeof utf8, nullptr, nullptr);
    std::printf("%s %ld\n", utf8, metrics.tmHeight - metrics.tmInternalLeading);
    return 0;
}

int Manifest(const char *exe)
{
    HMODULE module = LoadLibraryExW(Widen(exe).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found =
        module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    if (!found)
        return 1;
    const auto *text = static_cast<const char *>(LockResource(LoadResource(module, found)));
    std::fwrite(text, 1, SizeofResource(module, found), stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, kUsage);
        return 64;
    }
    if (std::strcmp(argv[1], "manifest") == 0)
        return Manifest(argv[2]);
    // Coordinates in real pixels, as the program sees them.
    SetProcessDPIAware();
    const int dpi = std::atoi(argv[2]);
    if (dpi < 48 || dpi > 960) {
        std::fprintf(stderr, kUsage);
        return 64;
    }
    if (std::strcmp(argv[1], "font") == 0)
        return Font(dpi);
    HWND window = FindWindowW(nullptr, Widen(kMainForm.caption).c_str());
    if (!window) {
        std::fprintf(stderr, "dpi_probe: no main window\n");
        return 1;
    }
    if (std::strcmp(argv[1], "layout") == 0)
        return Layout(window, dpi);
    if (std::strcmp(argv[1], "dpichange") == 0)
        return DpiChange(window, dpi);
    std::fprintf(stderr, kUsage);
    return 64;
}
