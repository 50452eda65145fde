// Devices plugged in, as Windows tells a console program: the device watch's hidden window takes
// WM_DEVICECHANGE; the wait is on its event, the console's control events and the settle time.
#include "watchwait.h"

#include "boardlink.h"
#include "devicewatch.h"
#include "stopsignals.h"
#include "textreport.h"

#include <algorithm>
#include <utility>
#include <vector>
#include <windows.h>

struct WatchWaiter::Impl {
    Impl(int maxLookAgain) : devices(kDeviceSettle, maxLookAgain) {}
    DeviceWatch devices;
    // Devices that settled while the open board's own port came again: handed out next time.
    std::vector<std::string> pending;
};

WatchWaiter::WatchWaiter(const BoardLink &, int maxLookAgain)
    : m_impl(std::make_unique<Impl>(maxLookAgain))
{
    // Only problem() is filled in here: unwatched() stays empty and watchesNothing() false, so
    // nothingCanAppear() is false on Windows too.
    if (!m_impl->devices.isOpen())
        m_problem = DevicesNotReportedWords(m_impl->devices.error().message());
}

WatchWaiter::~WatchWaiter() = default;

int WatchWaiter::stopSignal() const
{
    return StopSignal();
}

WatchEvent WatchWaiter::wait(const BoardLink &link, std::vector<std::string> &appeared,
                             std::optional<std::chrono::steady_clock::time_point> deadline)
{
    using namespace std::chrono;
    appeared.clear();
    // An empty string stands for no open port, so each comparison below tests for it first.
    const auto openPath = [&] {
        return link.isOpen() ? link.PortPath(link.openPortNumber()) : std::string();
    };
    for (;;) {
        if (StopSignal() != 0)
            return WatchEvent::Stop;
        // Held back while the link is open. When the open board is unplugged and back within one
        // wait, that call returns HungUp, and the next one, with the link closed by then, returns
        // the same port as Appeared.
        if (!m_impl->pending.empty() && !link.isOpen()) {
            appeared = std::exchange(m_impl->pending, {});
            return WatchEvent::Appeared;
        }
        // Removals are looked at before takeSettled() is called, so a call that ends with HungUp
        // here has not taken settled devices that it could not return. Removed paths other than
        // the open port's are dropped.
        const std::vector<std::string> removed = m_impl->devices.takeRemoved();
        if (!openPath().empty() &&
            std::find(removed.begin(), removed.end(), openPath()) != removed.end())
            return WatchEvent::HungUp;
        std::vector<std::string> settled = m_impl->devices.takeSettled();
        if (!settled.empty()) {
            // The open board's port arriving again: it went away meanwhile (unplugged and back).
            if (!openPath().empty() &&
                std::find(settled.begin(), settled.end(), openPath()) != settled.end()) {
                m_impl->pending = std::move(settled);
                return WatchEvent::HungUp;
            }
            appeared = std::move(settled);
            return WatchEvent::Appeared;
        }
        // The sleep ends at the nearer of settle time and deadline, because a settle time running
        // out signals no handle. With a device due in 200 ms and a deadline in 5 s, it lasts 200
        // ms and the next turn takes the device.
        auto until = m_impl->devices.due();
        if (deadline && (!until || *deadline < *until))
            until = deadline;
        DWORD timeoutMs = INFINITE;
        if (until) {
            const auto left = ceil<milliseconds>(*until - steady_clock::now()).count();
            // Only the deadline means TimedOut; a settle time that has passed gives a timeout of 0
            // and another turn.
            if (left <= 0 && until == deadline)
                return WatchEvent::TimedOut;
            // INFINITE is the largest DWORD, so the upper bound of one less keeps a very long
            // remainder from turning into an endless wait.
            timeoutMs = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
        }
        HANDLE handles[2];
        DWORD n = 0;
        if (StopEventHandle())
            handles[n++] = StopEventHandle();
        if (m_impl->devices.event())
            handles[n++] = reinterpret_cast<HANDLE>(m_impl->devices.event());
        // WaitForMultipleObjects fails at once when given no handles, so without them the time is
        // slept through instead.
        if (n == 0)
            Sleep(timeoutMs);
        else
            WaitForMultipleObjects(n, handles, FALSE, timeoutMs);
        // While a device is still due the loop goes round once more, so that one which has settled
        // by now is returned before the deadline is reported.
        if (deadline && steady_clock::now() >= *deadline && !m_impl->devices.due())
            return WatchEvent::TimedOut;
    }
}

void WatchWaiter::lookAgainAt(const std::vector<PortAttempt> &passedOver)
{
    m_impl->devices.lookAgainAt(passedOver);
}

// The unnamed flag for stdout's reader is not used: ReaderGone is never returned here.
RackWake WatchWaiter::waitOnce(std::initializer_list<std::intptr_t> wakes, bool,
                               std::vector<std::string> &appeared,
                               std::optional<std::chrono::steady_clock::time_point> deadline)
{
    using namespace std::chrono;
    appeared.clear();
    // Ctrl-C (and the other console events), a port plugged in and settled, a wake-up, the
    // deadline.
    auto until = m_impl->devices.due();
    if (deadline && (!until || *deadline < *until))
        until = deadline;
    DWORD timeoutMs = INFINITE;
    if (until)
        timeoutMs = static_cast<DWORD>(std::clamp<long long>(
            ceil<milliseconds>(*until - steady_clock::now()).count(), 0, INFINITE - 1));
    std::vector<HANDLE> handles;
    for (std::intptr_t h :
         {reinterpret_cast<std::intptr_t>(StopEventHandle()), m_impl->devices.event()})
        if (h)
            handles.push_back(reinterpret_cast<HANDLE>(h));
    // 0 and -1 both stand for no wake-up and are left out; a null handle would make the whole wait
    // fail.
    for (std::intptr_t h : wakes)
        if (h && h != -1)
            handles.push_back(reinterpret_cast<HANDLE>(h));
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeoutMs);
    if (StopSignal() != 0)
        return RackWake::Stop;
    m_impl->devices.takeRemoved(); // a board's own thread sees its port go
    // Asked whatever ended the wait, since a settle time that ran out shows only as a timeout.
    appeared = m_impl->devices.takeSettled();
    return appeared.empty() ? RackWake::Woken : RackWake::Appeared;
}

void WatchWaiter::lookAgainLater(const std::string &path)
{
    m_impl->devices.lookAgainLater(path);
}

std::optional<PortWaitEnd> WaitForHangUp(BoardLink &, std::intptr_t,
                                         std::chrono::steady_clock::time_point,
                                         const std::function<bool()> &)
{
    return std::nullopt; // a board's thread sees its port go at its next exchange
}
