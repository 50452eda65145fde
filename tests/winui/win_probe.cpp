// The Windows half of the end-to-end test's look inside Glimtrace.exe: run under Wine beside it,
// it finds the main window by its caption and prints, one line each,
//   win_probe labels   every label's name and client size ("Label1 159 13")
//   win_probe focus    the name of the control that has the keyboard focus ("-" for none)
// Control ids are the components' indices in the shared layout, as win/ makes them.
#include "winform.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: win_probe labels|focus\n");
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
    std::fprintf(stderr, "usage: win_probe labels|focus\n");
    return 64;
}
