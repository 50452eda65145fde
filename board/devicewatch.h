#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class BoardLink;

// How long a device that appeared must stay quiet before it is probed. udev sets the group
// (dialout) and makes the by-id links within a few hundred milliseconds of the kernel's node;
// ModemManager starts its own probing once udev is done and holds the port while it does, so
// opening in that time is refused and costs no byte (see DeviceWatch::lookAgainLater).
constexpr std::chrono::milliseconds kDeviceSettle{1000};
// A port held by another program when it settled is looked at again this many times, one
// settle time apart: ModemManager gives up on a device that is not a modem within seconds.
constexpr int kMaxLookAgain = 15;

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

// True for names the kernel gives serial devices: "tty" and letters, then a number, as in
// ttyACM0, ttyUSB3, ttyS4, ttyAMA0; not the virtual consoles (tty1) or /dev/tty itself.
bool IsSerialDeviceName(const std::string &name);

// Serial devices appearing, as the system reports them (inotify on the folders that hold them),
// for a search that goes only to devices that just appeared. Nothing runs while nothing changes:
// fd() becomes readable on a change in a watched folder or when a device has settled, and an
// event loop waits on it.
class DeviceWatch
{
public:
    explicit DeviceWatch(WatchScope scope, std::chrono::milliseconds settle = kDeviceSettle);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch &) = delete;
    DeviceWatch &operator=(const DeviceWatch &) = delete;

    // False when the system refused a watch (inotify limits); nothing will be reported then.
    bool isOpen() const { return m_epoll >= 0; }
    int fd() const { return m_epoll; }
    // What cannot be seen appearing, as of the latest change of folders; and whether that is
    // everything in the scope (an empty scope included): then nothing could ever be reported.
    const std::vector<UnwatchedPath> &unwatched() const { return m_unwatched; }
    bool watchesNothing() const;

    // Takes in what happened and returns the devices that appeared and have been quiet for the
    // settle time, each once per appearance, in the order they appeared. Never waits.
    std::vector<std::string> takeSettled();
    // Looks at `path` once more after another settle time (it was held by another program, or
    // its permissions were not set yet), at most kMaxLookAgain times for one appearance.
    void lookAgainLater(const std::string &path);
    // Forgets the devices waiting to settle: a full search has just looked at every port.
    void forgetPending();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        std::uint64_t order = 0;
    };

    void readEvents();
    void rearm();
    void appeared(const std::string &path);
    void armTimer();
    bool present(const std::string &path) const;

    WatchScope m_scope;
    std::chrono::milliseconds m_settle;
    int m_inotify = -1;
    int m_timer = -1;
    int m_epoll = -1;
    std::map<int, std::string> m_watches; // watch descriptor -> folder
    std::vector<UnwatchedPath> m_unwatched;
    std::map<std::string, bool> m_present;    // for a fixed list: whether each path is there
    std::map<std::string, Pending> m_pending; // appeared, waiting to settle
    std::map<std::string, int> m_lookedAgain; // times each appearance was looked at again
    std::uint64_t m_order = 0;
};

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
