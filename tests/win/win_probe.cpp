// The Windows half of the end-to-end test's look inside Glimtrace.exe: run under Wine beside it,
// it finds the main window by its caption and prints, one line each,
//   win_probe labels   every label's name and client size ("Label1 159 13")
//   win_probe focus    the name of the control that has the keyboard focus ("-" for none)
//   win_probe text NAME             the text of the control of that name ("diagram": the
//                                   diagram's, what a screen reader reads of it)
//   win_probe enabled NAME          1 if the control of that name is enabled, else 0
//   win_probe arrive|remove PORT    sends the window the WM_DEVICECHANGE that Windows broadcasts
//                                   when a serial port ("COM3") arrives or goes, and prints
//                                   what the window returned once it has handled it
//   win_probe readonly NAME         1 if the control of that name is a read-only edit, else 0
//   win_probe help                  the help window: "shown" or "hidden", then the start and end
//                                   of its memo's selection, then the memo's text
//   win_probe tick                  one tick of Timer1, as the window's timer sends it
//   win_probe accessible            what a screen reader is given of each control, one line a
//                                   control: its name in the layout ("helpabout.Memo1" for the
//                                   help text), its class and kind, its name as a screen reader
//                                   asks for it (MSAA's accName of the control's object, which
//                                   the program is asked for through WM_GETOBJECT) and, for a
//                                   rate button, the frame it is spoken with: a radio button's
//                                   group is the frame before it in the window order that holds
//                                   it
//   win_probe description NAME      the description of the control of that name, as a screen
//                                   reader asks for it (MSAA's accDescription of its object)
//   win_probe hold NAME             what a screen reader that keeps a control's object does: prints
//                                   its name, then "held", waits (at most a minute) until the
//                                   main window is gone and asks the name again: "after" and
//                                   the HRESULT in hex, then "released" once it let go of it
//   win_probe listen SECONDS        prints "ready", then every alert the window raises (the
//                                   events a screen reader hooks: EVENT_SYSTEM_ALERT) as
//                                   "alert" and the text of the control that raised it
//   win_probe menu      "open" while a popup menu is open, "-" otherwise
//   win_probe clipboard the clipboard's text
//   win_probe rate      the name of the rate button that is selected ("-" for none)
//   win_probe dialog    the caption of the dialog the main window waits on ("-" for none)
//   win_probe keys      1 when the program's active window has a control with the keyboard focus
//                       (keys typed now reach it), else 0
//   win_probe tooltip NAME          points at the control of that name and prints the tooltip
//                                   that shows ("-" when none showed within two seconds)
// Control ids are the components' indices in the shared layout, as win/ makes them.
#include "leddimmer.h"
#include "winform.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dbt.h>
#include <oleacc.h>
#include <string>
#include <vector>

namespace
{

constexpr const char *kUsage =
    "usage: win_probe labels|focus|text NAME|arrive PORT|remove PORT|menu|clipboard|"
    "enabled NAME|readonly NAME|help|tick|accessible|listen SECONDS|dialog|rate|keys|"
    "tooltip NAME|description NAME|hold NAME\n";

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

constexpr UINT_PTR kTimer1 = 1;

std::string Utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// A control's text, asked of the control itself: GetWindowText does not ask another process's
// controls, and an edit's text is not its window's caption.
std::wstring WindowText(HWND window)
{
    const auto length = static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    const auto got = static_cast<std::size_t>(
        SendMessageW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data())));
    text.resize(std::min(got, length));
    return text;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// A control's kind as its class and style make it.
std::string KindOf(HWND control)
{
    const std::wstring cls = ClassOf(control);
    const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        if (type == BS_GROUPBOX)
            return "grouping";
        if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON)
            return "radio button";
        return "push button";
    }
    if (_wcsicmp(cls.c_str(), L"Edit") == 0)
        return "text";
    return "label";
}

// A control's name as a screen reader asks for it: the accessible object the program gives for
// the control (or the system's own, where the program gives none) and its accName. "<no object>"
// or "<no name>" where that fails.
IAccessible *AccessibleObject(HWND control)
{
    IAccessible *object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void **>(&object))))
        return nullptr;
    return object;
}

