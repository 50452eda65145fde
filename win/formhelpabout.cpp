#include "formhelpabout.h"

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
    SetWindowTextW(control("Memo1"), WithCrLf(text).c_str());
}

void Thelpabout::ShowModal(HWND owner)
{
    EnableWindow(owner, FALSE);
    ShowWindow(hwnd(), SW_SHOW);
    SetFocus(control("Memo1"));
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
