#pragma once

// Device watching: one header, one file per system (devicewatch_linux.cpp, devicewatch_win.cpp),
// and the settle queue both share (devicewatch.cpp), which knows nothing of toolkits or systems.
#include "boardlink.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

// How long a device that appeared must stay quiet before it is probed. udev sets the group
// (dialout) and makes the by-id links within a few hundred milliseconds of the kernel's node;
// ModemManager starts its own probing once udev is done and holds the port while it does, so
// opening in that time is refused and costs no byte (see SettleQueue::lookAgainAt).
constexpr std::chrono::milliseconds kDeviceSettle{1000};
// A port held by another program when it settled is looked at again this many times, one
// settle time apart: ModemManager gives up on a device that is not a modem within seconds.
constexpr int kMaxLookAgain = 15;
// For a search bounded by a deadline of its own: looked at again until then.
constexpr int kLookAgainUntilDeadline = -1;

// Which devices to watch: the kernel's serial devices in `devDir` (ttyACM0, ttyUSB0, ttyS4, ...),
// or exactly the paths of a fixed port list (GLIMTRACE_PORTS, a test's list).
struct WatchScope {
    bool kernelDevices = true;
    std::vector<std::string> paths;
    std::string devDir = "/dev";
};

// A device whose appearing cannot be seen: the system refused to watch the folder that holds it.
struct UnwatchedPath {
    std::string path;    // the device path (the device folder itself for the kernel's devices)
    std::string folder;  // the folder that would have been watched
    bool denied = false; // refused for want of permission to read it (else: the system's limits)
};

// The paths the link searches: its fixed list, GLIMTRACE_PORTS when set, else the kernel's.
WatchScope WatchScopeFor(const BoardLink &link);
// True when the scope names no device at all: nothing could ever appear in it.
bool ScopeIsEmpty(const WatchScope &scope);

// True for names the kernel gives serial devices: "tty" and letters, then a number, as in
// ttyACM0, ttyUSB3, ttyS4, ttyAMA0; not the virtual consoles (tty1) or /dev/tty itself.
bool IsSerialDeviceName(const std::string &name);

// The devices that appeared and wait to be searched. They are searched together once none of
// them has changed for the settle time, so devices that arrive together (a hub, a board and its
// neighbour) make one search. Time is handed in: the queue itself never waits.
class SettleQueue
{
public:
    using Clock = std::chrono::steady_clock;

    // `maxLookAgain`: how often one appearance is looked at again (kLookAgainUntilDeadline:
    // without a limit, for a search that ends at a deadline of its own).
    explicit SettleQueue(std::chrono::milliseconds settle = kDeviceSettle,
                         int maxLookAgain = kMaxLookAgain);

    // A device appeared (anew: it may be looked at again as often as the first time).
    void appeared(const std::string &path, Clock::time_point now);
    // Something changed on a device that waits (udev still at work): the quiet time restarts.
    void changed(const std::string &path, Clock::time_point now);
    // Gone again before it settled: nothing to probe.
    void removed(const std::string &path);
    // Looks at `path` once more after another settle time (it was held by another program, or
    // its permissions were not set yet, or its firmware not ready), within the limit.
    void lookAgainLater(const std::string &path, Clock::time_point now);
    // The ports a search passed over that are worth another look (WorthAnotherLook), each looked
    // at again later; the others (silent, not the board, not there) are left alone.
    void lookAgainAt(const std::vector<PortAttempt> &passedOver, Clock::time_point now);
    // Forgets what waits: a full search has just looked at every port.
    void forget();

    bool waiting(const std::string &path) const;
    // When the devices that wait will have settled; nothing when none waits.
    std::optional<Clock::time_point> due() const;
    // The devices that wait, in the order they appeared, once settled at `now`; else nothing.
    std::vector<std::string> takeSettled(Clock::time_point now);

private:
    std::chrono::milliseconds m_settle;
    int m_maxLookAgain;
    std::vector<std::string> m_waiting; // in the order they appeared
    Clock::time_point m_lastChange;
    std::map<std::string, int> m_lookedAgain; // times each appearance was looked at again
};

