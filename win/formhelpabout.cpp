#include "formhelpabout.h"

#include <commctrl.h>

namespace
{

// The dialog manager selects the whole text of an edit that takes the focus from it (on Tab, on
// the window's activation), and one keystroke would then replace the help text: this edit does
// not ask for that.
LRESULT CALLBACK KeepSelection(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR)
{
    const LRESULT result = DefSubclassProc(edit, message, wParam, lParam);
    if (message == WM_GETDLGCODE)
        return result & ~static_cast<LRESULT>(DLGC_HASSETSEL);
    return result;
}

} // namespace

Thelpabout::Thelpabout(HWND owner)
{
    create(kHelpAboutForm, owner, 0);
    createControls(kHelpAboutComponents);
    std::string text;
    for (std::size_t i = 0; i < kHelpAboutLines.size(); ++i) {
        if (i > 0)
            text += "\n";
        text += kHelpAboutLines[i];
    }
    HWND memo = control("Memo1");
    SetWindowTextW(memo, WithCrLf(text).c_str());
    SetWindowSubclass(memo, KeepSelection, 0, 0);
    // Windows names an edit by the label just before it in the window order; the text has none
    // on the screen, so an empty-sized one names it by the window's caption.
    HWND name = CreateWindowExW(0, L"STATIC", Widen(kHelpAboutForm.caption).c_str(),
                                WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, 0, 0, 0, hwnd(), nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    SetWindowPos(name, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Thelpabout::ShowModal(HWND owner)
{
    EnableWindow(owner, FALSE);
    ShowWindow(hwnd(), SW_SHOW);
    // Each opening starts at the top with nothing selected.
    HWND memo = control("Memo1");
    SetFocus(memo);
    SendMessageW(memo, EM_SETSEL, 0, 0);
    SendMessageW(memo, EM_SCROLLCARET, 0, 0);
    m_shown = true;
    MSG msg;
    bool quit = false;
    while (m_shown) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            break;
        }
        if (!IsDialogMessageW(hwnd(), &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The owner takes input again before this window goes, so that it becomes the active one.
    EnableWindow(owner, TRUE);
    ShowWindow(hwnd(), SW_HIDE);
    if (quit)
        PostQuitMessage(static_cast<int>(msg.wParam));
}

LRESULT Thelpabout::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        m_shown = false;
        return 0;
    case WM_COMMAND:
        // The dialog manager turns Escape into IDCANCEL and Enter outside the memo into IDOK; the
        // window has no buttons, and closes by its close box only.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            return 0;
        break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        // The memo on the button face, not the window colour.
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(faceBrush());
    }
    return defaultHandling(message, wParam, lParam);
}
