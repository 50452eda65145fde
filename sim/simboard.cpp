/*
 * Plays a serial board: one thread runs serve(), which reads command bytes from a pseudo-terminal,
 * a socket connection or an existing terminal device and answers them through handle(),
 * sendReply() and writeAll(). The three start functions differ in where the descriptor in m_master
 * comes from; below zero it means no line, and the loop then waits, accepts or reopens. inject(),
 * hangUp() and stop() record their request first and then write to the eventfd m_wake, which ends
 * the loop's poll. stop() joins the thread before it closes the descriptors the thread uses.
 */
#include "simboard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
// 10 bits / 2400 per second = 4166.7 microseconds, rounded up.
constexpr auto kByteTimeAt2400 = std::chrono::microseconds(4167); // 10 bits a byte
constexpr int kChannels = 48;

} // namespace

// The random generator is seeded from m_faults, not from the parameter, which has been moved from
// by then. This relies on m_faults being declared before m_flickerRandom in the class.
SimBoard::SimBoard(SimFaults faults, SimPersonality personality)
    : m_faults(std::move(faults)), m_personality(personality), m_flags(kChannels, '1'),
      m_flickerRandom(m_faults.flickerSeed)
{
    // failedChannels takes effect here and nowhere else; numbers outside 0..47 are skipped, as
    // they would index past the flags.
    for (int c : m_faults.failedChannels)
        if (c >= 0 && c < kChannels)
            m_flags[static_cast<std::size_t>(c)] = '0';
}

// A std::thread destroyed while still joinable ends the program, so the thread is joined first.
SimBoard::~SimBoard()
{
    stop();
}

bool SimBoard::openPty()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return false;
    }
    // ptsname_r fills this local buffer; the static one of ptsname would be shared by the threads
    // of several boards.
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return false;
    }
    // Holding the other side open keeps the device alive between the program's opens (a pty whose
    // other side nobody holds reports a hang-up to its master).
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        return false;
    }
    // Raw mode matters for more than translation: with echo on, the board's own "START" would come
    // back to the master as input, and its 'T' would be taken for a new request.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Reads and writes then return EAGAIN instead of blocking the thread, which could not see
    // m_stop meanwhile; writeAll() waits for room itself.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(m_mutex);
        m_device = name;
        if (!m_linkPath.empty()) {
            // Re-point the link in one step, so that a reader never finds it missing.
            std::string tmp = m_linkPath + ".new";
            // symlink() fails if the name exists, so a temporary link left by an interrupted run
            // is cleared first.
            unlink(tmp.c_str());
            if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), m_linkPath.c_str()) != 0) {
                close(slave);
                close(master);
                return false;
            }
        }
    }
    m_slaveHold = slave;
    m_sinceOpen = 0;
    m_taking = true; // a board that comes back is a fresh one
    // Published last: whoever sees connected() true finds the link in place and the per-connection
    // state reset.
    m_master = master;
    return true;
}

// Called by startDevice() on the caller's thread and again by serve() after a hang-up. Unlike
// openPty() it leaves m_slaveHold at -1, so no descriptor of this board's own masks the other side
// going away.
bool SimBoard::openDevice()
{
    const std::string path = devicePath();
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios tio{};
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
        close(fd);
        // Set after close(), which may change errno itself.
        errno = ENOTTY;
        return false;
    }
    // A gadget's tty echoes and translates by default: the firmware's line is raw.
    cfmakeraw(&tio);
    // cfmakeraw() leaves these two alone: CLOCAL ignores the modem control lines, CREAD enables
    // receiving.
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &tio);
    // Drops what was queued in both directions before the line became raw.
    tcflush(fd, TCIOFLUSH);
    m_sinceOpen = 0;
    m_taking = true;
    m_master = fd;
    return true;
}

