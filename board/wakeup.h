#pragma once

#include <cstdint>

// A wake-up another thread (or a signal handler: notify() only writes a byte) can give a thread
// that waits on other handles as well: on POSIX a non-blocking pipe whose read end polls
// readable, on Windows an event. With `staysSet`, once notified it stays so (an end, not a
// knock): it is never drained, and Windows' event is reset by hand.
class WakeUp
{
public:
    explicit WakeUp(bool staysSet = false);
    ~WakeUp();
    WakeUp(const WakeUp &) = delete;
    WakeUp &operator=(const WakeUp &) = delete;

    // Whether it could be made; a wake-up that could not never wakes anyone.
    bool isOpen() const;
    // Safe in a signal handler on POSIX.
    void notify();
    // Takes back the knocks given so far (POSIX; Windows' auto-reset event resets itself).
    void drain();
    // What to wait on: the pipe's read end (an fd, -1 when not open), or the event's HANDLE.
    std::intptr_t handle() const;

private:
    std::intptr_t m_read = -1;
    std::intptr_t m_write = -1;
};

#ifndef _WIN32
#include <csignal>
#include <initializer_list>
#include <utility>
#include <vector>

// While it lives, `signalNumbers` are caught: the first to arrive is kept (firstSignal()), and
// each one notifies every one of `wakes` (all a signal handler may do). The handlers before come
// back when it goes. One lives at a time in a process. `restart`: whether a blocking call the
// signal cuts into carries on (SA_RESTART) or sees EINTR.
class SignalRoute
{
public:
    SignalRoute(std::initializer_list<int> signalNumbers, std::initializer_list<WakeUp *> wakes,
                bool restart);
    ~SignalRoute();
    // The first signal caught since the last SignalRoute was made; 0 while none has been.
    static int firstSignal();
    SignalRoute(const SignalRoute &) = delete;
    SignalRoute &operator=(const SignalRoute &) = delete;

private:
    std::vector<std::pair<int, struct sigaction>> m_previous;
};
#endif
