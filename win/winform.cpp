#include "winform.h"

#include "placement.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace
{

constexpr wchar_t kFormClass[] = L"GlimtraceForm";
constexpr int kFontPoints = 8;

ATOM RegisterFormClass()
{
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefDlgProcW; // replaced per window by WinForm's procedure
        // The dialog manager keeps its state in these bytes.
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        wc.lpszClassName = kFormClass;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

// Functions of newer Windows than the oldest the program runs on, looked up when first needed:
// without them the window takes the system's scale.
template <typename Function> Function SystemFunction(const wchar_t *library, const char *name)
{
    HMODULE module = GetModuleHandleW(library);
    if (!module)
        module = LoadLibraryW(library);
    return module ? reinterpret_cast<Function>(
                        reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                  : nullptr;
}

int SystemDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kLayoutDpi;
}

// The scale of the monitor the window is on: Windows 10 tells it per window, Windows 8.1 per
// monitor, older ones have one for the system.
int DpiOf(HWND window)
{
    using ForWindow = UINT(WINAPI *)(HWND);
    static const auto forWindow = SystemFunction<ForWindow>(L"user32.dll", "GetDpiForWindow");
    if (forWindow) {
        if (const UINT dpi = forWindow(window))
            return static_cast<int>(dpi);
    }
    using ForMonitor = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
    static const auto forMonitor = SystemFunction<ForMonitor>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    // MDT_EFFECTIVE_DPI: the scale the user chose for that monitor.
    if (forMonitor &&
        forMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), 0, &x, &y) == S_OK && y > 0)
        return static_cast<int>(y);
    return SystemDpi();
}

// The frame around a client area of `client` at `dpi`: caption and borders are of that scale.
RECT FrameAround(RECT client, DWORD style, DWORD exStyle, int dpi)
{
    using ForDpi = BOOL(WINAPI *)(RECT *, DWORD, BOOL, DWORD, UINT);
    static const auto forDpi = SystemFunction<ForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (!forDpi || !forDpi(&client, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&client, style, FALSE, exStyle);
    return client;
}

// The work area of the monitor nearest to `frame`.
ScreenRect WorkAreaNear(const RECT &frame)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromRect(&frame, MONITOR_DEFAULTTONEAREST), &info);
    const RECT &a = info.rcWork;
    return {a.left, a.top, a.right - a.left, a.bottom - a.top};
}

} // namespace

std::wstring Widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                        nullptr, nullptr);
    return text;
}

std::wstring WithCrLf(std::string_view utf8)
{
    std::wstring text;
    for (wchar_t c : Widen(utf8)) {
        if (c == L'\n')
            text += L'\r';
        text += c;
    }
    return text;
}

RECT ScaledRect(int left, int top, int width, int height, int dpi)
{
    return {Scaled(left, dpi), Scaled(top, dpi), Scaled(left + width, dpi),
            Scaled(top + height, dpi)};
}

HFONT FormFont(int dpi)
{
    // One font per scale the windows have been on; they live as long as the program.
    static std::map<int, HFONT> fonts;
    HFONT &font = fonts[dpi];
    if (font)
        return font;
    const int height = MulDiv(kFontPoints, dpi, 72);
    const auto make = [&](DWORD precision, const wchar_t *face) {
        return CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           precision, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, face);
    };
    font = make(OUT_DEFAULT_PRECIS, L"MS Sans Serif");
    // The bitmap font has a few sizes only. Where none is the size asked for, the dialog font's
    // TrueType face (Windows maps "MS Shell Dlg" to Microsoft Sans Serif, MS Sans Serif's
    // TrueType form) keeps the text at the size the layout was made for.
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    if (std::abs(metrics.tmHeight - metrics.tmInternalLeading - height) > 1) {
        DeleteObject(font);
        font = make(OUT_TT_PRECIS, L"MS Shell Dlg");
    }
    return font;
}

WinForm::~WinForm()
{
    if (m_hwnd) {
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
    }
}

void WinForm::create(const WindowDescription &description, HWND owner, DWORD extraExStyle)
{
    RegisterFormClass();
    m_description = &description;
    // bsDialog: a caption with a close box, a dialog frame, no sizing, no minimise or maximise.
    // No WS_CLIPCHILDREN: a group frame paints only its edge and caption, the window its inside.
    m_style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    m_exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | extraExStyle;
    // Made at the layout's place, then laid out for the scale of the monitor it is on.
    m_hwnd = CreateWindowExW(m_exStyle, kFormClass, Widen(description.caption).c_str(), m_style,
                             description.left, description.top, description.clientWidth,
                             description.clientHeight, owner, nullptr, GetModuleHandleW(nullptr),
                             nullptr);
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WinForm::procedure));
    m_dpi = DpiOf(m_hwnd);
    const RECT frame = FrameAround(
        {0, 0, Scaled(description.clientWidth, m_dpi), Scaled(description.clientHeight, m_dpi)},
        m_style, m_exStyle, m_dpi);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const int left = Scaled(description.left, m_dpi), top = Scaled(description.top, m_dpi);
    const RECT described{left, top, left + width, top + height};
    const ScreenPoint place = PlaceOnScreen({left, top, width, height}, WorkAreaNear(described));
    SetWindowPos(m_hwnd, nullptr, place.x, place.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(m_dpi)), FALSE);
}

