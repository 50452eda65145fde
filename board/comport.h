#pragma once

#include <chrono>
#include <cstddef>

// One serial device, or none. Every call returns a plain code and never throws:
// 1/0 for open and close, a byte count or -1 for read and write.
struct ComPort {
    int fd = -1;
    // Set when the device hung up (the board was unplugged); cleared by the next open.
    bool gone = false;
};

constexpr std::chrono::milliseconds kWriteTimeout{5000};

// Opens an existing terminal device exclusively (flock + TIOCEXCL), raw 8-N-1 at `baud`,
// without flow control. Queue sizes are accepted for the caller's sake; Linux sizes its own.
// Returns 1 on success, 0 when the device is missing, busy or not a terminal.
// Line settings that the device refuses are ignored: the port still counts as open.
int OpenComPort(ComPort &channel, const char *deviceName, int inQueue, int outQueue, int baud);

// Returns at once with what has arrived (0..count bytes), or -1 on failure or a closed channel.
// A hang-up also returns -1 and sets `gone`.
int ReadComPort(ComPort &channel, void *buffer, int count);

// Writes, waiting for room at most kWriteTimeout in all; returns the bytes written
// (possibly fewer than count after the timeout), or -1 on failure or a closed channel.
int WriteComPort(ComPort &channel, const void *buffer, int count);

// Returns 1 if a device was closed, 0 if the channel held none.
int CloseComPort(ComPort &channel);

// Discards everything received and not yet read.
void FlushComPortInput(ComPort &channel);

enum class WaitResult { Ready, Timeout, Gone };

// Waits until input is readable or `deadline` passes. Gone on a closed channel, or once a hang-up
// has been seen (`gone` set).
WaitResult WaitComPortInput(ComPort &channel, std::chrono::steady_clock::time_point deadline);
