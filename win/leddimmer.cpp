#include "leddimmer.h"

#include "accessibility.h"
#include "devicewatch.h"
#include "drawboard.h"
#include "gdiboarddiagram.h"

#include <algorithm>
#include <commctrl.h>
#include <commdlg.h>
#include <cstring>
#include <windowsx.h>

namespace
{

constexpr UINT_PTR kTimer1 = 1;
// The tooltip's widest line at 96 dpi.
constexpr int kTooltipWidth = 600;
// Runs only while a port that arrived waits to settle: nothing is timed while idle.
constexpr UINT_PTR kSettleTimer = 2;
// Runs only while a reply is owed between ticks: a late reply is timed as it comes.
constexpr UINT_PTR kReplyTimer = 3;
constexpr UINT kReplyLook = 10; // ms, the shortest a window timer runs at

// The diagram menu's commands come back as WM_COMMAND ids from here on, one an item, clear of
// the controls' own.
constexpr int kFirstDiagramCommand = 0x7001;

// The window pixels the diagram may touch.
const PixelRect kDiagramBounds = DiagramBounds(kDiagramOriginX, kDiagramOriginY);

RECT ToRect(PixelRect r)
{
    return {r.left, r.top, r.right, r.bottom};
}

COLORREF ToColorRef(Rgb c)
{
    return RGB(c.r, c.g, c.b);
}

} // namespace

