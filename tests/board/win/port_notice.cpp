// port_notice arrive|remove COMn: sends glimtrace-cli's device watch the WM_DEVICECHANGE that
// Windows broadcasts when a serial port arrives or goes (Wine broadcasts none for its ports).
// Waits for the watch's hidden window to exist first; prints how many windows it reached.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dbt.h>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "arrive") != 0 && std::strcmp(argv[1], "remove") != 0)) {
        std::fprintf(stderr, "usage: port_notice arrive|remove COMn\n");
        return 64;
    }
    std::vector<HWND> found;
    // The watch makes its window as it starts: waited for, within the tests' own deadline.
    // The message-only one: it is there with a desktop or without.
    for (int tries = 0; found.empty() && tries < 3000; ++tries) {
        for (HWND w = nullptr;
             (w = FindWindowExW(HWND_MESSAGE, w, L"GlimtraceDeviceWatch", nullptr));)
            found.push_back(w);
        if (found.empty())
            Sleep(10);
    }
    if (found.empty()) {
        std::fprintf(stderr, "port_notice: no device watch window\n");
        return 3;
    }
    std::wstring name;
    for (const char *c = argv[2]; *c; ++c)
        name += static_cast<wchar_t>(*c);
    const std::size_t size = offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + (name.size() + 1) * 2;
    std::vector<unsigned char> block(
        size > sizeof(DEV_BROADCAST_PORT_W) ? size : sizeof(DEV_BROADCAST_PORT_W));
    auto *broadcast = reinterpret_cast<DEV_BROADCAST_PORT_W *>(block.data());
    broadcast->dbcp_size = static_cast<DWORD>(size);
    broadcast->dbcp_devicetype = DBT_DEVTYP_PORT;
    std::memcpy(broadcast->dbcp_name, name.c_str(), (name.size() + 1) * 2);
    const WPARAM event =
        std::strcmp(argv[1], "arrive") == 0 ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    for (HWND window : found)
        SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
    std::printf("sent %zu\n", found.size());
    return 0;
}