// An object's own name; `got` is what asking for it returned.
std::wstring NameOf(IAccessible *object, HRESULT &got)
{
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    got = object->get_accName(self, &name);
    std::wstring text = FAILED(got) ? L"<no name>" : name ? name : L"";
    SysFreeString(name);
    return text;
}

std::wstring AccessibleDescription(HWND control)
{
    IAccessible *object = AccessibleObject(control);
    if (!object)
        return L"<no object>";
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR description = nullptr;
    const HRESULT got = object->get_accDescription(self, &description);
    object->Release();
    std::wstring text = FAILED(got) ? L"<no description>" : description ? description : L"";
    SysFreeString(description);
    return text;
}

std::wstring AccessibleName(HWND control)
{
    IAccessible *object = AccessibleObject(control);
    if (!object)
        return L"<no object>";
    HRESULT got = S_OK;
    std::wstring name = NameOf(object, got);
    object->Release();
    return name;
}

// The frame a radio button is spoken with: the nearest group frame before it in the window order
// that holds it.
std::wstring GroupOf(HWND control)
{
    if (KindOf(control) != "radio button")
        return {};
    RECT inner{};
    GetWindowRect(control, &inner);
    for (HWND w = GetWindow(control, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV)) {
        RECT outer{};
        GetWindowRect(w, &outer);
        if (KindOf(w) == "grouping" && inner.left >= outer.left && inner.right <= outer.right &&
            inner.top >= outer.top && inner.bottom <= outer.bottom)
            return WindowText(w);
    }
    return {};
}

void PrintAccessible(const std::string &name, HWND control)
{
    std::printf("%s\t%s\t%s\t%s\t%s\n", name.c_str(), Utf8(ClassOf(control)).c_str(),
                KindOf(control).c_str(), Utf8(AccessibleName(control)).c_str(),
                Utf8(GroupOf(control)).c_str());
}

HWND HelpWindow()
{
    return FindWindowW(nullptr, Widen(kHelpAboutForm.caption).c_str());
}