TMainForm::TMainForm(std::unique_ptr<BoardLink> link) : m_logic(*this, std::move(link))
{
    // The taskbar button belongs to the main window.
    create(kMainForm, nullptr, WS_EX_APPWINDOW);
    createControls(kMainFormComponents);
    m_devices =
        std::make_unique<DeviceWatch>(reinterpret_cast<std::intptr_t>(hwnd()), kSettleTimer);

    // The reasons for "Board not found" (and the port of a board found) in the label's tooltip.
    m_tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd(), nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    TOOLINFOW tool{};
    // The size every comctl32 takes, with or without a manifest for version 6.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd();
    tool.uId = reinterpret_cast<UINT_PTR>(control("labelExists"));
    tool.lpszText = const_cast<wchar_t *>(L"");
    SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Several lines, one per port passed over.
    SendMessageW(m_tooltip, TTM_SETMAXTIPWIDTH, 0, Scaled(kTooltipWidth, dpi()));
    addDiagramTips(true);
    // The board's keys say what they are to screen readers and in a tooltip; their texts are
    // arrows and abbreviations.
    for (const KeyButton &key : kKeyButtons) {
        SetAccessibleName(control(key.name), Widen(key.spokenName));
        const std::wstring tip = Widen(KeyToolTip(key));
        tool.uId = reinterpret_cast<UINT_PTR>(control(key.name));
        tool.lpszText = const_cast<wchar_t *>(tip.c_str());
        SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }

    if (dpi() != kLayoutDpi)
        scaleLogo();

    // The memo shows what the board sent: read-only, so on the button face (a read-only edit
    // asks for the colours of a label).
    SendMessageW(control("Memo1"), EM_SETREADONLY, TRUE, 0);
    // Windows names an edit by the label just before it in the window order: "Incomming data:"
    // moves there. The window order is also the tab order, which a label does not take part in.
    SetWindowPos(control("Label5"), control("findBoard"), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The diagram is painted on the window; to assistive technology it is this control, whose
    // text says what the diagram shows. It paints nothing and takes no clicks (a label without
    // SS_NOTIFY lets them through), so the window's own painting shows through it.
    const RECT diagram = diagramDeviceArea();
    m_diagram = CreateWindowExW(
        WS_EX_TRANSPARENT, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, diagram.left,
        diagram.top, diagram.right - diagram.left, diagram.bottom - diagram.top, hwnd(),
        reinterpret_cast<HMENU>(INT_PTR(kDiagramControlId)), GetModuleHandleW(nullptr), nullptr);
    SetWindowPos(m_diagram, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    m_helpabout = std::make_unique<Thelpabout>(hwnd());
    m_logic.FormCreate();
}

TMainForm::~TMainForm()
{
    m_helpabout.reset();
    if (m_logo)
        DeleteObject(m_logo);
    if (m_labelBrush)
        DeleteObject(m_labelBrush);
}

void TMainForm::Show()
{
    ShowWindow(hwnd(), SW_SHOW);
    // As the dialog manager moves the focus, so that the button also becomes the default one and
    // Enter clicks it from the start (a bare SetFocus leaves Enter with no button to click).
    SendMessageW(hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control("findBoard")), TRUE);
}

void TMainForm::showConnection(const std::string &text, bool found, const std::string &tooltip)
{
    HWND label = control("labelExists");
    SetWindowTextW(label, Widen(text).c_str());
    fitLabel(label);
    m_found = found;
    if (m_labelBrush)
        DeleteObject(m_labelBrush);
    m_labelBrush = CreateSolidBrush(ToColorRef(found ? kFoundColour : kNotFoundColour));
    InvalidateRect(label, nullptr, TRUE);

    const std::wstring tip = WithCrLf(tooltip);
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = hwnd();
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    tool.lpszText = const_cast<wchar_t *>(tip.c_str());
    SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    SetAccessibleDescription(label, tip);
}

void TMainForm::watchForReply(bool watch)
{
    KillTimer(hwnd(), kReplyTimer);
    if (watch)
        SetTimer(hwnd(), kReplyTimer, kReplyLook, nullptr);
}

void TMainForm::announceBoardLost()
{
    // An alert, which screen readers speak (a label's new text alone they speak only when asked).
    NotifyWinEvent(EVENT_SYSTEM_ALERT, control("labelExists"), OBJID_CLIENT, CHILDID_SELF);
}

void TMainForm::setDetectionEnabled(bool enabled)
{
    EnableWindow(control("RefreshLEDs"), enabled);
}

void TMainForm::setMemoText(const std::string &text)
{
    SetWindowTextW(control("Memo1"), WithCrLf(text).c_str());
}

void TMainForm::describeDiagram()
{
    if (m_diagram)
        SetWindowTextW(m_diagram, Widen(m_logic.diagramDescription()).c_str());
}

RECT TMainForm::diagramDeviceArea() const
{
    return ToRect(DevicePixelsAtDpi(dpi()).deviceRect(kDiagramBounds));
}

void TMainForm::paintDiagramNow()
{
    describeDiagram();
    // The search and the exchange block the message loop: the waiting diagram goes on the
    // screen before they start, not when the loop is back.
    const RECT area = diagramDeviceArea();
    RedrawWindow(hwnd(), &area, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void TMainForm::diagramChanged()
{
    describeDiagram();
    const RECT area = diagramDeviceArea();
    InvalidateRect(hwnd(), &area, FALSE);
}

void TMainForm::dpiChanged()
{
    scaleLogo();
    const RECT diagram = diagramDeviceArea();
    SetWindowPos(m_diagram, nullptr, diagram.left, diagram.top, diagram.right - diagram.left,
                 diagram.bottom - diagram.top, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(m_tooltip, TTM_SETMAXTIPWIDTH, 0, Scaled(kTooltipWidth, dpi()));
    addDiagramTips(false);
}

void TMainForm::scaleLogo()
{
    // The picture control sizes itself to its bitmap: the logo at the scale's size, smoothed.
    HWND picture = control("Image1");
    const auto logo = static_cast<HBITMAP>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(2), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!logo)
        return;
    BITMAP size{};
    GetObjectW(logo, sizeof size, &size);
    HDC screen = GetDC(picture);
    HDC from = CreateCompatibleDC(screen);
    HDC to = CreateCompatibleDC(screen);
    const int width = Scaled(size.bmWidth, dpi()), height = Scaled(size.bmHeight, dpi());
    HBITMAP scaled = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ oldFrom = SelectObject(from, logo);
    HGDIOBJ oldTo = SelectObject(to, scaled);
    SetStretchBltMode(to, HALFTONE);
    SetBrushOrgEx(to, 0, 0, nullptr);
    StretchBlt(to, 0, 0, width, height, from, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    ReleaseDC(picture, screen);
    DeleteObject(logo);
    // The control hands back the bitmap it showed: the one it loaded itself, or ours before.
    if (auto old = reinterpret_cast<HBITMAP>(
            SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(scaled))))
        DeleteObject(old);
    m_logo = scaled;
}

void TMainForm::setTimer(std::chrono::milliseconds interval, bool running)
{
    KillTimer(hwnd(), kTimer1);
    if (running)
        SetTimer(hwnd(), kTimer1, static_cast<UINT>(interval.count()), nullptr);
}

void TMainForm::showHelpModal()
{
    m_helpabout->ShowModal(hwnd());
}

void TMainForm::closeWindow()
{
    SendMessageW(hwnd(), WM_CLOSE, 0, 0);
}

void TMainForm::forgetPendingDevices()
{
    if (m_devices)
        m_devices->forgetPending();
}

void TMainForm::lookAgainAt(const std::vector<PortAttempt> &passedOver)
{
    if (m_devices)
        m_devices->lookAgainAt(passedOver);
}

void TMainForm::FormPaint(HDC dc)
{
    const LedFlags held = m_logic.heldFailures();
    DrawBoardAtDpi(dc, dpi(), m_logic.diagramBright(), m_logic.diagramFlags(), kDiagramOriginX,
                   kDiagramOriginY, &held);
}

void TMainForm::checkRateButton(std::string_view name)
{
    CheckRadioButton(hwnd(), controlId("RadioButton1000"), controlId("RadioButtonNone"),
                     controlId(name));
    keepTabStopOnSelectedRate();
}

void TMainForm::selectRate(Rate rate)
{
    // Checking a button from the program sends no click: run its handler as a click would.
    checkRateButton(RateButtonName(rate));
    m_logic.RateClick(rate);
}

void TMainForm::keepTabStopOnSelectedRate()
{
    for (const auto &button : kRateButtons) {
        HWND radio = control(button.name);
        LONG_PTR style = GetWindowLongPtrW(radio, GWL_STYLE);
        if (SendMessageW(radio, BM_GETCHECK, 0, 0) == BST_CHECKED)
            style |= WS_TABSTOP;
        else
            style &= ~static_cast<LONG_PTR>(WS_TABSTOP);
        SetWindowLongPtrW(radio, GWL_STYLE, style);
    }
}

void TMainForm::click(const Component &component)
{
    if (component.kind == ComponentKind::RadioButton)
        keepTabStopOnSelectedRate();
    m_logic.ComponentClick(component.name);
}

LRESULT TMainForm::labelColours(HDC dc, HWND control)
{
    if (control == this->control("labelExists") && m_labelBrush) {
        SetBkColor(dc, ToColorRef(m_found ? kFoundColour : kNotFoundColour));
        // Black reads on both lime and red.
        SetTextColor(dc, RGB(0, 0, 0));
        return reinterpret_cast<LRESULT>(m_labelBrush);
    }
    // Every other label, the read-only memo and the frame: on the button face.
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    return reinterpret_cast<LRESULT>(faceBrush());
}

void TMainForm::addDiagramTips(bool add)
{
    // One tool per LED group, its text asked for when it shows (TTN_GETDISPINFO), so it is the
    // diagram's and the record's state at that moment; at a new scale only its place changes.
    const DevicePixelMap map = DevicePixelsAtDpi(dpi());
    for (int position = 0; position < kLedPositions; ++position) {
        TOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = hwnd();
        tool.uId = static_cast<UINT_PTR>(position + 1);
        tool.rect = ToRect(map.deviceRect(LedGroupBox(position, kDiagramOriginX, kDiagramOriginY)));
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(m_tooltip, add ? TTM_ADDTOOLW : TTM_NEWTOOLRECTW, 0,
                     reinterpret_cast<LPARAM>(&tool));
    }
}

void TMainForm::openDiagramMenu(POINT screen)
{
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < kDiagramMenu.size(); ++i) {
        const DiagramMenuItem &item = kDiagramMenu[i];
        if (item.separatorBefore)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        const DiagramMenuState state = m_logic.diagramMenuState(item.command);
        AppendMenuW(menu,
                    MF_STRING | (state.checked ? MF_CHECKED : 0) | (state.enabled ? 0 : MF_GRAYED),
                    kFirstDiagramCommand + i, Widen(item.text).c_str());
    }
    // The choice comes back as WM_COMMAND, as from any menu.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, 0,
                   hwnd(), nullptr);
    DestroyMenu(menu);
}

bool TMainForm::diagramCommand(int id)
{
    const int item = id - kFirstDiagramCommand;
    if (item < 0 || item >= static_cast<int>(kDiagramMenu.size()))
        return false;
    m_logic.DiagramMenuClick(kDiagramMenu[static_cast<std::size_t>(item)].command);
    return true;
}

void TMainForm::copyText(const std::string &text)
{
    const std::wstring wide = Widen(text);
    if (!OpenClipboard(hwnd()))
        return;
    EmptyClipboard();
    const SIZE_T bytes = (wide.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(GlobalLock(block), wide.c_str(), bytes);
        GlobalUnlock(block);
        if (!SetClipboardData(CF_UNICODETEXT, block))
            GlobalFree(block);
    }
    CloseClipboard();
}

std::string TMainForm::askSavePath(std::string_view title, std::string_view fileName)
{
    std::wstring path = Widen(fileName);
    path.resize(MAX_PATH);
    // Each kind as its description and pattern, NUL between them, two at the end.
    std::wstring filter;
    for (const FileType &type : kFaultLogFileTypes)
        filter += Widen(FileTypeText(type)) + L'\0' + Widen(type.pattern) + L'\0';
    const std::wstring caption = Widen(title), extension = Widen(kFaultLogExtension);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd();
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrTitle = caption.c_str();
    dialog.lpstrDefExt = extension.c_str();
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog))
        return {};
    return Narrow(path.c_str());
}

