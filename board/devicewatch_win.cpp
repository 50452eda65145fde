// Ports arriving and going, as Windows broadcasts them to top-level windows (WM_DEVICECHANGE);
// the settle time runs on a timer of that window, only while a port waits. A console program's
// watch has a hidden window of its own on its own thread.
#include "devicewatch.h"

#include "portlist.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <dbt.h>
#include <thread>
#include <utility>

namespace
{

// The device path of the port a WM_DEVICECHANGE names, as the port list spells it: "COM5" (any
// case) is "\\.\COM5"; "" for a message that is not about a port.
std::string PortPathOf(WPARAM event, LPARAM data)
{
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return {};
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(data);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_PORT)
        return {};
    const std::wstring name = reinterpret_cast<const DEV_BROADCAST_PORT_W *>(data)->dbcp_name;
    std::string path = "\\\\.\\";
    for (wchar_t c : name) {
        if (c > 0x7F)
            return {}; // not a name the port list has
        path += static_cast<char>(c);
    }
    if (name.size() > 3 && _wcsnicmp(name.c_str(), L"COM", 3) == 0)
        path.replace(4, 3, "COM");
    return path;
}

HWND WindowOf(std::intptr_t window)
{
    return reinterpret_cast<HWND>(window);
}

// The class of a console program's hidden window: found by that name (a test sends it the
// messages Windows would).
constexpr wchar_t kWindowClass[] = L"GlimtraceDeviceWatch";

// GUID_DEVINTERFACE_COMPORT, which a serial port's driver announces (ntddser.h, a driver header).
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

} // namespace

// The windows and their thread. A message-only window takes the arrivals of serial port
// interfaces (RegisterDeviceNotification), and needs no desktop; Windows broadcasts a port's
// arrival with its COM name (DBT_DEVTYP_PORT) to top-level windows only, so a hidden one takes
// those where a desktop lets it be made. Either tells the same watch.
struct DeviceWatch::OwnWindow {
    DeviceWatch *owner = nullptr;
    HWND hwnd = nullptr;      // message-only
    HWND hidden = nullptr;    // top-level, never shown; none without a desktop
    HANDLE changed = nullptr; // auto-reset: set at each change
    HANDLE ready = nullptr;   // the window is made (or could not be)
    HDEVNOTIFY notify = nullptr;
    std::vector<std::string> ports; // the port list as last seen
    DWORD error = 0;
    std::thread thread;

    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto *self = reinterpret_cast<OwnWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && self) {
            self->deviceChanged(wParam, lParam);
            return TRUE;
        }
        if (message == WM_CLOSE) {
            DestroyWindow(hwnd);
            return 0;
        }
        if (message == WM_DESTROY) {
            if (self && hwnd == self->hwnd)
                PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    void deviceChanged(WPARAM event, LPARAM data)
    {
        const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(data);
        if (header && header->dbch_devicetype == DBT_DEVTYP_PORT) {
            owner->deviceChanged(event, data);
        } else if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
                   (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE)) {
            // The interface's name is no COM name: the port list tells which port came or went.
            const std::vector<std::string> now = ListComPortPaths();
            std::lock_guard lock(owner->m_mutex);
            for (const std::string &path : now)
                if (std::find(ports.begin(), ports.end(), path) == ports.end())
                    owner->m_queue.appeared(path, Clock::now());
            for (const std::string &path : ports)
                if (std::find(now.begin(), now.end(), path) == now.end()) {
                    owner->m_queue.removed(path);
                    owner->m_removed.push_back(path);
                }
            ports = now;
        } else {
            return;
        }
        SetEvent(changed);
    }

    void run()
    {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW wc{};
        wc.lpfnWndProc = Procedure;
        wc.hInstance = instance;
        wc.lpszClassName = kWindowClass;
        RegisterClassW(&wc); // a second watch in the process finds it registered
        hwnd = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                               nullptr);
        hidden = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                 instance, nullptr);
        if (hidden)
            SetWindowLongPtrW(hidden, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        if (hwnd) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kComPortInterface;
            notify = RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        if (!hwnd)
            error = GetLastError();
        SetEvent(ready);
        if (!hwnd) {
            if (hidden)
                DestroyWindow(hidden);
            return;
        }
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        if (notify)
            UnregisterDeviceNotification(notify);
        if (hidden)
            DestroyWindow(hidden);
    }
};

