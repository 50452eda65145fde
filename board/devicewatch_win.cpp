// Ports arriving and going, as Windows broadcasts them to top-level windows (WM_DEVICECHANGE);
// the settle time runs on a timer of that window, only while a port waits.
#include "devicewatch.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <dbt.h>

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

} // namespace

DeviceWatch::DeviceWatch(std::intptr_t window, std::uintptr_t timerId,
                         std::chrono::milliseconds settle, int maxLookAgain)
    : m_queue(settle, maxLookAgain), m_window(window), m_timerId(timerId)
{
}

DeviceWatch::~DeviceWatch()
{
    if (m_timerRunning)
        KillTimer(WindowOf(m_window), m_timerId);
}

DeviceWatch::PortChange DeviceWatch::deviceChanged(std::uintptr_t event, std::intptr_t data)
{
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
    }
    armTimer();
    return change;
}

void DeviceWatch::armTimer()
{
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
    std::vector<std::string> settled = m_queue.takeSettled(Clock::now());
    armTimer();
    return settled;
}

void DeviceWatch::lookAgainLater(const std::string &path)
{
    m_queue.lookAgainLater(path, Clock::now());
    armTimer();
}

void DeviceWatch::lookAgainAt(const std::vector<PortAttempt> &passedOver)
{
    m_queue.lookAgainAt(passedOver, Clock::now());
    armTimer();
}

void DeviceWatch::forgetPending()
{
    m_queue.forget();
    armTimer();
}
