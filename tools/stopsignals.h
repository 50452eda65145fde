#pragma once

#include <chrono>
#include <csignal>

// While a StopOnSignals lives, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE no longer end the
// process at once: the first is recorded, and the commands end in order at their next step. Every
// wait on the board's port ends at once (a reply, room to write, a probe: a search tries no
// further port), and the port is put back as on a normal exit (exclusive flag cleared, line
// settings restored); a process that died of the signal would leave the port exclusive and raw.
// Only one may live at a time.
class StopOnSignals
{
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;
};

// The first of those signals that arrived, 0 while none has.
int StopSignal();
// Readable once one has arrived, for waiting on it with other descriptors; -1 without one.
int StopSignalHandle();
#ifdef _WIN32
// On Windows the console's control events stand for the signals (Ctrl-C for SIGINT, Ctrl-Break,
// logoff and shutdown for SIGTERM, the console closed for SIGHUP, 1); this event is set at the
// first, for waiting on it with other handles. Null without a StopOnSignals.
void *StopEventHandle();
#endif
// Waits until `deadline`; false if a stop signal came first (or had come already).
bool WaitUnlessStopped(std::chrono::steady_clock::time_point deadline);
// How glimtrace-cli ends on `signalNumber`: 128 + its number; SIGPIPE, a reader that went away,
// is an output that could not be written (74).
int ExitStatusForSignal(int signalNumber);
// The exit status of a command that ended with `status`: once a stop signal came, the signal's,
// unless it was SIGINT or SIGTERM and they are the command's normal end (`normalEnd`: a plain
// watch, a monitor).
inline int StatusOnStop(int status, bool normalEnd)
{
    const int signal = StopSignal();
    if (signal == 0 || (normalEnd && (signal == SIGINT || signal == SIGTERM)))
        return status;
    return ExitStatusForSignal(signal);
}
