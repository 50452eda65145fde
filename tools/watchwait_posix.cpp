/*
 * Sleeps in poll until a stop signal, a settled device, the open port's hang-up, the loss of
 * stdout's reader or a deadline ends the wait. WatchWaiter keeps one DeviceWatch for its whole
 * life and takes settled devices from it when its descriptor wakes, while port and stdout are
 * looked at anew for each poll. WaitForHangUp needs no WatchWaiter: it polls the port itself
 * beside the caller's quit handle.
 */
#include "watchwait.h"

#include "boardlink.h"
#include "devicewatch.h"
#include "stopsignals.h"
#include "textreport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    // After a failure the other two fields keep their defaults, so nothingCanAppear() is false as
    // well: problem() has to be asked first.
    if (!m_impl->devices.isOpen()) {
        m_problem = DevicesNotReportedWords(m_impl->devices.error().message());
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
            // Rounded up, so that 0.4 ms left becomes a 1 ms sleep and not a run of polls with
            // timeout 0. The cap keeps the value within an int; a wait cut short by it just goes
            // round and works out the rest from the clock.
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
        // poll passes over a negative descriptor and leaves its revents 0, so the four places keep
        // their meaning with no port open or no pipe on stdout. Stdout asks for no events because
        // poll reports an error or hang-up unasked.
        pollfd fds[4] = {{StopSignalHandle(), POLLIN, 0},
                         {m_impl->devices.fd(), POLLIN, 0},
                         {hangUp ? hangUp->fd() : -1, POLLIN, 0},
                         {toPipe ? STDOUT_FILENO : -1, 0, 0}};
        if (poll(fds, 4, timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            return WatchEvent::Stop;
        }
        // Stop is tested before the hang-up and the devices, so it wins when several come in one
        // wake-up.
        if (fds[0].revents || StopSignal() != 0 || fds[3].revents)
            return WatchEvent::Stop;
        if (hangUp && fds[2].revents && hangUp->hungUp())
            return WatchEvent::HungUp;
        // The descriptor can wake with nothing settled yet; the loop then waits again, against the
        // same deadline.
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

RackWake WatchWaiter::waitOnce(std::initializer_list<std::intptr_t> wakes, bool watchStdoutReader,
                               std::vector<std::string> &appeared,
                               std::optional<std::chrono::steady_clock::time_point> deadline)
{
    using namespace std::chrono;
    appeared.clear();
    int timeoutMs = -1;
    if (deadline)
        timeoutMs = static_cast<int>(std::min<long long>(
            ceil<milliseconds>(*deadline - steady_clock::now()).count(), 1 << 30));
    // A pipe whose reader went away ("| head -1") is seen at once, not at the next line.
    struct stat output {
    };
    const bool toPipe =
        watchStdoutReader && fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode);
    // The first three places are fixed and read by index below; the wake-ups follow them. Which
    // wake-up was given is not looked at, since the caller learns only Woken and looks around
    // itself.
    std::vector<pollfd> fds = {{StopSignalHandle(), POLLIN, 0},
                               {m_impl->devices.fd(), POLLIN, 0},
                               {toPipe ? STDOUT_FILENO : -1, 0, 0}};
    for (std::intptr_t wake : wakes)
        fds.push_back({static_cast<int>(wake), POLLIN, 0});
    // An interrupted wait is no failure here: it goes on to the StopSignal() check, so a signal
    // that was recorded is reported in this same turn.
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
        return RackWake::Stop;
    if (fds[0].revents || StopSignal() != 0)
        return StopSignal() == SIGPIPE ? RackWake::ReaderGone : RackWake::Stop;
    if (fds[2].revents)
        return RackWake::ReaderGone;
    if (fds[1].revents)
        appeared = m_impl->devices.takeSettled();
    return appeared.empty() ? RackWake::Woken : RackWake::Appeared;
}

void WatchWaiter::lookAgainLater(const std::string &path)
{
    m_impl->devices.lookAgainLater(path);
}

std::optional<PortWaitEnd> WaitForHangUp(BoardLink &link, std::intptr_t quit,
                                         std::chrono::steady_clock::time_point until,
                                         const std::function<bool()> &quitting)
{
    using namespace std::chrono;
    const std::intptr_t port = link.isOpen() ? link.comPort.nativeHandle() : -1;
    // poll takes an int, so a handle that would not fit is refused before it is narrowed below.
    if (port < 0 || port > INT_MAX || quit < 0)
        return std::nullopt;
    for (;;) {
        // Asked before the time, so Quit wins over Due when both hold. The quit handle's own
        // revents are not read: its wake-up only brings the loop back here.
        if (quitting())
            return PortWaitEnd::Quit;
        const auto now = steady_clock::now();
        if (now >= until)
            return PortWaitEnd::Due;
        // The port itself is waited on: poll reports its hang-up whatever is asked, and asked for
        // nothing, bytes that arrive do not wake the wait. Only while a reply is owed are they
        // asked for, and read as they come.
        auto end = until;
        short events = 0;
        // With `until` 500 ms away and a reply owed for 80 ms more, this turn sleeps at most 80
        // ms; the next finds the owed time over, asks for no bytes and sleeps the remaining 420
        // ms.
        if (link.owesReply()) {
            if (const auto owedUntil = link.owedUntil(); owedUntil > now) {
                events = POLLIN;
                end = std::min(end, owedUntil);
            }
        }
        pollfd fds[2] = {{static_cast<int>(quit), POLLIN, 0}, {static_cast<int>(port), events, 0}};
        const auto left = ceil<milliseconds>(end - now).count();
        const int timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        if (poll(fds, 2, timeout) <= 0)
            continue;
        // Bytes come before the hang-up: when poll reports both, what arrived is still read, and
        // the hang-up is returned when NoteArrivals() fails or in a later turn.
        if (fds[1].revents & POLLIN) {
            if (!link.NoteArrivals())
                return PortWaitEnd::HungUp;
        } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return PortWaitEnd::HungUp;
        }
    }
}
