#include "leddimmer.h"

#include "drawboard.h"
#include "gdicanvas.h"

#include <commctrl.h>

namespace
{

constexpr UINT_PTR kTimer1 = 1;

constexpr struct {
    std::string_view name;
    BoardKey key;
} kKeyButtons[] = {{"bthRight", BoardKey::Right},
                   {"btnLeft", BoardKey::Left},
                   {"btnOk", BoardKey::Ok},
                   {"btnEsc", BoardKey::Escape}};

constexpr struct {
    std::string_view name;
    Rate rate;
} kRateButtons[] = {{"RadioButton1000", Rate::Every1000},
                    {"RadioButton500", Rate::Every500},
                    {"RadioButtonNone", Rate::None}};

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
    SendMessageW(m_tooltip, TTM_SETMAXTIPWIDTH, 0, 600);

    m_helpabout = std::make_unique<Thelpabout>(hwnd());
    m_logic.FormCreate();
}

TMainForm::~TMainForm()
{
    m_helpabout.reset();
    if (m_labelBrush)
        DeleteObject(m_labelBrush);
}

void TMainForm::Show()
{
    ShowWindow(hwnd(), SW_SHOW);
    SetFocus(control("findBoard"));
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
}

void TMainForm::setDetectionEnabled(bool enabled)
{
    EnableWindow(control("RefreshLEDs"), enabled);
}

void TMainForm::setMemoText(const std::string &text)
{
    SetWindowTextW(control("Memo1"), WithCrLf(text).c_str());
}

void TMainForm::paintDiagramNow()
{
    // The search and the exchange block the message loop: the waiting diagram goes on the
    // screen before they start, not when the loop is back.
    const RECT area{kDiagramLeft, kDiagramTop, kDiagramLeft + kDiagramWidth + 1,
                    kDiagramTop + kDiagramHeight};
    RedrawWindow(hwnd(), &area, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void TMainForm::diagramChanged()
{
    const RECT area{kDiagramLeft, kDiagramTop, kDiagramLeft + kDiagramWidth + 1,
                    kDiagramTop + kDiagramHeight};
    InvalidateRect(hwnd(), &area, FALSE);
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

void TMainForm::FormPaint(HDC dc)
{
    GdiCanvas canvas(dc);
    DrawBoard(canvas, m_logic.diagramBright(), m_logic.diagramFlags(), kDiagramOriginX,
              kDiagramOriginY);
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
    for (const auto &button : kRateButtons)
        if (button.rate == rate)
            checkRateButton(button.name);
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
    const std::string_view name = component.name;
    if (name == "findBoard")
        m_logic.findBoardClick();
    else if (name == "RefreshLEDs")
        m_logic.RefreshLEDsClick();
    else if (name == "Exitapp")
        m_logic.ExitappClick();
    else if (name == "btnhelpabout")
        m_logic.btnhelpaboutClick();
    for (const auto &button : kKeyButtons)
        if (name == button.name)
            m_logic.KeyClick(button.key);
    for (const auto &button : kRateButtons) {
        if (name == button.name) {
            keepTabStopOnSelectedRate();
            m_logic.RateClick(button.rate);
        }
    }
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

LRESULT TMainForm::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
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
        break;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // Enter with no button focused, and Escape: the window has no OK or Cancel.
        if (id == IDOK || id == IDCANCEL)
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
    case WM_CLOSE:
        m_logic.FormClose();
        DestroyWindow(hwnd());
        return 0;
    case WM_DESTROY:
        KillTimer(hwnd(), kTimer1);
        PostQuitMessage(0);
        return 0;
    }
    return defaultHandling(message, wParam, lParam);
}