bool SimBoard::startDevice(const std::string &path)
{
    // A board already serving reports success and ignores the new path; stop() has to come first
    // to change it.
    if (m_thread.joinable())
        return true;
    {
        std::lock_guard lock(m_mutex);
        m_device = path;
    }
    // The counter merges several wake-ups into one read, so it says only that something was asked;
    // what was asked is kept in the fields. Being non-blocking, a read with nothing pending
    // returns at once.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;
    if (!openDevice()) {
        const int saved = errno;
        close(m_wake);
        m_wake = -1;
        errno = saved;
        return false;
    }
    // Plain fields like this one are set before the thread is created, which guarantees that the
    // thread sees them.
    m_deviceMode = true;
    m_stop = false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

// The new file is opened before the old one is closed, so a failure keeps the current log. The
// serving thread reads m_receivedLog without the mutex, so call this before starting; stop()
// closes the file, and a restarted board needs the call again.
bool SimBoard::logReceivedTo(const std::string &file)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (m_receivedLog >= 0)
        close(m_receivedLog);
    m_receivedLog = fd;
    return true;
}

bool SimBoard::LinkPathUsable(const std::string &linkPath)
{
    struct stat st {
    };
    // lstat() looks at the link itself, so a dangling one is still seen as a link. Errors other
    // than "nothing there" refuse the path.
    if (lstat(linkPath.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISLNK(st.st_mode))
        return false;
    // readlink() adds no terminating zero, hence the spare byte. Cutting off a long target does no
    // harm, as just the first nine characters are compared.
    char target[256];
    ssize_t n = readlink(linkPath.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return std::strncmp(target, "/dev/pts/", 9) == 0;
}

void SimBoard::removeOwnLink()
{
    // Only the link this board made, still pointing where it put it; anything else is left alone.
    char target[256];
    ssize_t n = readlink(m_linkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_device)
        unlink(m_linkPath.c_str());
}

void SimBoard::setTakingBytes(bool taking)
{
    // Stopping the output of the program's side makes its writes wait for room, as on a board
    // whose line is held; the flag is the device's, so it holds for every open. Published only
    // once in force, so that whoever sees it can rely on it.
    if (m_slaveHold >= 0)
        tcflow(m_slaveHold, taking ? TCOON : TCOOFF);
    m_taking = taking;
}

// Runs on the serving thread, or in stop() once that thread has been joined. Each part checks its
// own descriptor, so a second call after a hang-up finds nothing left to close.
void SimBoard::closePty()
{
    // An unplugged device's link goes with it, as udev's do: left behind, it would point at a
    // terminal number that the next pseudo-terminal anyone opens may take.
    if (!m_linkPath.empty())
        removeOwnLink();
    if (m_slaveHold >= 0) {
        close(m_slaveHold);
        m_slaveHold = -1;
    }
    // Only this thread writes to the master, so it may be closed before it is published as gone:
    // whoever sees connected() false then finds the line already hung up.
    int master = m_master.load();
    if (master >= 0)
        close(master);
    m_master = -1;
}

bool SimBoard::start(const std::string &linkPath)
{
    if (m_thread.joinable())
        return true;
    // Checked before anything is opened, because openPty() later renames its link over whatever is
    // at this path.
    if (!linkPath.empty() && !LinkPathUsable(linkPath)) {
        errno = EEXIST;
        return false;
    }
    m_linkPath = linkPath;
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;
    if (!openPty()) {
        close(m_wake);
        m_wake = -1;
        return false;
    }
    m_stop = false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

bool SimBoard::startSocket(const std::string &socketPath)
{
    if (m_thread.joinable())
        return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero has to fit as well, so a path exactly as long as sun_path is refused.
    // An empty path gets the same error.
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    struct stat st {
    };
    // bind() fails on an existing path even when no process listens there, so a socket file is
    // removed first. lstat() makes a symbolic link count as itself, and it is refused like any
    // other file.
    if (lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return false;
        }
        unlink(socketPath.c_str());
    }
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0)
        return false;
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0 || bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 1) != 0) {
        const int saved = errno;
        close(m_listen);
        m_listen = -1;
        if (m_wake >= 0)
            close(m_wake);
        m_wake = -1;
        errno = saved;
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_device = socketPath;
    }
    m_stop = false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Runs only while no connection is open, so a second client waits in the listen backlog until the
