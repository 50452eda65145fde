// The channel over the Windows communications interface.
#include "comport.h"

#include "widetext.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <thread>
#include <windows.h>

struct ComPort::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // What the open found, put back on close.
    DCB savedState{};
    bool haveSavedState = false;
    COMMTIMEOUTS savedTimeouts{};
    bool haveSavedTimeouts = false;
    // The timeouts set now: reads return at once, or (while waiting) at the first byte.
    bool waitingTimeouts = false;
    DWORD writeBoundMs = 0;
    // A byte the wait took while waiting for it; the next read hands it out first.
    bool havePeeked = false;
    char peeked = 0;
};

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCloseDrainWait{100};
// An event set once the program is asked to end (a console control event): waits end then.
std::atomic<HANDLE> g_stopEvent{nullptr};
// How soon a wait notices that the board went away.
constexpr std::chrono::milliseconds kHangUpCheck{50};

// A read returns at once with what the driver holds; a write gives up after its bound.
COMMTIMEOUTS ImmediateReads(DWORD writeBoundMs)
{
    return COMMTIMEOUTS{MAXDWORD, 0, 0, 0, writeBoundMs};
}

// A read returns as soon as one byte is there, or after `waitMs`: the driver's own wait.
COMMTIMEOUTS FirstByteReads(DWORD waitMs, DWORD writeBoundMs)
{
    return COMMTIMEOUTS{MAXDWORD, MAXDWORD, waitMs, 0, writeBoundMs};
}

OpenRefusal RefusalFor(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return OpenRefusal::NoSuchDevice;
    // A port that another handle holds is refused with access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return OpenRefusal::InUse;
    default:
        return OpenRefusal::Failed;
    }
}

// The driver's own view of the line; false when it no longer answers (the device went away:
// USB drivers and Wine both fail this call once the line hung up).
bool LineStatus(HANDLE handle, COMSTAT &status)
{
    DWORD errors = 0;
    status = COMSTAT{};
    return ClearCommError(handle, &errors, &status) != 0;
}

bool SetTimeouts(ComPort::Native &native, const COMMTIMEOUTS &timeouts)
{
    COMMTIMEOUTS t = timeouts;
    return SetCommTimeouts(native.handle, &t) != 0;
}

// Back to reads that return at once, with the write bound the channel keeps.
void UseImmediateReads(ComPort::Native &native)
{
    if (native.waitingTimeouts) {
        SetTimeouts(native, ImmediateReads(native.writeBoundMs));
        native.waitingTimeouts = false;
    }
}

// A mode text that carries the device path ("\\.\COM5: baud=...") is refused by
// BuildCommDCBA, and 2400 8-N-1 would never be applied. Without the path it is accepted;
// should a system still refuse it, the fields are set by hand.
void ApplyLineSettings(HANDLE handle, DCB state, int baud)
{
    char mode[100];
    std::snprintf(mode, sizeof mode, "baud=%d parity=N data=8 stop=1", baud);
    if (!BuildCommDCBA(mode, &state)) {
        state.BaudRate = static_cast<DWORD>(baud);
        state.ByteSize = 8;
        state.Parity = NOPARITY;
        state.StopBits = ONESTOPBIT;
    }
    // Raw bytes and no flow control, as on every other system: the board holds no line.
    state.fBinary = TRUE;
    state.fParity = FALSE;
    state.fOutxCtsFlow = FALSE;
    state.fOutxDsrFlow = FALSE;
    state.fDtrControl = DTR_CONTROL_ENABLE;
    state.fDsrSensitivity = FALSE;
    state.fOutX = FALSE;
    state.fInX = FALSE;
    state.fNull = FALSE;
    state.fRtsControl = RTS_CONTROL_ENABLE;
    state.fAbortOnError = FALSE;
    SetCommState(handle, &state);
}

DWORD BoundMs(std::chrono::milliseconds bound)
{
    // Zero would mean no bound at all to the driver; the shortest bound it knows is 1 ms.
    if (bound.count() < 1)
        return 1;
    return bound.count() >= MAXDWORD ? MAXDWORD - 1 : static_cast<DWORD>(bound.count());
}

