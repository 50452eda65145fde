// Windows has no such signals to end a console program in order by: Ctrl-C ends it as before, and
// the system closes its handles, which lets go of the COM port (its hold is the handle's own).
#include "stopsignals.h"

#include <thread>

StopOnSignals::StopOnSignals() = default;
StopOnSignals::~StopOnSignals() = default;

int StopSignal()
{
    return 0;
}

int StopSignalHandle()
{
    return -1;
}

bool WaitUnlessStopped(std::chrono::steady_clock::time_point deadline)
{
    std::this_thread::sleep_until(deadline);
    return true;
}

int ExitStatusForSignal(int signalNumber)
{
    return 128 + signalNumber;
}