// first has gone. The poll has no timeout; stop() ends it through m_wake.
bool SimBoard::acceptConnection()
{
    while (!m_stop) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return false;
        if (p[1].revents & POLLIN) {
            // Nobody is connected: injected bytes and hang-ups have no line to act on.
            uint64_t v;
            (void)!read(m_wake, &v, sizeof v);
            std::lock_guard lock(m_mutex);
            m_pendingInject.clear();
            m_hangUpRequested = false;
        }
        if (!(p[0].revents & POLLIN))
            continue;
        // On Linux an accepted socket does not inherit these flags from the listening one, so they
        // are given again.
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        m_sinceOpen = 0;
        m_taking = true;
        m_master = fd;
        return true;
    }
    return false;
}

void SimBoard::stop()
{
    if (m_thread.joinable()) {
        // Set before the wake-up is written, so that the woken thread finds it true.
        m_stop = true;
        uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    // Also reached when no thread ran, so that a log file opened without a start is closed too.
    closePty();
    if (m_wake >= 0) {
        close(m_wake);
        m_wake = -1;
    }
    if (m_listen >= 0) {
        close(m_listen);
        m_listen = -1;
        // Closing a bound Unix socket leaves its file behind. In device mode m_listen is -1, so
        // the device's path is not touched.
        unlink(devicePath().c_str());
    }
    if (m_receivedLog >= 0) {
        close(m_receivedLog);
        m_receivedLog = -1;
    }
    m_deviceMode = false;
    m_linkPath.clear();
}

std::string SimBoard::path() const
{
    std::lock_guard lock(m_mutex);
    return m_linkPath.empty() ? m_device : m_linkPath;
}

std::string SimBoard::devicePath() const
{
    std::lock_guard lock(m_mutex);
    return m_device;
}

std::string SimBoard::flagString() const
{
    std::lock_guard lock(m_mutex);
    return m_flags;
}

void SimBoard::setChannelFailed(int channel, bool failed)
{
    std::lock_guard lock(m_mutex);
    if (channel >= 0 && channel < kChannels)
        m_flags[static_cast<std::size_t>(channel)] = failed ? '0' : '1';
}

void SimBoard::setFaults(const SimFaults &faults)
{
    std::lock_guard lock(m_mutex);
    // Reseeding only on a changed seed lets a test alter other faults midway without restarting
    // the flicker sequence. The flags are left as they are: a new failedChannels has no effect
    // here, setChannelFailed() is the way.
    if (faults.flickerSeed != m_faults.flickerSeed)
        m_flickerRandom.seed(faults.flickerSeed);
    m_faults = faults;
}

int SimBoard::repliesBuilt() const
{
    std::lock_guard lock(m_mutex);
    return m_built;
}

int SimBoard::flickered(int channel) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_flickered.find(channel);
    return it == m_flickered.end() ? 0 : it->second;
}

SimFaults SimBoard::faults() const
{
    std::lock_guard lock(m_mutex);
    return m_faults;
}

int SimBoard::cursor() const
{
    std::lock_guard lock(m_mutex);
    return m_cursor;
}

std::string SimBoard::receivedLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void SimBoard::inject(const std::string &bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_pendingInject += bytes;
    }
    uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
}

// Hang-ups asked for before the loop wakes merge into one, while injected bytes add up.
void SimBoard::hangUp()
{
    {
        std::lock_guard lock(m_mutex);
        m_hangUpRequested = true;
    }
    uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
}

