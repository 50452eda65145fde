// The channel over POSIX termios.
#include "comport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

struct ComPort::Native {
    int fd = -1;
    // The line settings the open found, put back on close.
    termios saved{};
    bool haveSaved = false;
    // Set when this channel set the device's exclusive flag: only then does closing clear it.
    bool setExclusive = false;
};

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCloseDrainWait{100};

std::atomic<int> g_stopFd{-1};

speed_t SpeedFor(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// Raw 8-N-1 without flow control or echo; reads never block (VMIN = VTIME = 0). The outcome is
// not checked: a device that keeps some of its settings still counts as open.
void Configure(int fd, const termios &found, int baud)
{
    termios tio = found;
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

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

OpenRefusal RefusalFor(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        return OpenRefusal::NoSuchDevice;
    case EACCES:
    case EPERM:
    case EROFS:
        return OpenRefusal::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenRefusal::InUse;
    default:
        return OpenRefusal::Failed;
    }
}

// The controlling terminal's device number, from the kernel's own record of this process (field 7
// of /proc/self/stat); 0 when it has none.
dev_t ControllingTerminal()
{
    std::FILE *f = std::fopen("/proc/self/stat", "re");
    if (!f)
        return 0;
    char line[1024];
    const bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!ok)
        return 0;
    // The command name in parentheses may hold blanks; the fields after it are numbers.
    const char *p = std::strrchr(line, ')');
    unsigned long long ttyNr = 0;
    if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %llu", &ttyNr) != 1 || ttyNr == 0)
        return 0;
    const unsigned maj = (ttyNr >> 8) & 0xfff;
    const unsigned min = (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00);
    return makedev(maj, min);
}

// The terminal this program runs in, by whatever name it is given: /dev/tty, the controlling
// terminal's own path, or the terminal of its standard input, output or error. Sending the probe
// there would write into the user's shell and leave it raw.
bool IsOwnTerminal(const struct stat &st)
{
    if (!S_ISCHR(st.st_mode))
        return false;
    if (st.st_rdev == makedev(5, 0))
        return true;
    if (const dev_t ctty = ControllingTerminal(); ctty != 0 && st.st_rdev == ctty)
        return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat s {
        };
        if (isatty(fd) && fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == st.st_rdev)
            return true;
    }
    return false;
}

// The name of an account or group, its number where the system has no name for it.
std::string OwnerName(uid_t uid)
{
    const passwd *pw = getpwuid(uid);
    return pw ? std::string(pw->pw_name) : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group *gr = getgrgid(gid);
    return gr ? std::string(gr->gr_name) : std::to_string(gid);
}

// Who may open the device behind `st`, seen from this process's own ids.
DeviceAccess AccessOf(const struct stat &st)
{
    std::vector<unsigned> groups{static_cast<unsigned>(getegid())};
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> ids(static_cast<std::size_t>(count));
        const int got = getgroups(count, ids.data());
        for (int i = 0; i < got; ++i)
            groups.push_back(static_cast<unsigned>(ids[static_cast<std::size_t>(i)]));
    }
    return AccessFor(st.st_uid, st.st_gid, st.st_mode, OwnerName(st.st_uid), GroupName(st.st_gid),
                     geteuid(), groups);
}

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
class ExactWakeUps
{
public:
    // The thread's own slack is asked once: nothing else here changes it, and a monitor's
    // board thread waits on its port many times a second.
    ExactWakeUps() : m_previous(ThreadSlack())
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
    static int ThreadSlack()
    {
        thread_local const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        return slack;
    }
    int m_previous;
};

} // namespace

