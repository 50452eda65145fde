#include "winform.h"

#include "placement.h"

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

HFONT FormFont()
{
    static const HFONT font = [] {
        HDC screen = GetDC(nullptr);
        const int height = -MulDiv(kFontPoints, GetDeviceCaps(screen, LOGPIXELSY), 72);
        ReleaseDC(nullptr, screen);
        return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    }();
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
    // bsDialog: a caption with a close box, a dialog frame, no sizing, no minimise or maximise.
    // No WS_CLIPCHILDREN: a group frame paints only its edge and caption, the window its inside.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | extraExStyle;
    RECT frame{0, 0, description.clientWidth, description.clientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const RECT described{description.left, description.top, description.left + width,
                         description.top + height};
    const ScreenPoint place =
        PlaceOnScreen({description.left, description.top, width, height}, WorkAreaNear(described));
    m_hwnd =
        CreateWindowExW(exStyle, kFormClass, Widen(description.caption).c_str(), style, place.x,
                        place.y, width, height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WinForm::procedure));
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont()), FALSE);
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

    HWND control =
        CreateWindowExW(exStyle, windowClass, text.c_str(), style, c.left, c.top, c.width, c.height,
                        m_hwnd, reinterpret_cast<HMENU>(INT_PTR(kFirstControlId + index)),
                        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont()), FALSE);
    if (c.kind == ComponentKind::Label)
        fitLabel(control);
}

void WinForm::fitLabel(HWND label)
{
    const int length = GetWindowTextLengthW(label);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(label, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, FormFont());
    RECT box{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), length, &box, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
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
    return form->handle(message, wParam, lParam);
}