void WinForm::createControl(const Component &c, int index)
{
    const wchar_t *windowClass = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    std::wstring text = WithCrLf(c.text);
    switch (c.kind) {
    case ComponentKind::Label:
        // SS_NOTIFY: the label gets the mouse, for its tooltip.
        style |= SS_LEFT | SS_NOTIFY | SS_NOPREFIX;
        break;
    case ComponentKind::Picture:
        style |= SS_BITMAP;
        text = L"#2"; // the logo's resource
        break;
    case ComponentKind::PushButton:
        windowClass = L"BUTTON";
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
    case ComponentKind::Memo:
        windowClass = L"EDIT";
        style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP;
        exStyle |= WS_EX_CLIENTEDGE;
        break;
    case ComponentKind::GroupFrame:
        // A frame without items takes no focus; it closes the group before it, so the dialog
        // manager's arrow keys stay within the rate buttons that follow.
        windowClass = L"BUTTON";
        style |= BS_GROUPBOX | WS_GROUP;
        break;
    case ComponentKind::RadioButton:
        windowClass = L"BUTTON";
        style |= BS_AUTORADIOBUTTON;
        break;
    }
    // A control after a group of radio buttons starts a new group.
    if (index > 0 && m_components[index - 1].kind == ComponentKind::RadioButton &&
        c.kind != ComponentKind::RadioButton)
        style |= WS_GROUP;
    // The first radio button starts the group; Tab lands on the selected one (see the main
    // window), the arrows move within.
    if (c.kind == ComponentKind::RadioButton &&
        (index == 0 || m_components[index - 1].kind != ComponentKind::RadioButton))
        style |= WS_GROUP | WS_TABSTOP;

    const RECT place = ScaledRect(c.left, c.top, c.width, c.height, m_dpi);
    HWND control = CreateWindowExW(exStyle, windowClass, text.c_str(), style, place.left, place.top,
                                   place.right - place.left, place.bottom - place.top, m_hwnd,
                                   reinterpret_cast<HMENU>(INT_PTR(kFirstControlId + index)),
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(m_dpi)), FALSE);
    if (c.kind == ComponentKind::Label)
        fitLabel(control);
}

void WinForm::layOut(int dpi)
{
    m_dpi = dpi;
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(dpi)), FALSE);
    for (std::size_t i = 0; i < m_componentCount; ++i) {
        const Component &c = m_components[i];
        HWND control = GetDlgItem(m_hwnd, kFirstControlId + static_cast<int>(i));
        const RECT place = ScaledRect(c.left, c.top, c.width, c.height, dpi);
        SetWindowPos(control, nullptr, place.left, place.top, place.right - place.left,
                     place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(dpi)), FALSE);
        if (c.kind == ComponentKind::Label)
            fitLabel(control);
    }
}

void WinForm::rescale(int dpi, const RECT &suggested)
{
    SetWindowPos(m_hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    layOut(dpi);
    // Windows suggests a frame for the new scale; the client area must be the layout's, exactly,
    // so the frame grows or shrinks by what the client area lacks or has beyond it.
    RECT frame{}, client{};
    GetWindowRect(m_hwnd, &frame);
    GetClientRect(m_hwnd, &client);
    const int width = Scaled(m_description->clientWidth, dpi);
    const int height = Scaled(m_description->clientHeight, dpi);
    if (client.right != width || client.bottom != height)
        SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left + width - client.right,
                     frame.bottom - frame.top + height - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    dpiChanged();
    InvalidateRect(m_hwnd, nullptr, TRUE);
}

void WinForm::fitLabel(HWND label)
{
    const int length = GetWindowTextLengthW(label);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(label, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, FormFont(m_dpi));
    RECT box{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), length, &box, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    // A TrueType face's smoothed glyphs may reach beyond the text's cell (a descender's lowest
    // row, the last letter's edge): the label takes them in too. A bitmap font stays within it.
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    if (metrics.tmPitchAndFamily & TMPF_TRUETYPE) {
        const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        int x = 0;
        for (wchar_t c : text) {
            GLYPHMETRICS glyph{};
            if (GetGlyphOutlineW(dc, c, GGO_GRAY8_BITMAP, &glyph, 0, nullptr, &identity) ==
                GDI_ERROR)
                continue;
            if (glyph.gmBlackBoxX > 1 || glyph.gmBlackBoxY > 1) { // a space has a 1x1 box
                box.right = std::max<LONG>(box.right, x + glyph.gmptGlyphOrigin.x +
                                                          static_cast<LONG>(glyph.gmBlackBoxX));
                box.bottom = std::max<LONG>(box.bottom, metrics.tmAscent - glyph.gmptGlyphOrigin.y +
                                                            static_cast<LONG>(glyph.gmBlackBoxY));
            }
            x += glyph.gmCellIncX;
        }
    }
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, box.right, box.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND WinForm::control(std::string_view name) const
{
    const int id = controlId(name);
    return id < 0 ? nullptr : GetDlgItem(m_hwnd, id);
}

int WinForm::controlId(std::string_view name) const
{
    for (std::size_t i = 0; i < m_componentCount; ++i)
        if (m_components[i].name == name)
            return kFirstControlId + static_cast<int>(i);
    return -1;
}

const Component *WinForm::componentOf(int id) const
{
    const int index = id - kFirstControlId;
    if (index < 0 || static_cast<std::size_t>(index) >= m_componentCount)
        return nullptr;
    return &m_components[index];
}

LRESULT WinForm::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    return defaultHandling(message, wParam, lParam);
}

LRESULT WinForm::defaultHandling(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProcW(m_hwnd, message, wParam, lParam);
}

LRESULT CALLBACK WinForm::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *form = reinterpret_cast<WinForm *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form)
        return DefDlgProcW(hwnd, message, wParam, lParam);
    // Moved to a monitor of another scale (or the user changed it): the whole layout follows.
    if (message == WM_DPICHANGED && lParam) {
        form->rescale(HIWORD(wParam), *reinterpret_cast<const RECT *>(lParam));
        return 0;
    }
    return form->handle(message, wParam, lParam);
}