void TMainForm::showWarning(std::string_view title, const std::string &text)
{
    MessageBoxW(hwnd(), Widen(text).c_str(), Widen(title).c_str(), MB_OK | MB_ICONWARNING);
}

LRESULT TMainForm::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NOTIFY: {
        auto *info = reinterpret_cast<NMTTDISPINFOW *>(lParam);
        if (info->hdr.hwndFrom == m_tooltip && info->hdr.code == TTN_GETDISPINFOW &&
            info->hdr.idFrom >= 1 && info->hdr.idFrom <= kLedPositions) {
            m_diagramTip = WithCrLf(m_logic.diagramToolTip(static_cast<int>(info->hdr.idFrom) - 1));
            info->lpszText = m_diagramTip.data();
            return 0;
        }
        break;
    }
    case WM_CONTEXTMENU: {
        // From the keyboard (menu key, Shift+F10: no point) the menu opens at the diagram; a
        // right click only on the diagram.
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const DevicePixelMap map = DevicePixelsAtDpi(dpi());
        if (at.x == -1 && at.y == -1) {
            at = {map.x.firstDevicePixel(kDiagramMenuAnchor.x),
                  map.y.firstDevicePixel(kDiagramMenuAnchor.y)};
            ClientToScreen(hwnd(), &at);
        } else {
            POINT client = at;
            ScreenToClient(hwnd(), &client);
            const PixelPoint layout = map.layoutPoint({client.x, client.y});
            if (!OpensDiagramMenuAt(layout.x, layout.y))
                break;
        }
        openDiagramMenu(at);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd(), &ps);
        FormPaint(dc);
        EndPaint(hwnd(), &ps);
        return 0;
    }
    case WM_TIMER:
        if (wParam == kTimer1) {
            m_logic.Timer1Timer();
            return 0;
        }
        if (wParam == kReplyTimer) {
            m_logic.ReplyReadable();
            return 0;
        }
        if (m_devices && m_devices->isSettleTimer(wParam)) {
            m_logic.SearchAppeared(m_devices->takeSettled());
            return 0;
        }
        break;
    case WM_DEVICECHANGE: {
        // Windows tells every top-level window about serial ports that arrive and go.
        if (!m_devices)
            break;
        const DeviceWatch::PortChange change = m_devices->deviceChanged(wParam, lParam);
        if (change.kind == DeviceWatch::PortChange::None)
            break;
        if (change.kind == DeviceWatch::PortChange::Removed)
            m_logic.PortRemoved(change.path);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // Enter with no button focused, and Escape: the window has no OK or Cancel.
        if (id == IDOK || id == IDCANCEL)
            return 0;
        if (HIWORD(wParam) == 0 && lParam == 0 && diagramCommand(id))
            return 0;
        if (HIWORD(wParam) == BN_CLICKED) {
            if (const Component *component = componentOf(id)) {
                click(*component);
                return 0;
            }
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
        return labelColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_DRAWITEM:
        // The diagram's control: the window has painted the diagram under it.
        if (wParam == kDiagramControlId)
            return TRUE;
        break;
    case WM_CLOSE:
        m_logic.FormClose();
        DestroyWindow(hwnd());
        return 0;
    case WM_ENDSESSION:
        // Logoff or shutdown: Windows may end the process once this returns, without WM_CLOSE.
        // The board's port is put back now, as the close box would.
        if (wParam) {
            m_logic.FormClose();
            DestroyWindow(hwnd());
        }
        return 0;
    case WM_DESTROY:
        KillTimer(hwnd(), kTimer1);
        m_devices.reset();
        PostQuitMessage(0);
        return 0;
    }
    return defaultHandling(message, wParam, lParam);
}
