#include "watchwait.h"

#include "boardlink.h"
#include "devicewatch.h"
#include "stopsignals.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

struct WatchWaiter::Impl {
    Impl(const BoardLink &link, int maxLookAgain)
        : devices(WatchScopeFor(link), kDeviceSettle, maxLookAgain)
    {
    }
    DeviceWatch devices;
};

WatchWaiter::WatchWaiter(const BoardLink &link, int maxLookAgain)
    : m_impl(std::make_unique<Impl>(link, maxLookAgain))
{
    if (!m_impl->devices.isOpen()) {
        m_problem = "the system refused to report devices: " + m_impl->devices.error().message();
        return;
    }
    m_unwatched = m_impl->devices.unwatched();
    m_watchesNothing = m_impl->devices.watchesNothing();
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
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            const auto left = ceil<milliseconds>(*deadline - steady_clock::now());
            if (left.count() <= 0)
                return WatchEvent::TimedOut;
            timeoutMs = static_cast<int>(std::min<milliseconds::rep>(left.count(), 1 << 30));
        }
        std::unique_ptr<HangUpWatch> hangUp;
        if (link.isOpen())
            hangUp = std::make_unique<HangUpWatch>(link.comPort.nativeHandle());
        // A stop signal ends the wait (the StopOnSignals of the command line records it).
        // A pipe whose reader went away ("| head -1") is seen now, not at the next board, which
        // may never come: the wait ends, and the next write fails as it should.
        struct stat output {
        };
        const bool toPipe = fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode);
        pollfd fds[4] = {{StopSignalHandle(), POLLIN, 0},
                         {m_impl->devices.fd(), POLLIN, 0},
                         {hangUp ? hangUp->fd() : -1, POLLIN, 0},
                         {toPipe ? STDOUT_FILENO : -1, 0, 0}};
        if (poll(fds, 4, timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            return WatchEvent::Stop;
        }
        if (fds[0].revents || StopSignal() != 0 || fds[3].revents)
            return WatchEvent::Stop;
        if (hangUp && fds[2].revents && hangUp->hungUp())
            return WatchEvent::HungUp;
        if (fds[1].revents) {
            appeared = m_impl->devices.takeSettled();
            if (!appeared.empty())
                return WatchEvent::Appeared;
        }
    }
}

void WatchWaiter::lookAgainAt(const std::vector<PortAttempt> &passedOver)
{
    m_impl->devices.lookAgainAt(passedOver);
}
