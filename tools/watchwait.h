#pragma once

#include "devicewatch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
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

// How one turn of monitor's wait ended.
enum class RackWake {
    Stop,       // a stop signal (not SIGPIPE)
    ReaderGone, // stdout's reader went away (SIGPIPE, or the pipe's reader seen gone)
    Appeared,   // devices appeared and have settled
    Woken,      // one of the wake-ups was given, the deadline passed, or nothing in particular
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
    // monitor's wait: one turn, until a stop signal, stdout's reader gone (with
    // `watchStdoutReader`, where stdout is a pipe), devices appeared and settled, one of the
    // `wakes` (WakeUp handles, 0 or -1 for none) or `deadline`. Devices taken away are left to
    // the boards' own threads. Returns Woken where the caller only looks around again.
    RackWake waitOnce(std::initializer_list<std::intptr_t> wakes, bool watchStdoutReader,
                      std::vector<std::string> &appeared,
                      std::optional<std::chrono::steady_clock::time_point> deadline);
    // A port to probe again once its settle time has passed (it comes back as Appeared).
    void lookAgainLater(const std::string &path);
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

enum class PortWaitEnd { Due, Quit, HungUp };

// Waits until `until` for the open port of `link` to hang up (pulled out), ending early once
// `quitting()` (with `quit`, a WakeUp's handle, given as it starts to). While the link owes a
// reply, what arrives is read as it comes (BoardLink::NoteArrivals), so that a late reply's
// lateness is measured at its arrival; a board that answers in time costs no wake-up. Empty
// where the system cannot see the port hang up: the caller waits its own way.
std::optional<PortWaitEnd> WaitForHangUp(BoardLink &link, std::intptr_t quit,
                                         std::chrono::steady_clock::time_point until,
                                         const std::function<bool()> &quitting);
