#include "watchwait.h"

#include "boardlink.h"
#include "devicewatch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

struct WatchWaiter::Impl {
    explicit Impl(const BoardLink &link) : devices(WatchScopeFor(link)) {}
    DeviceWatch devices;
    sigset_t previousMask{};
    int signals = -1;
};

WatchWaiter::WatchWaiter(const BoardLink &link) : m_impl(std::make_unique<Impl>(link))
{
    if (!m_impl->devices.isOpen()) {
        m_problem = std::string("the system refused to report devices: ") + std::strerror(errno);
        return;
    }
    // Taken as events rather than by a handler: the wait ends cleanly, never in the middle of an
    // exchange with the board.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &m_impl->previousMask);
    m_impl->signals = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_impl->signals < 0)
        m_problem = std::string("cannot take signals: ") + std::strerror(errno);
}

WatchWaiter::~WatchWaiter()
{
    if (m_impl->signals >= 0) {
        close(m_impl->signals);
        sigprocmask(SIG_SETMASK, &m_impl->previousMask, nullptr);
    }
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
        pollfd fds[3] = {{m_impl->signals, POLLIN, 0},
                         {m_impl->devices.fd(), POLLIN, 0},
                         {hangUp ? hangUp->fd() : -1, POLLIN, 0}};
        if (poll(fds, 3, timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            return WatchEvent::Stop;
        }
        if (fds[0].revents) {
            signalfd_siginfo info{};
            if (read(m_impl->signals, &info, sizeof info) == sizeof info)
                m_stopSignal = static_cast<int>(info.ssi_signo);
            return WatchEvent::Stop;
        }
        if (hangUp && fds[2].revents && hangUp->hungUp())
            return WatchEvent::HungUp;
        if (fds[1].revents) {
            appeared = m_impl->devices.takeSettled();
            if (!appeared.empty())
                return WatchEvent::Appeared;
        }
    }
}

void WatchWaiter::lookAgainLater(const std::string &path)
{
    m_impl->devices.lookAgainLater(path);
}
