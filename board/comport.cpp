#include "comport.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCloseDrainWait{100};

speed_t SpeedFor(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

// Raw 8-N-1 without flow control or echo; reads never block (VMIN = VTIME = 0). The outcome is
// not checked: a device that keeps some of its settings still counts as open.
void Configure(int fd, int baud)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (speed_t speed = SpeedFor(baud); speed != B0) {
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
    }
    tcsetattr(fd, TCSANOW, &tio);
}

bool IsHangUp(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE;
}

int MarkGone(ComPort &channel)
{
    channel.gone = true;
    return -1;
}

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

} // namespace

int OpenComPort(ComPort &channel, const char *deviceName, int /*inQueue*/, int /*outQueue*/,
                int baud)
{
    channel.fd = -1;
    channel.gone = false;
    if (deviceName == nullptr)
        return 0;
    int fd = open(deviceName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Only a terminal can be the board; and no one else may hold it: flock stops every other
    // process of ours, even as root, and TIOCEXCL stops other programs' plain opens.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        return 0;
    }
    Configure(fd, baud);
    // Whatever arrived before we opened is not an answer to anything we sent.
    tcflush(fd, TCIFLUSH);
    channel.fd = fd;
    return 1;
}

int ReadComPort(ComPort &channel, void *buffer, int count)
{
    if (channel.fd < 0 || count < 0)
        return -1;
    if (count == 0)
        return 0;
    pollfd p{channel.fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // A hang-up may still leave bytes that arrived before it; hand those out first.
        if (!(p.revents & POLLIN))
            return MarkGone(channel);
    }
    ssize_t n;
    do {
        n = read(channel.fd, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    // poll said readable, yet there is nothing: the line hung up.
    if (n == 0 || IsHangUp(errno))
        return MarkGone(channel);
    return -1;
}

int WriteComPort(ComPort &channel, const void *buffer, int count)
{
    if (channel.fd < 0 || count < 0)
        return -1;
    const auto deadline = Clock::now() + kWriteTimeout;
    const char *bytes = static_cast<const char *>(buffer);
    int written = 0;
    while (written < count) {
        ssize_t n = write(channel.fd, bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (IsHangUp(errno))
                MarkGone(channel);
            return written > 0 ? written : -1;
        }
        pollfd p{channel.fd, POLLOUT, 0};
        int ready = poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // no room within the time allowed
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            MarkGone(channel);
            return written > 0 ? written : -1;
        }
    }
    return written;
}

namespace {

// True once the driver has sent everything written, false if it still holds bytes at `deadline`.
bool WaitOutputSent(int fd, Clock::time_point deadline)
{
    for (;;) {
        int pending = 0;
        if (ioctl(fd, TIOCOUTQ, &pending) != 0 || pending <= 0)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The protocol's waits are short (10 ms for a probe) and their length is the point: the kernel's
// timer slack (50 us for a normal thread) would be added to every one of them. Wake-ups are
// exact while a wait runs, as they were before it.
class ExactWakeUps {
public:
    ExactWakeUps() : m_previous(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0))
    {
        if (m_previous > 1)
            prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    ~ExactWakeUps()
    {
        if (m_previous > 1)
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_previous), 0, 0, 0);
    }
    ExactWakeUps(const ExactWakeUps &) = delete;
    ExactWakeUps &operator=(const ExactWakeUps &) = delete;

private:
    int m_previous;
};

} // namespace

int CloseComPort(ComPort &channel)
{
    if (channel.fd < 0)
        return 0;
    // The last key written just before closing must still reach the board; but bytes that a
    // board which is gone or not reading never takes must not hold up the close. The flush is
    // only for that case: on some devices (a pseudo-terminal) it also drops bytes already sent.
    if (channel.gone || !WaitOutputSent(channel.fd, Clock::now() + kCloseDrainWait))
        tcflush(channel.fd, TCOFLUSH);
    close(channel.fd);
    channel.fd = -1;
    return 1;
}

void FlushComPortInput(ComPort &channel)
{
    if (channel.fd >= 0)
        tcflush(channel.fd, TCIFLUSH);
}

WaitResult WaitComPortInput(ComPort &channel, Clock::time_point deadline)
{
    if (channel.fd < 0 || channel.gone)
        return WaitResult::Gone;
    ExactWakeUps exact;
    for (;;) {
        pollfd p{channel.fd, POLLIN, 0};
        auto left = deadline - Clock::now();
        if (left < Clock::duration::zero())
            left = Clock::duration::zero();
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        int ready = ppoll(&p, 1, &ts, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            channel.gone = true;
            return WaitResult::Gone;
        }
        if (ready == 0)
            return WaitResult::Timeout;
        if (p.revents & POLLIN)
            return WaitResult::Ready; // the read reports a hang-up once the bytes are taken
        channel.gone = true;
        return WaitResult::Gone;
    }
}