// Sleeps against a fixed deadline on the steady clock, so that early wake-ups and clock changes do
// not shorten the wait. Zero or less returns true at once unless the board is stopping.
bool SimBoard::pause(std::chrono::nanoseconds d)
{
    const auto deadline = std::chrono::steady_clock::now() + d;
    while (!m_stop) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= 0ns)
            return true;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // ppoll() takes nanoseconds, where poll() would round the 4.167 ms byte time to whole
        // milliseconds. 1500 ms becomes 1 s and 500000000 ns.
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{m_wake, POLLIN, 0};
        // The wake-up is left pending: the serve loop reads it.
        if (ppoll(&p, 1, &ts, nullptr) > 0 && m_stop)
            return false;
        if (p.revents & POLLIN)
            ppoll(nullptr, 0, &ts, nullptr); // woken for something else: sleep out the rest
    }
    return false;
}

// A false return may leave part of the data sent. m_master and m_stop are looked at again before
// each write. Callers must not hold m_mutex, since a full line can keep this waiting.
bool SimBoard::writeAll(const char *data, std::size_t size, bool paced)
{
    std::size_t done = 0;
    while (done < size) {
        int master = m_master.load();
        if (master < 0 || m_stop)
            return false;
        std::size_t step = paced ? 1 : size - done;
        ssize_t n = write(master, data + done, step);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // No pause follows the last byte: a 58-byte reply sent in one call has 57 gaps, about
            // 238 ms.
            if (paced && done < size && !pause(kByteTimeAt2400))
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd p[2] = {{master, POLLOUT, 0}, {m_wake, POLLIN, 0}};
        // The line is full: wait for room, but at most 50 ms before looking at the state again.
        poll(p, 2, 50);
        if (m_stop)
            return false;
    }
    return true;
}

// Takes m_mutex, which is not recursive, so the caller must not hold it. Flicker is applied to a
// copy of the flags and lasts for this reply alone.
std::string SimBoard::buildReply(int request)
{
    std::lock_guard lock(m_mutex);
    std::string flags = m_flags;
    // The map is walked in channel order, which keeps the draws in a fixed order too. K = 1 draws
    // from 0..0 and so flickers in every reply; K of 0 or less is skipped without a draw.
    for (const auto &[channel, oneIn] : m_faults.flicker) {
        if (channel < 0 || channel >= kChannels || oneIn <= 0)
            continue;
        // One draw a channel and reply, whatever the channel's state, so a seed replays the same.
        const bool flicker = std::uniform_int_distribution<int>(0, oneIn - 1)(m_flickerRandom) == 0;
        char &flag = flags[static_cast<std::size_t>(channel)];
        if (flicker && flag == '1') {
            flag = '0';
            ++m_flickered[channel];
        }
    }
    ++m_built;
    // 5 for "START", 48 flags and 5 here make the 58 bytes; a shorter trailer is filled up with
    // zero bytes by the resize below.
    std::string trailer = m_faults.trailer.substr(0, 5);
    if (m_faults.countReplies) {
        char number[8];
        // Runs from 001 to 999 without a 000: request 999 gives 999, request 1000 gives 001. Three
        // digits after "\r\n" fill the five-byte trailer exactly.
        std::snprintf(number, sizeof number, "%03d", (request - 1) % 999 + 1);
        trailer = std::string("\r\n") + number;
    }
    std::string reply = "START" + flags + trailer;
    reply.resize(58, '\0');
    for (int i = 0; i < m_faults.extraBytes; ++i)
        reply.push_back(static_cast<char>('a' + i % 26));
    // Applied last, so the limit counts the extra bytes as well. 53 keeps "START" and all flags, 0
    // leaves an empty reply.
    if (m_faults.truncateTo >= 0 && static_cast<std::size_t>(m_faults.truncateTo) < reply.size())
        reply.resize(static_cast<std::size_t>(m_faults.truncateTo));
    return reply;
}

