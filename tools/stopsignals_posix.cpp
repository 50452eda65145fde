#include "stopsignals.h"

#include "cli.h"
#include "comport.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <unistd.h>

namespace
{

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
volatile sig_atomic_t g_signal = 0;
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[std::size(kSignals)];

void Record(int signalNumber)
{
    const int saved = errno;
    if (g_signal == 0)
        g_signal = signalNumber;
    const char byte = 1;
    (void)!write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

StopOnSignals::StopOnSignals()
{
    g_signal = 0;
    if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {
    };
    action.sa_handler = Record;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write to an output nobody reads any more is cut short rather than
    // holding the program; every wait on the port carries on after EINTR by itself.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
    // The pipe stays readable once a signal came: every wait on the board's port ends then.
    SetComPortStopHandle(g_pipe[0]);
}

StopOnSignals::~StopOnSignals()
{
    if (g_pipe[0] < 0)
        return;
    SetComPortStopHandle(-1);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

int StopSignal()
{
    return g_signal;
}

int StopSignalHandle()
{
    return g_pipe[0];
}

bool WaitUnlessStopped(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (g_signal != 0)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return true;
        pollfd p{g_pipe[0], POLLIN, 0};
        poll(&p, g_pipe[0] >= 0 ? 1 : 0, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }
}

int ExitStatusForSignal(int signalNumber)
{
    return signalNumber == SIGPIPE ? kExitOutputError : 128 + signalNumber;
}