DeviceWatch::DeviceWatch(std::intptr_t window, std::uintptr_t timerId,
                         std::chrono::milliseconds settle, int maxLookAgain)
    : m_queue(settle, maxLookAgain), m_window(window), m_timerId(timerId)
{
}

DeviceWatch::DeviceWatch(std::chrono::milliseconds settle, int maxLookAgain)
    : m_queue(settle, maxLookAgain), m_own(std::make_unique<OwnWindow>())
{
    m_own->owner = this;
    m_own->ports = ListComPortPaths();
    m_own->changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_own->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_own->changed || !m_own->ready) {
        m_error = std::error_code(int(GetLastError()), std::system_category());
        return;
    }
    m_own->thread = std::thread([own = m_own.get()] { own->run(); });
    WaitForSingleObject(m_own->ready, INFINITE);
    if (!m_own->hwnd)
        m_error = std::error_code(int(m_own->error), std::system_category());
}

DeviceWatch::~DeviceWatch()
{
    if (m_own) {
        if (m_own->hwnd)
            PostMessageW(m_own->hwnd, WM_CLOSE, 0, 0);
        if (m_own->thread.joinable())
            m_own->thread.join();
        for (HANDLE h : {m_own->changed, m_own->ready})
            if (h)
                CloseHandle(h);
        return;
    }
    if (m_timerRunning)
        KillTimer(WindowOf(m_window), m_timerId);
}

bool DeviceWatch::isOpen() const
{
    return !m_own || m_own->hwnd != nullptr;
}

std::intptr_t DeviceWatch::event() const
{
    return m_own ? reinterpret_cast<std::intptr_t>(m_own->changed) : 0;
}

std::optional<DeviceWatch::Clock::time_point> DeviceWatch::due() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.due();
}

std::vector<std::string> DeviceWatch::takeRemoved()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_removed, {});
}

DeviceWatch::PortChange DeviceWatch::deviceChanged(std::uintptr_t event, std::intptr_t data)
{
    std::lock_guard lock(m_mutex);
    PortChange change;
    change.path = PortPathOf(event, data);
    if (change.path.empty())
        return {};
    if (event == DBT_DEVICEARRIVAL) {
        change.kind = PortChange::Arrived;
        m_queue.appeared(change.path, Clock::now());
    } else {
        change.kind = PortChange::Removed;
        m_queue.removed(change.path);
        if (m_own)
            m_removed.push_back(change.path);
    }
    armTimer();
    return change;
}

// With a window of its own no timer runs: the caller waits until due().
void DeviceWatch::armTimer()
{
    if (m_own)
        return;
    const auto due = m_queue.due();
    if (!due) {
        if (m_timerRunning)
            KillTimer(WindowOf(m_window), m_timerId);
        m_timerRunning = false;
        return;
    }
    // Setting the timer again replaces it: it fires once the latest change is that old.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    const UINT ms = static_cast<UINT>(std::max<long long>(left, USER_TIMER_MINIMUM));
    m_timerRunning = SetTimer(WindowOf(m_window), m_timerId, ms, nullptr) != 0;
}

std::vector<std::string> DeviceWatch::takeSettled()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> settled = m_queue.takeSettled(Clock::now());
    armTimer();
    return settled;
}

void DeviceWatch::lookAgainLater(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_queue.lookAgainLater(path, Clock::now());
    armTimer();
}

void DeviceWatch::lookAgainAt(const std::vector<PortAttempt> &passedOver)
{
    std::lock_guard lock(m_mutex);
    m_queue.lookAgainAt(passedOver, Clock::now());
    armTimer();
}

void DeviceWatch::forgetPending()
{
    std::lock_guard lock(m_mutex);
    m_queue.forget();
    armTimer();
}