bool SimBoard::sendReply()
{
    // Delay, chunks and pacing come from this copy, but buildReply() reads the faults and flags
    // afresh after the delay, so a change made meanwhile shows in the reply's content.
    SimFaults f = faults();
    // Counted before the delay, so that statusRequests() tells of a request whose reply is still
    // to come.
    const int request = ++m_requests;
    if (f.replyDelay > 0ms && !pause(f.replyDelay))
        return false;
    if (f.floodBefore > 0) {
        std::string garbage;
        for (int i = 0; i < f.floodBefore; ++i)
            garbage.push_back(static_cast<char>((i * 37 + 11) & 0xff));
        if (!writeAll(garbage.data(), garbage.size(), false))
            return false;
    }
    std::string reply = buildReply(request);
    // With chunkSize 7, 58 bytes go out as eight chunks of 7 and one of 2, with eight gaps. For an
    // empty reply the chunk is 0, but the loop then does not run; the reply still counts as sent
    // below.
    const std::size_t chunk =
        f.chunkSize > 0 ? static_cast<std::size_t>(f.chunkSize) : reply.size();
    for (std::size_t off = 0; off < reply.size(); off += chunk) {
        if (off > 0 && f.chunkGap > 0ms && !pause(f.chunkGap))
            return false;
        std::size_t len = std::min(chunk, reply.size() - off);
        // Taken before the write, so no reader can have the last bytes earlier than this time.
        if (off + len == reply.size())
            m_lastReplySent = std::chrono::steady_clock::now().time_since_epoch().count();
        if (!writeAll(reply.data() + off, len, f.paceAt2400))
            return false;
    }
    ++m_replies;
    ++m_sinceOpen;
    // m_sinceOpen restarts with each new connection, so the stall comes again after every
    // reopening. With stallAfter 1 the first reply goes out whole and the line stops behind it.
    if (f.stallAfter >= 0 && m_sinceOpen >= f.stallAfter)
        setTakingBytes(false);
    return true;
}

// Every byte is logged before the personality is considered, so silent and wrong devices show what
// they were asked too. The lock is released before any reply, because faults() and buildReply()
// take it again.
void SimBoard::handle(char c)
{
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(c);
    }
    if (m_receivedLog >= 0)
        (void)!write(m_receivedLog, &c, 1);
    if (m_personality == SimPersonality::Silent)
        return;
    if (m_personality == SimPersonality::WrongAnswer) {
        if (c == '?')
            writeAll("OK\r\n", 4, false);
        return;
    }
    switch (c) {
    case '?': {
        const SimFaults f = faults();
        // A firmware that is not ready answers late; meanwhile it reads nothing else either.
        if (f.probeDelay > 0ms && !pause(f.probeDelay))
            break;
        if (!f.probeAnswer.empty())
            writeAll(f.probeAnswer.data(), f.probeAnswer.size(), f.paceAt2400);
        break;
    }
    case 'T':
        sendReply();
        break;
    // The firmware's small menu: a cursor over the channels, ok toggles, escape repairs all.
    case 'a': {
        std::lock_guard lock(m_mutex);
        // Adding 47 instead of subtracting 1 keeps the remainder from going negative: from 0 the
        // cursor goes to 47.
        m_cursor = (m_cursor + kChannels - 1) % kChannels;
        break;
    }
    case 'd': {
        std::lock_guard lock(m_mutex);
        m_cursor = (m_cursor + 1) % kChannels;
        break;
    }
    case 's': {
        std::lock_guard lock(m_mutex);
        char &flag = m_flags[static_cast<std::size_t>(m_cursor)];
        flag = flag == '1' ? '0' : '1';
        break;
    }
    case 'q': {
        std::lock_guard lock(m_mutex);
        // The cursor stays where it is.
        m_flags.assign(kChannels, '1');
        break;
    }
    default:
        break;
    }
}

