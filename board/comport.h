#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Why the latest open of a channel was refused.
enum class OpenRefusal {
    None,             // it opened
    NoSuchDevice,     // nothing at that path (or the port does not exist)
    PermissionDenied, // the device's permissions keep this user out
    InUse,            // another program (or another channel of ours) holds it
    NotATerminal,     // a file or device that is not a serial line
    OwnTerminal,      // the terminal this program runs in
    Failed,           // any other refusal of the system
};

enum class WaitResult { Ready, Timeout, Gone };

// Who may open a device that refused this user: what the permission refusal is explained with.
struct DeviceAccess {
    std::string owner, group; // the names (the numbers where the system has none); empty: unknown
    unsigned mode = 0;        // the device's st_mode
    // Joining the device's group would let this user in: the user is neither its owner nor in its
    // group, and the group may read and write it.
    bool joinGroupHelps = false;
};

#ifndef _WIN32
// Opens /dev/null on whichever of the standard descriptors 0, 1 and 2 is closed, so that no port
// opened later becomes one of them (it would be taken for the program's own terminal, and output
// meant for the user would be written to the board). Called first thing in main.
void TakeClosedStandardDescriptors();

// The access of a device with this owner, group and mode for a user with these ids, the names
// already looked up (a pure function, so that every case can be tested by any user).
DeviceAccess AccessFor(unsigned ownerId, unsigned groupId, unsigned mode, std::string owner,
                       std::string group, unsigned userId, const std::vector<unsigned> &userGroups);
#endif

constexpr std::chrono::milliseconds kWriteTimeout{5000};

// One serial device, or none. It owns the device: destroying or reopening the channel closes what
// it held, and closing leaves the device as the open found it. Every call returns a plain code and
// never throws: 1/0 for open and close, a byte count or -1 for read and write.
// One implementation per operating system (comport_posix.cpp, comport_win.cpp); the channel's own
// life and moves are written once (comport.cpp).
class ComPort
{
public:
    ComPort();
    ~ComPort();
    ComPort(ComPort &&other) noexcept;
    ComPort &operator=(ComPort &&other) noexcept;
    ComPort(const ComPort &) = delete;
    ComPort &operator=(const ComPort &) = delete;

    bool isOpen() const { return m_native != nullptr; }
    // Set when the device hung up (the board was unplugged); cleared by the next open.
    bool gone() const { return m_gone; }
    // Why the latest open failed; None after a successful one.
    OpenRefusal refusal() const { return m_refusal; }
    // After a PermissionDenied refusal: the device's owner, group and mode (empty otherwise).
    const DeviceAccess &refusedAccess() const { return m_refusedAccess; }

    // The system's own handle of the open device (a descriptor on POSIX, a HANDLE on Windows),
    // for waiting on it in an event loop; -1 / null when closed.
    std::intptr_t nativeHandle() const;

    struct Native; // the system's handle and what it restores on close
    // Frees a Native, where its type is known (one file per system); the channel itself and its
    // moves are written once (comport.cpp).
    struct NativeDeleter {
        void operator()(Native *native) const;
    };

private:
    friend int OpenComPort(ComPort &, const char *, int, int, int);
    friend int ReadComPort(ComPort &, void *, int);
    friend int WriteComPortWithin(ComPort &, const void *, int, std::chrono::milliseconds);
    friend int CloseComPort(ComPort &);
    friend void FlushComPortInput(ComPort &);
    friend int PendingComPortOutput(ComPort &);
    friend WaitResult WaitComPortInput(ComPort &, std::chrono::steady_clock::time_point);

    std::unique_ptr<Native, NativeDeleter> m_native;
    bool m_gone = false;
    OpenRefusal m_refusal = OpenRefusal::None;
    DeviceAccess m_refusedAccess;
};

// Opens an existing serial device exclusively, raw 8-N-1 at `baud`, without flow control. Returns
// 1 on success, 0 when it is refused (`refusal()` says why). Whatever the channel held before is
// closed first. Line settings that the device refuses are ignored: the port still counts as open.
// A device that another program holds exclusively is refused as in use, even for root, and
// nothing is written to it or changed on it.
int OpenComPort(ComPort &channel, const char *deviceName, int inQueue, int outQueue, int baud);

// Returns at once with what has arrived (0..count bytes), or -1 on failure or a closed channel.
// A hang-up also returns -1 and sets `gone()`.
int ReadComPort(ComPort &channel, void *buffer, int count);

// Writes, waiting for room at most `bound` in all; returns the bytes written (possibly fewer than
// count once the bound has passed), or -1 on failure or a closed channel.
int WriteComPortWithin(ComPort &channel, const void *buffer, int count,
                       std::chrono::milliseconds bound);

// The same with the channel's usual bound, kWriteTimeout.
inline int WriteComPort(ComPort &channel, const void *buffer, int count)
{
    return WriteComPortWithin(channel, buffer, count, kWriteTimeout);
}

// Returns 1 if a device was closed, 0 if the channel held none.
int CloseComPort(ComPort &channel);

// Bytes written but not yet sent out on the line (0 on a closed channel).
int PendingComPortOutput(ComPort &channel);

// Discards everything received and not yet read.
void FlushComPortInput(ComPort &channel);

// Asked to stop (a signal): `handle`, a descriptor on POSIX, becomes readable and stays so; on
// Windows it is an event, set by the console's control events. From then on every wait on a
// channel for input ends at once (on POSIX, for room to write too), as if its time had run out,
// so that the program can put its ports back and end. -1: nothing to watch (the default).
void SetComPortStopHandle(std::intptr_t handle);
// Whether that descriptor is readable: the program is ending.
bool ComPortStopRequested();

// Waits until input is readable or `deadline` passes. Gone on a closed channel, or once a hang-up
// has been seen (`gone()` set).
WaitResult WaitComPortInput(ComPort &channel, std::chrono::steady_clock::time_point deadline);
