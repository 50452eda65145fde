// The Windows half of the end-to-end test's look inside Glimtrace.exe: run under Wine beside it,
// it finds the main window by its caption and prints, one line each,
//   win_probe labels   every label's name and client size ("Label1 159 13")
//   win_probe focus    the name of the control that has the keyboard focus ("-" for none)
//   win_probe text NAME             the text of the control of that name
//   win_probe arrive|remove PORT    sends the window the WM_DEVICECHANGE that Windows broadcasts
//                                   when a serial port ("COM3") arrives or goes, and prints
//                                   what the window returned once it has handled it
//   win_probe menu      "open" while a popup menu is open, "-" otherwise
//   win_probe clipboard the clipboard's text
// Control ids are the components' indices in the shared layout, as win/ makes them.
#include "winform.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <dbt.h>
#include <string>
#include <vector>

namespace
{

constexpr const char *kUsage = "usage: win_probe labels|focus|text NAME|arrive PORT|remove "
                               "PORT|menu|clipboard\n";

void PrintUtf8(const wchar_t *text)
{
    std::string utf8(std::wcslen(text) * 3 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    std::printf("%s\n", utf8.c_str());
}

// The first visible top-level window of a class, or null.
HWND VisibleWindowOfClass(const wchar_t *className)
{
    for (HWND w = FindWindowExW(nullptr, nullptr, className, nullptr); w;
         w = FindWindowExW(nullptr, w, className, nullptr))
        if (IsWindowVisible(w))
            return w;
    return nullptr;
}

// A DEV_BROADCAST_PORT naming `port`, as Windows fills it: the name's characters follow the
// header in the same block, whose size dbch_size counts them and the terminating zero.
LRESULT SendPortChange(HWND window, WPARAM event, const char *port)
{
    const std::wstring name = Widen(port);
    const std::size_t size = offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + (name.size() + 1) * 2;
    std::vector<unsigned char> block(std::max(size, sizeof(DEV_BROADCAST_PORT_W)));
    auto *broadcast = reinterpret_cast<DEV_BROADCAST_PORT_W *>(block.data());
    broadcast->dbcp_size = static_cast<DWORD>(size);
    broadcast->dbcp_devicetype = DBT_DEVTYP_PORT;
    std::memcpy(broadcast->dbcp_name, name.c_str(), (name.size() + 1) * 2);
    return SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, kUsage);
        return 64;
    }
    HWND window = FindWindowW(nullptr, Widen(kMainForm.caption).c_str());
    if (!window) {
        std::fprintf(stderr, "win_probe: no main window\n");
        return 1;
    }
    if (std::strcmp(argv[1], "labels") == 0) {
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i) {
            const Component &c = kMainFormComponents[i];
            if (c.kind != ComponentKind::Label)
                continue;
            RECT r{};
            HWND label = GetDlgItem(window, kFirstControlId + static_cast<int>(i));
            if (!label || !GetClientRect(label, &r))
                return 1;
            std::printf("%.*s %ld %ld\n", static_cast<int>(c.name.size()), c.name.data(),
                        r.right - r.left, r.bottom - r.top);
        }
        return 0;
    }
    if (std::strcmp(argv[1], "focus") == 0) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
            return 1;
        const int index = info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) - kFirstControlId : -1;
        if (index < 0 || static_cast<std::size_t>(index) >= kMainFormComponents.size() ||
            GetParent(info.hwndFocus) != window) {
            std::printf("-\n");
        } else {
            const std::string_view name = kMainFormComponents[static_cast<std::size_t>(index)].name;
            std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "text") == 0) {
        HWND control = nullptr;
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i)
            if (kMainFormComponents[i].name == argv[2])
                control = GetDlgItem(window, kFirstControlId + static_cast<int>(i));
        if (!control)
            return 1;
        wchar_t text[512] = {};
        GetWindowTextW(control, text, 512);
        char utf8[1536] = {};
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
        std::printf("%s\n", utf8);
        return 0;
    }
    if (std::strcmp(argv[1], "menu") == 0) {
        // A popup menu is a window of the system's class "#32768". (Its items cannot be read
        // from another process under Wine: menus are the owning process's handles there.)
        std::printf(VisibleWindowOfClass(L"#32768") ? "open\n" : "-\n");
        return 0;
    }
    if (std::strcmp(argv[1], "clipboard") == 0) {
        if (!OpenClipboard(nullptr))
            return 1;
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        const auto *text = data ? static_cast<const wchar_t *>(GlobalLock(data)) : nullptr;
        if (text)
            PrintUtf8(text);
        if (data)
            GlobalUnlock(data);
        CloseClipboard();
        return text ? 0 : 1;
    }
    if (argc == 3 && (std::strcmp(argv[1], "arrive") == 0 || std::strcmp(argv[1], "remove") == 0)) {
        const WPARAM event =
            std::strcmp(argv[1], "arrive") == 0 ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
        std::printf("%ld\n", static_cast<long>(SendPortChange(window, event, argv[2])));
        return 0;
    }
    std::fprintf(stderr, kUsage);
    return 64;
}