DeviceAccess AccessFor(unsigned ownerId, unsigned groupId, unsigned mode, std::string owner,
                       std::string group, unsigned userId, const std::vector<unsigned> &userGroups)
{
    DeviceAccess access;
    access.owner = std::move(owner);
    access.group = std::move(group);
    access.mode = mode;
    // The owner's bits decide for the owner and a member's group bits for members, whatever the
    // rest say: joining the group helps only someone who is neither.
    const bool member =
        std::find(userGroups.begin(), userGroups.end(), groupId) != userGroups.end();
    access.joinGroupHelps =
        userId != ownerId && !member && (mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return access;
}

void ComPort::NativeDeleter::operator()(Native *native) const
{
    delete native;
}

std::intptr_t ComPort::nativeHandle() const
{
    return m_native ? m_native->fd : -1;
}

int OpenComPort(ComPort &channel, const char *deviceName, int /*inQueue*/, int /*outQueue*/,
                int baud)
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
    // A first look at the name, so that nothing but a character device is ever opened.
    struct stat st {
    };
    if (stat(deviceName, &st) != 0)
        return refuse(RefusalFor(errno));
    if (!S_ISCHR(st.st_mode))
        return refuse(OpenRefusal::NotATerminal);
    if (IsOwnTerminal(st))
        return refuse(OpenRefusal::OwnTerminal);
    int fd = open(deviceName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (RefusalFor(err) == OpenRefusal::PermissionDenied)
            channel.m_refusedAccess = AccessOf(st);
        return refuse(RefusalFor(err));
    }
    auto refuseOpen = [&](OpenRefusal why) {
        close(fd);
        return refuse(why);
    };
    // What was opened is what counts: the name may point elsewhere by now. Every check below is
    // on the descriptor, and comes before the device is changed or a byte is written.
    if (fstat(fd, &st) != 0)
        return refuseOpen(OpenRefusal::Failed);
    if (!S_ISCHR(st.st_mode) || !isatty(fd))
        return refuseOpen(OpenRefusal::NotATerminal);
    if (IsOwnTerminal(st))
        return refuseOpen(OpenRefusal::OwnTerminal);
    // No one else may hold it: flock stops every other process of ours, even as root; a device
    // that another program has made exclusive is theirs, even for root, who passes TIOCEXCL.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuseOpen(RefusalFor(errno));
    // (A kernel before 3.8 cannot tell; then TIOCEXCL's own refusal of others is all there is.)
    if (int exclusive = 0; ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        return refuseOpen(OpenRefusal::InUse);
    // TIOCEXCL stops other programs' plain opens.
    if (ioctl(fd, TIOCEXCL) != 0)
        return refuseOpen(OpenRefusal::Failed);
    auto native = std::make_unique<ComPort::Native>();
    native->fd = fd;
    native->setExclusive = true;
    native->haveSaved = tcgetattr(fd, &native->saved) == 0;
    if (native->haveSaved)
        Configure(fd, native->saved, baud);
    // Whatever arrived before we opened is not an answer to anything we sent.
    tcflush(fd, TCIFLUSH);
    channel.m_native.reset(native.release());
    return 1;
}

int ReadComPort(ComPort &channel, void *buffer, int count)
{
    if (!channel.m_native || count < 0)
        return -1;
    if (count == 0)
        return 0;
    const int fd = channel.m_native->fd;
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    // A hang-up may still leave bytes that arrived before it; hand those out first.
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
        channel.m_gone = true;
        return -1;
    }
    ssize_t n;
    do {
        n = read(fd, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    // poll said readable, yet there is nothing: the line hung up.
    if (n == 0 || IsHangUp(errno))
        channel.m_gone = true;
    return -1;
}

int WriteComPortWithin(ComPort &channel, const void *buffer, int count,
                       std::chrono::milliseconds bound)
{
    if (!channel.m_native || count < 0)
        return -1;
    const int fd = channel.m_native->fd;
    const int stopFd = g_stopFd.load();
    const auto deadline = Clock::now() + bound;
    const char *bytes = static_cast<const char *>(buffer);
    int written = 0;
    while (written < count) {
        ssize_t n = write(fd, bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (IsHangUp(errno))
                channel.m_gone = true;
            return written > 0 ? written : -1;
        }
        // A line that takes nothing holds the write no longer than until the program is told
        // to stop.
        pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        int ready = poll(p, stopFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (p[1].revents & POLLIN))
            break; // no room within the time allowed
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            channel.m_gone = true;
            return written > 0 ? written : -1;
        }
    }
    return written;
}

int CloseComPort(ComPort &channel)
{
    if (!channel.m_native)
        return 0;
    const auto native = std::move(channel.m_native);
    const int fd = native->fd;
    // The last key written just before closing must still reach the board; but bytes that a
    // board which is gone or not reading never takes must not hold up the close. The flush is
    // only for that case: on some devices (a pseudo-terminal) it also drops bytes already sent.
    if (channel.m_gone || !WaitOutputSent(fd, Clock::now() + kCloseDrainWait))
        tcflush(fd, TCOFLUSH);
    // Leave the device as the open found it: its own line settings, and open to others again
    // (the exclusive flag stays on the device, not on this descriptor, until it is cleared).
    if (!channel.m_gone && native->haveSaved)
        tcsetattr(fd, TCSANOW, &native->saved);
    if (native->setExclusive)
        ioctl(fd, TIOCNXCL);
    close(fd);
    return 1;
}

int PendingComPortOutput(ComPort &channel)
{
    int pending = 0;
    if (!channel.m_native || ioctl(channel.m_native->fd, TIOCOUTQ, &pending) != 0)
        return 0;
    return pending;
}

void FlushComPortInput(ComPort &channel)
{
    if (channel.m_native)
        tcflush(channel.m_native->fd, TCIFLUSH);
}

WaitResult WaitComPortInput(ComPort &channel, Clock::time_point deadline)
{
    if (!channel.m_native || channel.m_gone)
        return WaitResult::Gone;
    const int fd = channel.m_native->fd;
    const int stopFd = g_stopFd.load();
    ExactWakeUps exact;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        auto left = deadline - Clock::now();
        if (left < Clock::duration::zero())
            left = Clock::duration::zero();
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        int ready = ppoll(p, stopFd >= 0 ? 2 : 1, &ts, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            channel.m_gone = true;
            return WaitResult::Gone;
        }
        if (ready == 0)
            return WaitResult::Timeout;
        if (p[0].revents & POLLIN)
            return WaitResult::Ready; // the read reports a hang-up once the bytes are taken
        if (p[0].revents == 0)
            return WaitResult::Timeout; // told to stop: the wait is over
        channel.m_gone = true;
        return WaitResult::Gone;
    }
}

void SetComPortStopHandle(std::intptr_t handle)
{
    g_stopFd = static_cast<int>(handle);
}

bool ComPortStopRequested()
{
    const int fd = g_stopFd.load();
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void TakeClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one. Read-only: an output the caller closed (`>&-`)
        // still fails to take writes, so a closed output does not pass unnoticed.
        const int opened = open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}
