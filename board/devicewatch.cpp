// What device watching decides on every system: which devices to watch, and when a device that
// appeared has settled and is searched.
#include "devicewatch.h"

#include "portlist.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

// Picks the devices to watch from the link's port settings, and holds those that appeared until
// they may be searched. The queue keeps one list of waiting paths and one time of last change for
// them all, so activity on one waiting device delays the rest. Callers report events, ask due()
// when to return, then call takeSettled(), which empties the list. A port passed over re-enters
// through lookAgainLater(), counted per path until appeared() resets it.
bool IsSerialDeviceName(const std::string &name)
{
    if (name.size() < 5 || name.compare(0, 3, "tty") != 0)
        return false;
    std::size_t i = 3;
    while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i])))
        ++i;
    // Letters and digits are both required: "tty1" stops at i == 3, "ttyACM" runs to the end, and
    // "ttyS4" goes on with "4".
    if (i == 3 || i == name.size())
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(i), name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

WatchScope WatchScopeFor(const BoardLink &link)
{
    WatchScope scope;
    if (link.fixedPorts()) {
        scope.kernelDevices = false;
        for (int n = 1; n <= link.portCount(); ++n)
            scope.paths.push_back(link.PortPath(n));
    }
#ifndef _WIN32 // the variable means nothing on Windows
    else if (std::getenv(kPortsVariable)) {
        scope.kernelDevices = false;
        std::vector<std::string> paths = ListComPortPaths();
        if (paths.size() > static_cast<std::size_t>(kMaxPorts))
            paths.resize(kMaxPorts);
        scope.paths = std::move(paths);
    }
#endif
    // Empty entries name no device and cannot appear.
    std::erase(scope.paths, std::string());
    return scope;
}

bool ScopeIsEmpty(const WatchScope &scope)
{
    return !scope.kernelDevices && scope.paths.empty();
}

SettleQueue::SettleQueue(std::chrono::milliseconds settle, int maxLookAgain)
    : m_settle(settle), m_maxLookAgain(maxLookAgain)
{
}

void SettleQueue::appeared(const std::string &path, Clock::time_point now)
{
    m_lookedAgain.erase(path);
    if (!waiting(path))
        m_waiting.push_back(path);
    // Every change restarts the quiet time: udev is still at work on the device.
    m_lastChange = now;
}

void SettleQueue::changed(const std::string &path, Clock::time_point now)
{
    // Changes on a path that is not waiting must not postpone the devices that are.
    if (waiting(path))
        m_lastChange = now;
}

void SettleQueue::removed(const std::string &path)
{
    // The look-again count and the last change stay as they are, so the remaining devices settle
    // no later.
    std::erase(m_waiting, path);
}

void SettleQueue::lookAgainLater(const std::string &path, Clock::time_point now)
{
    // The count rises before the comparison: with a limit of 15, the 16th call queues nothing.
    // Without a limit, nothing is counted.
    if (m_maxLookAgain != kLookAgainUntilDeadline && ++m_lookedAgain[path] > m_maxLookAgain)
        return;
    if (!waiting(path))
        m_waiting.push_back(path);
    m_lastChange = now;
}

void SettleQueue::lookAgainAt(const std::vector<PortAttempt> &passedOver, Clock::time_point now)
{
    for (const PortAttempt &a : passedOver)
        if (!a.path.empty() && WorthAnotherLook(a.problem))
            lookAgainLater(a.path, now);
}

void SettleQueue::forget()
{
    // Look-again counts survive, so a port already retried does not regain its full allowance.
    m_waiting.clear();
}

bool SettleQueue::waiting(const std::string &path) const
{
    return std::find(m_waiting.begin(), m_waiting.end(), path) != m_waiting.end();
}

std::optional<SettleQueue::Clock::time_point> SettleQueue::due() const
{
    if (m_waiting.empty())
        return std::nullopt;
    return m_lastChange + m_settle;
}

std::vector<std::string> SettleQueue::takeSettled(Clock::time_point now)
{
    const auto when = due();
    if (!when || now < *when)
        return {};
    std::vector<std::string> settled;
    settled.swap(m_waiting);
    return settled;
}