void CALLBACK Heard(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD, DWORD)
{
    if (event == EVENT_SYSTEM_ALERT)
        std::printf("alert\t%s\n", Utf8(WindowText(window)).c_str());
    std::fflush(stdout);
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
    if (std::strcmp(argv[1], "keys") == 0) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
            return 1;
        const bool ready = info.hwndFocus && info.hwndActive &&
                           GetAncestor(info.hwndFocus, GA_ROOT) == info.hwndActive &&
                           GetForegroundWindow() == info.hwndActive;
        std::printf(ready ? "1\n" : "0\n");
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
    if (std::strcmp(argv[1], "rate") == 0) {
        const char *selected = "-";
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i)
            if (kMainFormComponents[i].name.starts_with("RadioButton") &&
                SendMessageW(GetDlgItem(window, kFirstControlId + static_cast<int>(i)), BM_GETCHECK,
                             0, 0) == BST_CHECKED)
                selected = kMainFormComponents[i].name.data();
        std::printf("%s\n", selected);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "enabled") == 0) {
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i)
            if (kMainFormComponents[i].name == argv[2])
                std::printf(
                    "%d\n",
                    IsWindowEnabled(GetDlgItem(window, kFirstControlId + static_cast<int>(i))) ? 1
                                                                                               : 0);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "text") == 0) {
        // The diagram, to assistive technology a control of its own.
        HWND control =
            std::strcmp(argv[2], "diagram") == 0 ? GetDlgItem(window, kDiagramControlId) : nullptr;
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i)
            if (kMainFormComponents[i].name == argv[2])
                control = GetDlgItem(window, kFirstControlId + static_cast<int>(i));
        if (!control)
            return 1;
        std::printf("%s\n", Utf8(WindowText(control)).c_str());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "tooltip") == 0) {
        HWND control = nullptr;
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i)
            if (kMainFormComponents[i].name == argv[2])
                control = GetDlgItem(window, kFirstControlId + static_cast<int>(i));
        if (!control)
            return 1;
        RECT r{};
        GetWindowRect(control, &r);
        // Off the control and back, so that its tooltip shows afresh.
        SetCursorPos(r.left + 2, r.bottom + 12);
        Sleep(50);
        SetCursorPos(r.left + 4, (r.top + r.bottom) / 2);
        for (int i = 0; i < 40; ++i) {
            if (HWND tip = VisibleWindowOfClass(L"tooltips_class32")) {
                std::printf("%s\n", Utf8(WindowText(tip)).c_str());
                return 0;
            }
            Sleep(50);
        }
        std::printf("-\n");
        return 0;
    }
    if (std::strcmp(argv[1], "menu") == 0) {
        // A popup menu is a window of the system's class "#32768". (Its items cannot be read
        // from another process under Wine: menus are the owning process's handles there.)
        std::printf(VisibleWindowOfClass(L"#32768") ? "open\n" : "-\n");
        return 0;
    }
    if (std::strcmp(argv[1], "dialog") == 0) {
        // A modal dialog is a visible, enabled window the main window owns (and is disabled for).
        struct Search {
            HWND owner, found;
        } search{window, nullptr};
        EnumWindows(
            [](HWND w, LPARAM data) -> BOOL {
                auto *s = reinterpret_cast<Search *>(data);
                if (GetWindow(w, GW_OWNER) != s->owner || !IsWindowVisible(w) ||
                    !IsWindowEnabled(w))
                    return TRUE;
                s->found = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found)
            PrintUtf8(WindowText(search.found).c_str());
        else
            std::printf("-\n");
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
    if (argc == 3 && std::strcmp(argv[1], "readonly") == 0) {
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i) {
            if (kMainFormComponents[i].name != argv[2])
                continue;
            HWND control = GetDlgItem(window, kFirstControlId + static_cast<int>(i));
            std::printf("%d\n", (GetWindowLongPtrW(control, GWL_STYLE) & ES_READONLY) ? 1 : 0);
            return 0;
        }
        return 1;
    }
    if (std::strcmp(argv[1], "help") == 0) {
        HWND help = HelpWindow();
        HWND memo = help ? GetDlgItem(help, kFirstControlId) : nullptr;
        if (!memo)
            return 1;
        DWORD start = 0, end = 0;
        SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        std::printf("%s\n%lu %lu\n%s\n", IsWindowVisible(help) ? "shown" : "hidden",
                    static_cast<unsigned long>(start), static_cast<unsigned long>(end),
                    Utf8(WindowText(memo)).c_str());
        return 0;
    }
    if (std::strcmp(argv[1], "tick") == 0) {
        SendMessageW(window, WM_TIMER, kTimer1, 0);
        return 0;
    }
    if (std::strcmp(argv[1], "accessible") == 0) {
        // The objects come from Glimtrace.exe through COM.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i)
            PrintAccessible(std::string(kMainFormComponents[i].name),
                            GetDlgItem(window, kFirstControlId + static_cast<int>(i)));
        if (HWND help = HelpWindow(); help && IsWindowVisible(help))
            PrintAccessible("helpabout.Memo1", GetDlgItem(help, kFirstControlId));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "description") == 0) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i)
            if (kMainFormComponents[i].name == argv[2]) {
                std::printf("%s\n", Utf8(AccessibleDescription(GetDlgItem(
                                             window, kFirstControlId + static_cast<int>(i))))
                                        .c_str());
                return 0;
            }
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        HWND control = nullptr;
        for (std::size_t i = 0; i < kMainFormComponents.size(); ++i)
            if (kMainFormComponents[i].name == argv[2])
                control = GetDlgItem(window, kFirstControlId + static_cast<int>(i));
        IAccessible *object = control ? AccessibleObject(control) : nullptr;
        if (!object)
            return 1;
        HRESULT got = S_OK;
        std::printf("%s\nheld\n", Utf8(NameOf(object, got)).c_str());
        std::fflush(stdout);
        for (int i = 0; i < 600 && IsWindow(window); ++i)
            Sleep(100);
        NameOf(object, got);
        std::printf("after %08lx\n", static_cast<unsigned long>(got));
        object->Release();
        std::printf("released\n");
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "listen") == 0) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        HWINEVENTHOOK hook = SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, Heard,
                                             process, 0, WINEVENT_OUTOFCONTEXT);
        if (!hook)
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        const DWORD end = GetTickCount() + static_cast<DWORD>(std::atoi(argv[2])) * 1000;
        while (GetTickCount() < end) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
        }
        UnhookWinEvent(hook);
        return 0;
    }
    std::fprintf(stderr, kUsage);
    return 64;
}