// Serial devices appearing, as the system reports them, for a search that goes only to devices
// that just appeared. Nothing runs while nothing changes.
//
// On Linux, inotify on the folders that hold them: fd() becomes readable on a change in a watched
// folder or when a device has settled, and an event loop waits on it.
// On Windows, the WM_DEVICECHANGE messages that Windows broadcasts to top-level windows, handed in
// by the window that received them; the settle time runs on a timer of that window, only while a
// device waits. A console program has no window: the watch then makes a hidden one of its own, on
// a thread of its own, which takes the broadcasts and the arrivals of serial port interfaces, and
// event() is set at each change (the caller waits on it and on due(), as on Linux on fd()).
class DeviceWatch
{
public:
    using Clock = SettleQueue::Clock;
#ifdef _WIN32
    // `window`: the HWND that receives WM_DEVICECHANGE; `timerId`: its timer for the settle time.
    DeviceWatch(std::intptr_t window, std::uintptr_t timerId,
                std::chrono::milliseconds settle = kDeviceSettle, int maxLookAgain = kMaxLookAgain);
    // With a window of its own; isOpen() false (and error() why) when it could not be made.
    explicit DeviceWatch(std::chrono::milliseconds settle = kDeviceSettle,
                         int maxLookAgain = kMaxLookAgain);
#else
    explicit DeviceWatch(WatchScope scope, std::chrono::milliseconds settle = kDeviceSettle,
                         int maxLookAgain = kMaxLookAgain);
#endif
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch &) = delete;
    DeviceWatch &operator=(const DeviceWatch &) = delete;

#ifdef _WIN32
    // What a WM_DEVICECHANGE (its wParam and lParam) said about a port. An arrival waits to
    // settle; `path` is the port's device path as the port list spells it ("\\.\COM5").
    struct PortChange {
        enum Kind { None, Arrived, Removed } kind = None;
        std::string path;
    };
    PortChange deviceChanged(std::uintptr_t event, std::intptr_t data);
    // Whether a WM_TIMER is the settle timer's: then takeSettled() says what settled.
    bool isSettleTimer(std::uintptr_t timerId) const
    {
        return timerId == m_timerId;
    }
    // With a window of its own: an event handle (auto-reset) set at every change; when the
    // devices that wait will have settled; and the ports removed since the last call.
    bool isOpen() const;
    std::error_code error() const
    {
        return m_error;
    }
    std::intptr_t event() const;
    std::optional<Clock::time_point> due() const;
    std::vector<std::string> takeRemoved();
#else
    // False when the system refused a watch (inotify limits); nothing will be reported then, and
    // error() says why.
    bool isOpen() const
    {
        return m_epoll >= 0;
    }
    std::error_code error() const
    {
        return m_error;
    }
    int fd() const
    {
        return m_epoll;
    }
    // What cannot be seen appearing, as of the latest change of folders; and whether that is
    // everything in the scope (an empty scope included): then nothing could ever be reported.
    const std::vector<UnwatchedPath> &unwatched() const
    {
        return m_unwatched;
    }
    bool watchesNothing() const;
#endif

    // Takes in what happened and returns the devices that appeared and have been quiet for the
    // settle time, each once per appearance, in the order they appeared. Never waits.
    std::vector<std::string> takeSettled();
    // See SettleQueue.
    void lookAgainLater(const std::string &path);
    void lookAgainAt(const std::vector<PortAttempt> &passedOver);
    // Forgets the devices waiting to settle: a full search has just looked at every port.
    void forgetPending();

private:
    void armTimer();

    SettleQueue m_queue;
#ifdef _WIN32
    struct OwnWindow;
    friend struct OwnWindow;
    std::intptr_t m_window = 0;
    std::uintptr_t m_timerId = 0;
    bool m_timerRunning = false;
    // With a window of its own, its thread changes the queue too.
    mutable std::mutex m_mutex;
    std::unique_ptr<OwnWindow> m_own;
    std::vector<std::string> m_removed;
    std::error_code m_error;
#else
    void readEvents();
    void rearm();
    bool present(const std::string &path) const;

    WatchScope m_scope;
    int m_inotify = -1;
    int m_timer = -1;
    int m_epoll = -1;
    std::error_code m_error;
    std::map<int, std::string> m_watches; // watch descriptor -> folder
    std::vector<UnwatchedPath> m_unwatched;
    std::map<std::string, bool> m_present; // for a fixed list: whether each path is there
#endif
};

#ifndef _WIN32
// Readable once the open port hangs up (the board was unplugged), never for bytes that arrive:
// those stay queued for the next exchange, whose drain discards them.
class HangUpWatch
{
public:
    explicit HangUpWatch(std::intptr_t portHandle);
    ~HangUpWatch();
    HangUpWatch(const HangUpWatch &) = delete;
    HangUpWatch &operator=(const HangUpWatch &) = delete;

    bool isOpen() const { return m_epoll >= 0; }
    int fd() const { return m_epoll; }
    // Whether the port has hung up, without waiting.
    bool hungUp() const;

private:
    int m_epoll = -1;
};
#endif
