// Builds without a device-arrival notification: watch says so and ends.
#include "watchwait.h"

#include "stopsignals.h"

struct WatchWaiter::Impl {
};

WatchWaiter::WatchWaiter(const BoardLink &, int)
    : m_problem("this build of glimtrace-cli cannot be told about devices being plugged in")
{
}

WatchWaiter::~WatchWaiter() = default;

WatchEvent WatchWaiter::wait(const BoardLink &, std::vector<std::string> &appeared,
                             std::optional<std::chrono::steady_clock::time_point>)
{
    appeared.clear();
    // Returns at once, whatever the deadline, since nothing here could end a wait. stopSignal()
    // may then still be 0, which tells this Stop from one that a signal asked for.
    return WatchEvent::Stop;
}

int WatchWaiter::stopSignal() const
{
    return StopSignal();
}

void WatchWaiter::lookAgainAt(const std::vector<PortAttempt> &) {}
