// The console's control events end the program as the signals do on Linux: Ctrl-C as SIGINT,
// Ctrl-Break, logoff and shutdown as SIGTERM, the console closed as SIGHUP. Windows runs the
// handler on a thread of its own; the commands see the event at their next step, put the port
// back and write their summary, and the status says which event it was.
#include "stopsignals.h"

#include "comport.h"

#include <atomic>
#include <csignal>
#include <windows.h>

namespace
{

// MinGW's <csignal> has SIGINT and SIGTERM; the console closed is Linux's hang-up.
constexpr int kHangUp = 1;

std::atomic<int> g_signal{0};
HANDLE g_stop = nullptr; // set, and left set, at the first event

int SignalFor(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_CLOSE_EVENT:
        return kHangUp;
    default: // Ctrl-Break, logoff, shutdown
        return SIGTERM;
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, SignalFor(event));
    SetEvent(g_stop);
    // Windows ends the process once the handler returns from these three; it waits (5 s for a
    // closed console) while the program ends in order and exits with its own status.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

StopOnSignals::StopOnSignals()
{
    g_signal = 0;
    if (g_stop != nullptr)
        return;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stop == nullptr)
        return;
    // A program started in a new process group has Ctrl-C turned off; it is taken here as well.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    SetComPortStopHandle(reinterpret_cast<std::intptr_t>(g_stop));
}

StopOnSignals::~StopOnSignals()
{
    if (g_stop == nullptr)
        return;
    SetComPortStopHandle(-1);
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    // The handle stays: a handler already running may still set it.
}

int StopSignal()
{
    return g_signal.load();
}

int StopSignalHandle()
{
    return -1;
}

void *StopEventHandle()
{
    return g_stop;
}

bool WaitUnlessStopped(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (g_signal.load() != 0)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return true;
        if (g_stop == nullptr) {
            Sleep(static_cast<DWORD>(left));
            continue;
        }
        WaitForSingleObject(g_stop, left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left));
    }
}

int ExitStatusForSignal(int signalNumber)
{
    return 128 + signalNumber;
}
