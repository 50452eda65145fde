#pragma once

#include "devicewatch.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BoardLink;

enum class WatchEvent {
    Stop,     // a stop signal (see stopsignals.h): the user ends the watch
    HungUp,   // the open board's port hung up (it was pulled out)
    Appeared, // devices appeared and have settled
    TimedOut, // the deadline passed
};

// What `glimtrace-cli watch` waits for, without using any CPU while it waits. The stop signals
// that a StopOnSignals records end the wait.
class WatchWaiter
{
public:
    // Watches the devices of the link's port list (GLIMTRACE_PORTS, or the kernel's).
    // `maxLookAgain`: how often a port passed over is looked at again (see SettleQueue).
    explicit WatchWaiter(const BoardLink &link, int maxLookAgain = kMaxLookAgain);
    ~WatchWaiter();
    WatchWaiter(const WatchWaiter &) = delete;
    WatchWaiter &operator=(const WatchWaiter &) = delete;

    // Empty when watching works; otherwise why it does not.
    const std::string &problem() const { return m_problem; }
    // Devices whose appearing cannot be seen (their folder may not be read), and whether that is
    // all of them: then nothing could ever appear.
    const std::vector<UnwatchedPath> &unwatched() const { return m_unwatched; }
    bool watchesNothing() const { return m_watchesNothing; }
    // The port list names no device at all: nothing could ever appear, watched or not.
    bool nothingCanAppear() const { return m_watchesNothing && m_unwatched.empty(); }
    // Waits for the next event, until `deadline` if one is given; with Appeared, `appeared` holds
    // the devices' paths.
    WatchEvent wait(const BoardLink &link, std::vector<std::string> &appeared,
                    std::optional<std::chrono::steady_clock::time_point> deadline = {});
    // After Stop: the signal that asked for it; 0 when none did.
    int stopSignal() const;
    // The ports a search passed over that are worth another look are probed again later: they
    // come back as Appeared once their settle time has passed.
    void lookAgainAt(const std::vector<PortAttempt> &passedOver);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_problem;
    std::vector<UnwatchedPath> m_unwatched;
    bool m_watchesNothing = false;
};