// True once the driver has sent everything written, false if it still holds bytes at `deadline`.
bool WaitOutputSent(HANDLE handle, Clock::time_point deadline)
{
    for (;;) {
        COMSTAT status{};
        if (!LineStatus(handle, status) || status.cbOutQue == 0)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void ComPort::NativeDeleter::operator()(Native *native) const
{
    delete native;
}

std::intptr_t ComPort::nativeHandle() const
{
    return m_native ? reinterpret_cast<std::intptr_t>(m_native->handle) : 0;
}

int OpenComPort(ComPort &channel, const char *deviceName, int inQueue, int outQueue, int baud)
{
    CloseComPort(channel);
    channel.m_gone = false;
    channel.m_refusal = OpenRefusal::None;
    channel.m_refusedAccess = {};
    auto refuse = [&channel](OpenRefusal why) {
        channel.m_refusal = why;
        return 0;
    };
    if (deviceName == nullptr || *deviceName == '\0')
        return refuse(OpenRefusal::NoSuchDevice);
    HANDLE handle = CreateFileW(WideFilePath(deviceName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return refuse(RefusalFor(GetLastError()));
    auto close = [&](OpenRefusal why) {
        CloseHandle(handle);
        return refuse(why);
    };
    // Only a serial line can be the board. Wine opens a COM name with nothing behind it and
    // hands out a handle of no type on which every later call fails: that port does not exist.
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN)
        return close(OpenRefusal::NoSuchDevice);
    auto native = std::make_unique<ComPort::Native>();
    native->handle = handle;
    native->savedState.DCBlength = sizeof(DCB);
    native->haveSavedState =
        type == FILE_TYPE_CHAR && GetCommState(handle, &native->savedState) != 0;
    if (!native->haveSavedState)
        return close(OpenRefusal::NotATerminal);

    // The receive mask, the queues, the timeouts, the line: their outcomes are not examined, so
    // a device that keeps some of its settings still counts as open.
    SetCommMask(handle, EV_RXCHAR);
    SetupComm(handle, static_cast<DWORD>(inQueue), static_cast<DWORD>(outQueue));
    native->haveSavedTimeouts = GetCommTimeouts(handle, &native->savedTimeouts) != 0;
    native->writeBoundMs = BoundMs(kWriteTimeout);
    SetTimeouts(*native, ImmediateReads(native->writeBoundMs));
    DCB state{};
    state.DCBlength = sizeof(DCB);
    if (!GetCommState(handle, &state))
        state = native->savedState;
    ApplyLineSettings(handle, state, baud);
    // Whatever arrived before we opened is not an answer to anything we sent.
    PurgeComm(handle, PURGE_RXCLEAR);
    channel.m_native.reset(native.release());
    return 1;
}

int ReadComPort(ComPort &channel, void *buffer, int count)
{
    if (!channel.m_native || count < 0)
        return -1;
    if (count == 0)
        return 0;
    ComPort::Native &native = *channel.m_native;
    char *bytes = static_cast<char *>(buffer);
    int placed = 0;
    if (native.havePeeked) {
        bytes[placed++] = native.peeked;
        native.havePeeked = false;
    }
    // After a hang-up ReadFile reports 0 bytes and no error; the driver's status call fails.
    COMSTAT status{};
    if (!LineStatus(native.handle, status)) {
        if (placed > 0)
            return placed; // what arrived before the hang-up comes first
        channel.m_gone = true;
        return -1;
    }
    if (status.cbInQue == 0 || placed == count)
        return placed;
    UseImmediateReads(native);
    DWORD got = 0;
    if (!ReadFile(native.handle, bytes + placed, static_cast<DWORD>(count - placed), &got,
                  nullptr)) {
        if (!LineStatus(native.handle, status))
            channel.m_gone = true;
        return placed > 0 ? placed : -1;
    }
    return placed + static_cast<int>(got);
}

int WriteComPortWithin(ComPort &channel, const void *buffer, int count,
                       std::chrono::milliseconds bound)
{
    if (!channel.m_native || count < 0)
        return -1;
    if (count == 0)
        return 0;
    ComPort::Native &native = *channel.m_native;
    const DWORD boundMs = BoundMs(bound);
    if (boundMs != native.writeBoundMs || native.waitingTimeouts) {
        native.writeBoundMs = boundMs;
        native.waitingTimeouts = false;
        SetTimeouts(native, ImmediateReads(boundMs));
    }
    DWORD written = 0;
    if (!WriteFile(native.handle, buffer, static_cast<DWORD>(count), &written, nullptr)) {
        COMSTAT status{};
        if (!LineStatus(native.handle, status))
            channel.m_gone = true;
        return written > 0 ? static_cast<int>(written) : -1;
    }
    return static_cast<int>(written);
}

int CloseComPort(ComPort &channel)
{
    if (!channel.m_native)
        return 0;
    const auto native = std::move(channel.m_native);
    const HANDLE handle = native->handle;
    // The last key written just before closing must still reach the board; but bytes that a
    // board which is gone or not reading never takes must not hold up the close.
    if (channel.m_gone || !WaitOutputSent(handle, Clock::now() + kCloseDrainWait))
        PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
    // Leave the device as the open found it.
    if (!channel.m_gone) {
        if (native->haveSavedState)
            SetCommState(handle, &native->savedState);
        if (native->haveSavedTimeouts)
            SetCommTimeouts(handle, &native->savedTimeouts);
    }
    CloseHandle(handle);
    return 1;
}

int PendingComPortOutput(ComPort &channel)
{
    COMSTAT status{};
    if (!channel.m_native || !LineStatus(channel.m_native->handle, status))
        return 0;
    return status.cbOutQue > INT_MAX ? INT_MAX : static_cast<int>(status.cbOutQue);
}

void FlushComPortInput(ComPort &channel)
{
    if (!channel.m_native)
        return;
    channel.m_native->havePeeked = false;
    PurgeComm(channel.m_native->handle, PURGE_RXCLEAR);
}

WaitResult WaitComPortInput(ComPort &channel, Clock::time_point deadline)
{
    if (!channel.m_native || channel.m_gone)
        return WaitResult::Gone;
    ComPort::Native &native = *channel.m_native;
    for (;;) {
        COMSTAT status{};
        if (!LineStatus(native.handle, status)) {
            channel.m_gone = true;
            return WaitResult::Gone;
        }
        if (native.havePeeked || status.cbInQue > 0)
            return WaitResult::Ready;
        if (ComPortStopRequested())
            return WaitResult::Timeout; // told to stop: the wait is over
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return WaitResult::Timeout;
        // The driver wakes us at the first byte; a loop of short sleeps would cost a timer tick
        // (15.6 ms on a default system) each time round. The byte read is kept for the next read.
        // A hang-up does not end that wait (under Wine it lasts its full time): it is waited in
        // slices, and the line's status looked at after each.
        native.waitingTimeouts = true;
        const auto slice = std::min<std::chrono::milliseconds>(left, kHangUpCheck);
        if (!SetTimeouts(native, FirstByteReads(BoundMs(slice), native.writeBoundMs))) {
            channel.m_gone = !LineStatus(native.handle, status);
            return channel.m_gone ? WaitResult::Gone : WaitResult::Timeout;
        }
        DWORD got = 0;
        char byte = 0;
        const BOOL ok = ReadFile(native.handle, &byte, 1, &got, nullptr);
        if (ok && got == 1) {
            native.peeked = byte;
            native.havePeeked = true;
            return WaitResult::Ready;
        }
        // Nothing: the wait ran out (the driver may end it a little early, so look again), or
        // the line hung up, which the status call at the top of the loop tells.
    }
}

void SetComPortStopHandle(std::intptr_t handle)
{
    g_stopEvent = handle == -1 ? nullptr : reinterpret_cast<HANDLE>(handle);
}

bool ComPortStopRequested()
{
    const HANDLE stop = g_stopEvent.load();
    return stop != nullptr && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
}
