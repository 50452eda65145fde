#include "stopsignals.h"

#include "comport.h"
#include "program.h"
#include "wakeup.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <memory>
#include <poll.h>
#include <utility>

namespace
{

// Stays readable once a signal came: every wait on the board's port ends then.
WakeUp *g_wake = nullptr;
SignalRoute *g_route = nullptr;

} // namespace

StopOnSignals::StopOnSignals()
{
    if (g_wake)
        return;
    auto wake = std::make_unique<WakeUp>(true);
    if (!wake->isOpen())
        return;
    g_wake = wake.release();
    // No SA_RESTART: a write to an output nobody reads any more is cut short rather than
    // holding the program; every wait on the port carries on after EINTR by itself.
    g_route = new SignalRoute({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}, {g_wake}, false);
    SetComPortStopHandle(static_cast<int>(g_wake->handle()));
}

StopOnSignals::~StopOnSignals()
{
    if (!g_wake || !g_route)
        return;
    SetComPortStopHandle(-1);
    delete std::exchange(g_route, nullptr);
    delete std::exchange(g_wake, nullptr);
}

int StopSignal()
{
    return SignalRoute::firstSignal();
}

int StopSignalHandle()
{
    return g_wake ? static_cast<int>(g_wake->handle()) : -1;
}

bool WaitUnlessStopped(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (StopSignal() != 0)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return true;
        pollfd p{StopSignalHandle(), POLLIN, 0};
        poll(&p, p.fd >= 0 ? 1 : 0, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }
}

int ExitStatusForSignal(int signalNumber)
{
    return signalNumber == SIGPIPE ? kExitOutputError : 128 + signalNumber;
}