// Each pass loads m_master once and either obtains a line or waits for one event on it. The tests
// for a missing line go from socket to device to pseudo-terminal, so the last one needs no mode
// check.
void SimBoard::serve()
{
    char buf[256];
    while (!m_stop) {
        int master = m_master.load();
        if (master < 0 && m_listen >= 0) {
            if (!acceptConnection())
                break;
            continue;
        }
        if (master < 0 && m_deviceMode) {
            // Hung up (the gadget unplugged): open the device again as soon as it lets us.
            constexpr auto kReopenEvery = 10ms;
            // Opening fails for as long as the device is away, and each failure costs one pause; a
            // false pause means stop() was called.
            if (!openDevice() && !pause(kReopenEvery))
                break;
            continue;
        }
        if (master < 0) {
            // Unplugged: come back after a while if asked to, else wait to be stopped.
            SimFaults f = faults();
            // Nothing but m_wake ends this wait, and setFaults() does not write to it: a new
            // comeBackAfter is noticed at the next inject(), hangUp() or stop().
            if (f.comeBackAfter < 0ms) {
                pollfd p{m_wake, POLLIN, 0};
                poll(&p, 1, -1);
                uint64_t v;
                (void)!read(m_wake, &v, sizeof v);
                continue;
            }
            if (!pause(f.comeBackAfter))
                break;
            {
                // Requests made while the board was away must not act on the new device.
                std::lock_guard lock(m_mutex);
                m_pendingInject.clear();
                m_hangUpRequested = false;
            }
            // If this fails, m_master is still -1 and the next pass waits and tries again.
            openPty();
            continue;
        }
        pollfd p[2] = {{master, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        if (p[1].revents & POLLIN) {
            uint64_t v;
            (void)!read(m_wake, &v, sizeof v);
            std::string pending;
            bool hang;
            {
                std::lock_guard lock(m_mutex);
                // Taken out under the lock and sent outside it, so that a slow line does not hold
                // up the callers of the other methods.
                pending.swap(m_pendingInject);
                hang = m_hangUpRequested;
                m_hangUpRequested = false;
            }
            // Injected bytes go out before a hang-up noticed in the same wake-up, whichever was
            // asked for first.
            if (!pending.empty())
                writeAll(pending.data(), pending.size(), false);
            if (hang) {
                closePty();
                ++m_hangUps;
                continue;
            }
        }
        if (m_deviceMode && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            closePty(); // the gadget was unplugged: its tty hung up
            continue;
        }
        if (!(p[0].revents & POLLIN))
            continue;
        ssize_t n = read(master, buf, sizeof buf);
        // Zero means end of file; EAGAIN and EINTR mean there is nothing to read yet. A
        // pseudo-terminal is left out, since the held other side keeps it open.
        if (n <= 0 && (m_listen >= 0 || m_deviceMode) &&
            (n == 0 || (errno != EAGAIN && errno != EINTR))) {
            closePty(); // the other side went away: wait for the next connection
            continue;
        }
        if (n <= 0)
            continue;
        // Byte by byte, with the faults read anew each time, so that several requests in one read
        // are each judged by the settings in force when their turn comes.
        for (ssize_t i = 0; i < n && !m_stop; ++i) {
            SimFaults f = faults();
            // With hangUpAfter 2, requests 1 and 2 are answered in full and the third gets 29 of
            // 58 bytes: "START" and 24 flags. The rest of the buffer is dropped with the line, and
            // reopening resets m_sinceOpen, so the pattern repeats.
            if (buf[i] == 'T' && m_personality == SimPersonality::Board && f.hangUpAfter >= 0 &&
                m_sinceOpen >= f.hangUpAfter) {
                // Unplugged halfway through the reply.
                std::string reply = buildReply(++m_requests);
                writeAll(reply.data(), reply.size() / 2, false);
                closePty();
                ++m_hangUps;
                break;
            }
            handle(buf[i]);
        }
    }
}
