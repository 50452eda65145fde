// Glimtrace.exe: the application entry of the Windows front-end.
#include "glimtrace_version.h"
#include "leddimmer.h"

#include <commctrl.h>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace
{

constexpr int kExitUsage = 64;

const char *kUsage = "Usage: Glimtrace [OPTION]...\r\n"
                     "Show the LED error detection of the Kestrola demonstration board in a "
                     "window: find the\r\n"
                     "board on COM1 to COM32, ask it for the status of its 48 LED channels once "
                     "or every\r\n"
                     "1000 or 500 ms, draw the board with each LED lit or crossed out, and send it "
                     "its keys.\r\n"
                     "\r\n"
                     "Options:\r\n"
                     "  --help                display this help and exit\r\n"
                     "  --version             output version information and exit\r\n"
                     "\r\n"
                     "COM n is the Windows port \\\\.\\COMn.\r\n"
                     "\r\n"
                     "Exit status:\r\n"
                     "  0   the window was closed\r\n"
                     "  64  usage error\r\n";

// A window program has no console of its own: its text goes where its output was sent (a pipe,
// a file), else to the console it was started from, else into a message box.
void Say(DWORD which, const std::string &text, UINT boxIcon)
{
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        if (AttachConsole(ATTACH_PARENT_PROCESS))
            h = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    }
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        DWORD mode = 0;
        if (GetConsoleMode(h, &mode)) {
            const std::wstring wide = Widen(text);
            DWORD wrote = 0;
            WriteConsoleW(h, wide.c_str(), static_cast<DWORD>(wide.size()), &wrote, nullptr);
            return;
        }
        DWORD wrote = 0;
        if (WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr))
            return;
    }
    MessageBoxW(nullptr, Widen(text).c_str(), Widen(kApplicationTitle).c_str(), MB_OK | boxIcon);
}

std::string Narrow(const wchar_t *wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// --help and --version are answered without a window; anything else is a usage error, as on
// Linux. -1: no option, the window opens.
int Options()
{
    for (int i = 1; i < __argc; ++i) {
        const std::string arg = __wargv ? Narrow(__wargv[i]) : std::string(__argv[i]);
        if (arg == "--help")
            return Say(STD_OUTPUT_HANDLE, kUsage, MB_ICONINFORMATION), 0;
        if (arg == "--version") {
            const std::string lines =
                std::string("Glimtrace ") + GLIMTRACE_VERSION + "\n" + GLIMTRACE_VERSION_NOTICE;
            std::string text;
            for (char c : lines)
                text += c == '\n' ? std::string("\r\n") : std::string(1, c);
            return Say(STD_OUTPUT_HANDLE, text, MB_ICONINFORMATION), 0;
        }
    }
    if (__argc > 1) {
        const std::string arg = __wargv ? Narrow(__wargv[1]) : std::string(__argv[1]);
        Say(STD_ERROR_HANDLE,
            "Glimtrace: unrecognized option '" + arg + "' (try 'Glimtrace --help')\r\n",
            MB_ICONERROR);
        return kExitUsage;
    }
    return -1;
}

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
    if (const int status = Options(); status >= 0)
        return status;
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
