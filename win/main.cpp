// Glimtrace.exe: the application entry of the Windows front-end.
#include "leddimmer.h"

#include <commctrl.h>
#include <exception>

namespace
{

// The application's standard exception box.
void ShowException(const char *what)
{
    MessageBoxW(nullptr, Widen(what).c_str(), Widen(kApplicationTitle).c_str(),
                MB_OK | MB_ICONERROR);
}

int Run()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    TMainForm MainForm(std::make_unique<BoardLink>());
    MainForm.Show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The dialog manager's keyboard: Tab, Enter, the arrows in the rate group.
        if (IsWindow(MainForm.hwnd()) && IsDialogMessageW(MainForm.hwnd(), &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    try {
        Run();
    } catch (const std::exception &e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    // The program ends with 0 whatever happened: an error was shown in its box already.
    return 0;
}
