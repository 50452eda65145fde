#include "monitor.h"

#include "cli.h"
#include "commands.h"
#include "detectionrun.h"
#include "faultrecord.h"
#include "jsonreport.h"
#include "logfile.h"
#include "metrics.h"
#include "outputqueue.h"
#include "portlist.h"
#include "reasoncodes.h"
#include "recordreport.h"
#include "stopsignals.h"
#include "textreport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "devicewatch.h"

#include <cerrno>
#include <climits>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The record of a board only feeds the summary and the log here, and the log takes each
// detection's rows as they happen: the change list need hold no more than a few detections'
// worth, however many days the monitor runs.
constexpr std::size_t kMonitorRecordEvents = 4 * (kLedChannels + 1);

// What the rack knows of one board: everything a reader of the rack (the summary, a server)
// needs, kept in one place under the rack's lock.
struct BoardState {
    std::string id; // as the rack tells it apart (see Rack::found)
    std::string path;
    std::string serial;
    std::string usbPort;
    int com = 0;
    bool present = false;
    int found = 0;
    int lost = 0;
    int runs = 0;
    std::chrono::system_clock::time_point lastDetection; // the latest, valid or not
    LedFlags lastFlags{};                                // of the latest valid detection
    std::string silentWhy; // why the latest detection did not count, "" when it did
    FaultRecord record{kMonitorRecordEvents};
    std::size_t logged = 0;
    // What the wall shows besides the record.
    std::chrono::system_clock::time_point since; // found or lost
    bool hasResult = false;
    std::optional<std::chrono::system_clock::time_point> lastValid;
    std::uint64_t version = 0; // grows with every change
};

std::string FailedChannelsText(const LedFlags &flags)
{
    std::string text;
    for (int ch = 0; ch < kLedChannels; ++ch)
        if (flags[ch] == 0)
            text += std::string(text.empty() ? "failed: " : ", ") + "channel " +
                    std::to_string(ch) + " (position " + std::to_string(ChannelPosition(ch)) + " " +
                    ChannelColourName(ch) + ")";
    return text.empty() ? "all good" : text;
}

// How long the end gives a slow reader to take what waits.
constexpr milliseconds kEndGrace{250};

#ifndef _WIN32
// A descriptor for writing to a pipe, terminal or socket without ever blocking. A write to the
// shared one blocks when the reader stops (a terminal's write waits for all of it, whatever poll
// said), and making that non-blocking would change it for every program sharing it: a pipe or
// terminal is opened again on its own, a socket is sent to with MSG_DONTWAIT. A regular file
// (never held up for long) is written as it is.
class Output
{
public:
    explicit Output(int fd) : m_fd(fd)
    {
        struct stat st {
        };
        if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode))
            return;
        if (S_ISSOCK(st.st_mode)) {
            m_socket = true;
            return;
        }
        const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                             O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0)
            m_fd = m_own = own;
    }
    ~Output()
    {
        if (m_own >= 0)
            close(m_own);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Writes what the output takes before `until`, erasing it from `text`.
    OutputQueue::Wrote write(std::string &text, Clock::time_point until)
    {
        while (!text.empty()) {
            const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
            pollfd p{m_fd, POLLOUT, 0};
            const int ready =
                poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (p.revents & (POLLERR | POLLNVAL)))
                return OutputQueue::Wrote::Failed;
            if (ready == 0)
                return OutputQueue::Wrote::NotNow;
            // Where the descriptor may block, no more than a pipe takes at once when it has room.
            const std::size_t size =
                m_own >= 0 || m_socket ? text.size() : std::min<std::size_t>(text.size(), PIPE_BUF);
            const ssize_t n = m_socket ? send(m_fd, text.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : ::write(m_fd, text.data(), size);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return OutputQueue::Wrote::Failed;
            text.erase(0, static_cast<std::size_t>(n));
        }
        return OutputQueue::Wrote::All;
    }

private:
    int m_fd;
    int m_own = -1;
    bool m_socket = false;
};
#endif

// The writer of one of monitor's outputs: the process's own stdout and stderr without ever
// blocking for long, any other stream (--quiet's, a test's) as it is.
OutputQueue::Sink SinkFor(std::ostream &stream)
{
#ifndef _WIN32
    int fd = -1;
    if (stream.rdbuf() == std::cout.rdbuf())
        fd = STDOUT_FILENO;
    else if (stream.rdbuf() == std::cerr.rdbuf())
        fd = STDERR_FILENO;
    if (fd >= 0) {
        stream.flush();
        auto output = std::make_shared<Output>(fd);
        return [output](std::string &text, Clock::time_point until) {
            return output->write(text, until);
        };
    }
#endif
    return [&stream](std::string &text, Clock::time_point) {
        stream << text;
        stream.flush();
        text.clear();
        return stream.good() ? OutputQueue::Wrote::All : OutputQueue::Wrote::Failed;
    };
}

// What the boards' threads share, all of it behind one lock: each board's state and record, and
// the metrics. The outputs (stdout, stderr, the log) are queues with writers of their own, so
// that an output that is not read, or a log another program has locked, stops no board. The
// log's own lock keeps other programs' rows apart; the queue keeps this program's in order.
class Rack
{
public:
    Rack(const Options &o, std::ostream &out, std::ostream &err, LogFile &log,
         MonitorMetrics *metrics)
        : m_options(o), m_log(log), m_metrics(metrics), m_err(SinkFor(err), o.outputQueueBytes),
          m_out(
              SinkFor(out), o.outputQueueBytes,
              [this](std::size_t n) {
                  sayError(std::to_string(n) + (n == 1 ? " line" : " lines") +
                           " of output dropped: it was not read meanwhile");
              },
              [this] { quit(); },
              [this] { sayError("the output is not read: lines are dropped until it is"); })
    {
#ifndef _WIN32
        if (pipe2(m_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            m_quitPipe[0] = m_quitPipe[1] = -1;
#else
        m_quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
#endif
        if (m_log.isOpen())
            m_logQueue = std::make_unique<OutputQueue>(
                [this](std::string &rows, Clock::time_point until) {
                    const auto wait = std::max(
                        milliseconds(0), std::chrono::ceil<milliseconds>(until - Clock::now()));
                    switch (m_log.appendWithin(rows, wait)) {
                    case LogFile::Appended::Written:
                        rows.clear();
                        return OutputQueue::Wrote::All;
                    case LogFile::Appended::Busy:
                        return OutputQueue::Wrote::NotNow;
                    case LogFile::Appended::Failed:
                        break;
                    }
                    return OutputQueue::Wrote::Failed;
                },
                o.outputQueueBytes,
                [this](std::size_t n) {
                    sayError(std::to_string(n) + (n == 1 ? " row" : " rows") +
                             " of the fault log dropped: another program held its lock");
                },
                [this] { quit(); },
                [this] {
                    sayError("the fault log's lock is held by another program: rows are "
                             "dropped until it is let go");
                });
    }
    ~Rack()
    {
        finishOutputs();
#ifndef _WIN32
        for (int fd : m_quitPipe)
            if (fd >= 0)
                close(fd);
#else
        if (m_quitEvent)
            CloseHandle(m_quitEvent);
#endif
    }
    Rack(const Rack &) = delete;
    Rack &operator=(const Rack &) = delete;

    // A board found on `path`; returns the identity the rack knows it by. Two boards present at
    // once that report one identity (a serial number flashed into a batch) are two boards: the
    // one found while the other is present is told apart by its USB port, for as long as the
    // monitor runs, and the first keeps the plain identity, so its record goes on undisturbed.
    std::string found(const PortInfo &info, int com, const std::string &path)
    {
        std::lock_guard lock(m_mutex);
        const std::string plain = BoardIdentity(info);
        const std::string apart = plain + "@" + (info.usbPort.empty() ? path : info.usbPort);
        // Whether a record may be this board's: not one of a board present on another port.
        auto free = [&](const std::string &id) {
            const auto it = m_boards.find(id);
            return it == m_boards.end() || !it->second.present || it->second.path == path;
        };
        std::string id = plain;
        if (m_boards.count(apart) && free(apart)) {
            id = apart; // told apart before: its own record again
        } else if (!free(plain)) {
            // Even the name told apart may be taken, by a board whose serial number is that text.
            id = apart;
            for (int n = 2; !free(id); ++n)
                id = apart + "#" + std::to_string(n);
            if (m_saidTwice.insert(plain).second)
                sayError("two boards report " +
                         std::string(info.serial.empty() ? "the identity " : "serial number ") +
                         PrintableBytes(plain) + ": told apart by their " +
                         (info.usbPort.empty() ? "device paths" : "USB ports") + " (" +
                         PrintableBytes(m_boards[plain].path) + " and " + PrintableBytes(path) +
                         ", the second known as " + PrintableBytes(id) + ")");
        }
        BoardState &b = m_boards[id];
        if (b.id.empty())
            m_order.push_back(id);
        b.id = id;
        b.com = com;
        b.path = path;
        b.serial = info.serial;
        b.usbPort = info.usbPort;
        b.present = true;
        ++b.found;
        m_held.erase(path);
        b.since = std::chrono::system_clock::now();
        b.silentWhy.clear();
        ++b.version;
        b.record.BoardFound(id, b.since);
        logNewRows(b);
        if (m_metrics)
            m_metrics->boardFound(id, path);
        say(boardEvent(b, "found"));
        return id;
    }

    void lost(const std::string &id)
    {
        std::lock_guard lock(m_mutex);
        BoardState &b = m_boards[id];
        b.present = false;
        ++b.lost;
        b.since = std::chrono::system_clock::now();
        ++b.version;
        b.record.BoardLost(b.since);
        logNewRows(b);
        if (m_metrics)
            m_metrics->boardLost(id);
        say(boardEvent(b, "lost"));
    }

    // A port that could not be used (another program holds it, it may not be opened yet, its
    // answer came late): said once, while it is looked at again.
    void held(const PortAttempt &attempt, int com, const std::string &sysfsClassTty)
    {
        std::lock_guard lock(m_mutex);
        if (!m_held.emplace(attempt.path, attempt).second)
            return;
        const PortInfo info = DescribePort(attempt.path, sysfsClassTty);
        sayError("port " + PrintableBytes(PortLabel(com, attempt.path)) + " cannot be used: " +
                 ProblemInWords(attempt) + "; looked at again while the monitor runs");
        if (!m_options.json)
            return;
        JsonObject j;
        j.text("kind", "board").text("event", "busy");
        j.text("time", IsoTime(std::chrono::system_clock::now()));
        j.text("board", BoardIdentity(info));
        ComOrNull(j, com).text("path", attempt.path);
        TextOrNull(j, "serial", info.serial);
        j.text("code", CodeOf(attempt.problem)).text("problem", PortProblemText(attempt.problem));
        say(j.str());
    }

    void notHeld(const std::string &path)
    {
        std::lock_guard lock(m_mutex);
        m_held.erase(path);
    }

    // `asked`: whether the turn sent a request; one that only waited for an earlier request's
    // reply is no request of its own for the metrics.
    void detection(const std::string &id, const Run &r, bool asked)
    {
        std::lock_guard lock(m_mutex);
        BoardState &b = m_boards[id];
        const int run = ++b.runs;
        ++b.version;
        b.lastDetection = r.time;
        b.silentWhy = r.detection == Detection::Valid ? std::string() : r.error;
        if (r.detection == Detection::Valid) {
            b.hasResult = true;
            b.lastFlags = r.flags;
            b.lastValid = r.time;
            b.record.RecordValid(r.flags, r.time);
            if (m_metrics)
                m_metrics->validDetection(id, r.flags, r.time);
        } else {
            b.record.RecordInvalid();
            if (m_metrics && asked)
                m_metrics->invalidReply(id);
        }
        logNewRows(b);
        if (m_options.json)
            say(RunJson(r, run));
        else
            say(PrintableBytes(id) + " " + IsoTime(r.time) + " " +
                (r.detection == Detection::Valid ? FailedChannelsText(r.flags) : r.error));
    }

    // The summary, each board in the order it was first found.
    std::string summary(int status)
    {
        std::lock_guard lock(m_mutex);
        if (m_options.json) {
            std::string boards = "[";
            for (const std::string &id : m_order) {
                const BoardState &b = m_boards[id];
                JsonObject j;
                j.text("board", id);
                TextOrNull(j, "path", b.path);
                TextOrNull(j, "serial", b.serial);
                j.flag("present", b.present).number("found", b.found).number("lost", b.lost);
                AddRecordMembers(j, b.record);
                boards += (boards.size() > 1 ? "," : "") + j.str();
            }
            JsonObject j;
            j.text("kind", "summary").text("time", IsoTime(std::chrono::system_clock::now()));
            j.number("boards_seen", static_cast<long long>(m_order.size()));
            j.raw("boards", boards + "]").number("status", status);
            return j.str() + "\n";
        }
        std::string text = "\nsummary: " + std::to_string(m_order.size()) +
                           (m_order.size() == 1 ? " board\n" : " boards\n");
        for (const std::string &id : m_order) {
            const BoardState &b = m_boards[id];
            text += "board " + PrintableBytes(id) + " (" + PrintableBytes(b.path) + ", " +
                    (b.present ? "present" : "lost") + "): " + RecordInWords(b.record);
        }
        return text;
    }

    // Every board seen since the start (or only `only`), by identity, for the wall.
    WallSnapshot wall(const std::string *only)
    {
        WallSnapshot s;
        s.intervalMs = m_options.intervalMs;
        s.taken = std::chrono::system_clock::now();
        std::lock_guard lock(m_mutex);
        for (const auto &[id, b] : m_boards) {
            if (only && id != *only)
                continue;
            WallBoard w;
            w.id = id;
            w.path = b.path;
            w.serial = b.serial;
            w.com = b.com;
            w.present = b.present;
            w.since = b.since;
            w.found = b.found;
            w.lost = b.lost;
            w.record = b.record;
            w.hasResult = b.hasResult;
            w.lastFlags = b.lastFlags;
            w.lastValid = b.lastValid;
            w.silentReason = b.silentWhy;
            w.version = b.version;
            s.boards.push_back(std::move(w));
        }
        return s;
    }

    // The end: the summary out after everything else, then every output given a short while
    // to take what waits. What it did not take is said. False when stdout failed.
    bool end(const std::string &summary, bool readerGone)
    {
        if (!readerGone)
            m_out.push(summary);
        const auto until = Clock::now() + (readerGone ? milliseconds(0) : kEndGrace);
        if (const std::size_t n = m_out.finish(until); n > 0 && !readerGone)
            sayError(std::to_string(n) + (n == 1 ? " line" : " lines") +
                     " of output not written: it was not read");
        if (m_logQueue)
            if (const std::size_t n = m_logQueue->finish(until); n > 0)
                sayError(std::to_string(n) + (n == 1 ? " row" : " rows") +
                         " of the fault log not written: another program held its lock");
        m_err.finish(until);
        return !m_out.failed();
    }

    // The first failed write to the log in words; "" while none failed. After end().
    std::string logError() const
    {
        return m_log.error();
    }

    // Waits until `when`; false once the monitor is ending.
    bool waitUntil(Clock::time_point when)
    {
        std::unique_lock lock(m_quitMutex);
        return !m_quitCondition.wait_until(lock, when, [&] { return m_quit; });
    }
    bool quitting()
    {
        std::lock_guard lock(m_quitMutex);
        return m_quit;
    }
    void quit()
    {
        {
            std::lock_guard lock(m_quitMutex);
            m_quit = true;
        }
        m_quitCondition.notify_all();
#ifndef _WIN32
        const char byte = 1;
        (void)!write(m_quitPipe[1], &byte, 1);
#else
        if (m_quitEvent)
            SetEvent(m_quitEvent);
#endif
    }
#ifndef _WIN32
    // Readable once the monitor is ending, for waiting on it with a port's hang-up.
    int quitHandle() const
    {
        return m_quitPipe[0];
    }
#else
    // Set once the monitor is ending (its output failed), for waiting on it with other handles.
    HANDLE quitHandle() const
    {
        return m_quitEvent;
    }
#endif

    // A copy of every board's state as it is now, and of the ports that cannot be used (each with
    // its reason), for a reader that is not a board's thread.
    std::vector<BoardState> snapshot()
    {
        std::lock_guard lock(m_mutex);
        std::vector<BoardState> boards;
        for (const std::string &id : m_order)
            boards.push_back(m_boards[id]);
        return boards;
    }
    std::vector<PortAttempt> heldPorts()
    {
        std::lock_guard lock(m_mutex);
        std::vector<PortAttempt> ports;
        for (const auto &[path, attempt] : m_held)
            ports.push_back(attempt);
        return ports;
    }

private:
    void finishOutputs()
    {
        m_out.finish(Clock::now());
        if (m_logQueue)
            m_logQueue->finish(Clock::now());
        m_err.finish(Clock::now());
    }

    // The rows the board's record has gained since the last ones written, each out as it
    // happened: a run that is killed keeps its log.
    void logNewRows(BoardState &b)
    {
        const auto &events = b.record.events();
        const std::size_t total = events.size() + b.record.droppedEvents();
        if (m_logQueue && total > b.logged) {
            const std::size_t fresh = std::min(total - b.logged, events.size());
            std::string rows;
            for (std::size_t i = events.size() - fresh; i < events.size(); ++i)
                rows += FaultLogCsvRow(events[i], b.id);
            if (!m_logQueue->push(rows) && m_metrics)
                m_metrics->outputDropped("log", LineCount(rows));
        }
        b.logged = total;
    }

    std::string boardEvent(const BoardState &b, const char *event)
    {
        if (!m_options.json)
            return "board " + PrintableBytes(b.id) + " " + event + " on " +
                   PortLabel(b.com, b.path);
        JsonObject j;
        j.text("kind", "board").text("event", event);
        j.text("time", IsoTime(std::chrono::system_clock::now())).text("board", b.id);
        ComOrNull(j, b.com).text("path", b.path);
        TextOrNull(j, "serial", b.serial);
        return j.str();
    }

    // Under m_mutex (the metrics' lock).
    void say(const std::string &line)
    {
        if (!m_out.push(line + "\n") && m_metrics)
            m_metrics->outputDropped("stdout", 1);
    }
    void sayError(const std::string &message)
    {
        m_err.push(std::string(kProgram) + ": " + message + "\n");
    }

    const Options &m_options;
    LogFile &m_log;
    MonitorMetrics *m_metrics;
    std::mutex m_mutex;
    std::map<std::string, BoardState> m_boards;
    std::vector<std::string> m_order;
    std::set<std::string> m_saidTwice; // identities said to be reported by two boards
    std::map<std::string, PortAttempt>
        m_held; // ports said to be held, until a board is found there

    std::mutex m_quitMutex;
    std::condition_variable m_quitCondition;
    bool m_quit = false;
#ifndef _WIN32
    int m_quitPipe[2] = {-1, -1};
#else
    HANDLE m_quitEvent = nullptr;
#endif
    // Declared last: their threads end before what they use goes.
    OutputQueue m_err;
    OutputQueue m_out;
    std::unique_ptr<OutputQueue> m_logQueue;
};

enum class Between { Next, Quit, Gone };

// Waits for the board's next detection. On Linux a board pulled out meanwhile is noticed at once
// (its port hangs up), not at its next detection, however long the interval.
Between WaitForNext(Rack &rack, BoardLink &link, Clock::time_point next)
{
#ifndef _WIN32
    HangUpWatch hangUp(link.comPort.nativeHandle());
    if (hangUp.isOpen() && rack.quitHandle() >= 0) {
        for (;;) {
            if (rack.quitting())
                return Between::Quit;
            const auto left = std::chrono::ceil<milliseconds>(next - Clock::now()).count();
            if (left <= 0)
                return Between::Next;
            pollfd fds[2] = {{rack.quitHandle(), POLLIN, 0}, {hangUp.fd(), POLLIN, 0}};
            const int timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
            if (poll(fds, 2, timeout) > 0 && fds[1].revents && hangUp.hungUp())
                return Between::Gone;
        }
    }
#endif
    (void)link;
    return rack.waitUntil(next) ? Between::Next : Between::Quit;
}

// One port's own thread: the probe, then a detection every interval until the board goes away
// or the monitor ends. The port is this thread's alone and closed before it ends.
struct Poller {
    std::string path;
    int com = 0;
    std::thread thread;
    std::atomic<bool> done{false};
    bool wasBoard = false;
    PortAttempt attempt; // why a port that was no board was passed over
};

void Poll(Rack &rack, Poller &p, std::vector<std::string> ports, int com, const Options &o,
          const std::function<void()> &ended)
{
    // The port list as it was when the device was seen, so that its COM number is the one shown.
    int probe = com;
    if (com <= 0 || com > static_cast<int>(ports.size()) || ports[com - 1] != p.path) {
        ports = {p.path};
        probe = 1;
        com = 0;
    }
    BoardLink link(ports);
    link.setProbeWait(milliseconds(o.probeWaitMs));
    if (link.ProbeBoard(probe) <= 0) {
        if (!link.lastSearch().empty())
            p.attempt = link.lastSearch().back();
        p.attempt.path = p.path;
        p.done = true;
        ended();
        return;
    }
    p.wasBoard = true;
    const std::string id = rack.found(DescribePort(p.path, o.sysfsClassTty), com, p.path);
    auto next = Clock::now();
    const auto interval = milliseconds(o.intervalMs);
    while (!rack.quitting()) {
        const Run r = RunDetection(link, com, id, o.waitMs, " (board " + PrintableBytes(id) + ")");
        if (r.detection == Detection::BoardGone) {
            rack.lost(id);
            break;
        }
        // A wait cut short by the monitor's end says nothing about the board.
        if (r.detection == Detection::NotValid && (StopSignal() != 0 || rack.quitting()))
            break;
        rack.detection(id, r, !link.lastExchange().awaitingEarlier);
        // Start to start; a detection that overran does not make the next ones bunch up.
        next = std::max(next + interval, Clock::now());
        const Between between = WaitForNext(rack, link, next);
        if (between == Between::Quit)
            break;
        if (between == Between::Gone) {
            rack.lost(id);
            break;
        }
    }
    link.Close();
    p.done = true;
    ended();
}

// Wakes the thread that looks for boards when a board's thread has ended.
class Wake
{
public:
#ifndef _WIN32
    Wake()
    {
        if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            m_pipe[0] = m_pipe[1] = -1;
    }
    ~Wake()
    {
        for (int fd : m_pipe)
            if (fd >= 0)
                close(fd);
    }
    void notify()
    {
        const char byte = 1;
        (void)!write(m_pipe[1], &byte, 1);
    }
    int fd() const
    {
        return m_pipe[0];
    }
    void drain()
    {
        char buf[64];
        while (read(m_pipe[0], buf, sizeof buf) > 0) {
        }
    }

private:
    int m_pipe[2] = {-1, -1};
#else
    Wake() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Wake()
    {
        if (m_event)
            CloseHandle(m_event);
    }
    void notify()
    {
        SetEvent(m_event);
    }
    // Set (and reset by the wait that sees it) once notified.
    HANDLE handle() const
    {
        return m_event;
    }

private:
    HANDLE m_event;
#endif
};

} // namespace

int Monitor(const Options &o, std::ostream &out, std::ostream &err)
{
    // The metrics' address first: a port that cannot be had ends the command before any board
    // is touched.
    std::unique_ptr<MonitorMetrics> metrics;
    if (!o.metricsAddress.empty()) {
        std::string error;
        metrics = StartMetrics(o.metricsAddress, error);
        if (!metrics)
            return Fail(err, kExitUsage, error);
    }
    LogFile log{"fault log"};
    if (!o.logPath.empty())
        if (const std::string error = OpenFaultLog(log, o.logPath); !error.empty())
            return Fail(err, kExitOutputError, error);
    if (!out.flush())
        return kExitOutputError;

    std::optional<Clock::time_point> deadline;
    if (o.timeoutMs > 0)
        deadline = Clock::now() + milliseconds(o.timeoutMs);
    // The ports as the search sees them: GLIMTRACE_PORTS, or the kernel's serial devices.
    BoardLink scope;
#ifndef _WIN32
    // Watching starts before the first look, so that a board plugged in meanwhile is not missed.
    // A port that could not be used is looked at again for as long as the monitor runs, at the
    // settle time's pace: another monitor, watch or a terminal program may hold it for hours.
    DeviceWatch devices(WatchScopeFor(scope), kDeviceSettle, kLookAgainUntilDeadline);
    if (int status = SayWhatCannotBeWatched(
            err,
            devices.isOpen() ? std::string()
                             : "the system refused to report devices: " + devices.error().message(),
            devices.unwatched(), devices.watchesNothing());
        status != kExitAllGood)
        return status;
#else
    // Ports plugged in, as Windows tells its windows: the watch has a hidden one of its own.
    DeviceWatch devices;
    if (!devices.isOpen())
        return SayWhatCannotBeWatched(
            err, "the system refused to report devices: " + devices.error().message(), {}, false);
#endif

    Rack rack(o, out, err, log, metrics.get());
    // The wall asks the rack while it lives, and no longer.
    struct WallHook {
        MonitorMetrics *metrics;
        ~WallHook()
        {
            if (metrics)
                metrics->serveWall(nullptr);
        }
    } wallHook{metrics.get()};
    if (metrics)
        metrics->serveWall([&rack](const std::string *only) { return rack.wall(only); });
    Wake wake;
    std::map<std::string, std::unique_ptr<Poller>> pollers; // by device path
    std::set<std::string> appearedWhileHeld;
    auto start = [&](const std::string &path, const std::vector<std::string> &ports) {
        if (path.empty())
            return;
        if (pollers.count(path)) {
            appearedWhileHeld.insert(path);
            return;
        }
        const auto at = std::find(ports.begin(), ports.end(), path);
        const int com = at == ports.end() || at - ports.begin() >= kMaxPorts
                            ? 0
                            : static_cast<int>(at - ports.begin()) + 1;
        auto p = std::make_unique<Poller>();
        p->path = path;
        p->com = com;
        Poller &poller = *p;
        pollers[path] = std::move(p);
        poller.thread = std::thread(Poll, std::ref(rack), std::ref(poller), ports, com,
                                    std::cref(o), [&wake] { wake.notify(); });
    };
    auto startAll = [&] {
        const std::vector<std::string> ports = ListComPortPaths();
        for (std::size_t i = 0; i < ports.size() && i < static_cast<std::size_t>(kMaxPorts); ++i)
            start(ports[i], ports);
    };
    // Threads that ended: a port that was held by another program, or not yet open to us, is
    // looked at again later; one that appeared again while its thread was ending is taken now.
    auto reap = [&] {
        std::vector<std::string> again;
        for (auto it = pollers.begin(); it != pollers.end();) {
            Poller &p = *it->second;
            if (!p.done) {
                ++it;
                continue;
            }
            p.thread.join();
            if (!p.wasBoard && WorthAnotherLook(p.attempt.problem)) {
                rack.held(p.attempt, p.com, o.sysfsClassTty);
                devices.lookAgainLater(p.path);
            } else if (!p.wasBoard) {
                rack.notHeld(p.path); // gone, or no board after all
            }
            if (appearedWhileHeld.erase(p.path))
                again.push_back(p.path);
            it = pollers.erase(it);
        }
        if (!again.empty()) {
            const std::vector<std::string> ports = ListComPortPaths();
            for (const std::string &path : again)
                start(path, ports);
        }
    };

    startAll();
    bool timedOut = false;
    bool readerGone = false;
    int stopSignal = 0;
#ifndef _WIN32
    // A pipe whose reader went away ("| head -1") is seen at once, not at the next line, which
    // may be an interval away: the monitor ends as it would at a failed write.
    struct stat output {
    };
    const bool toPipe = out.rdbuf() == std::cout.rdbuf() && fstat(STDOUT_FILENO, &output) == 0 &&
                        S_ISFIFO(output.st_mode);
#endif
    while (!rack.quitting()) {
        reap();
        const auto now = Clock::now();
        if (deadline && now >= *deadline) {
            timedOut = true;
            break;
        }
#ifndef _WIN32
        int timeoutMs = -1;
        if (deadline)
            timeoutMs = static_cast<int>(std::min<long long>(
                std::chrono::ceil<milliseconds>(*deadline - now).count(), 1 << 30));
        pollfd fds[5] = {{StopSignalHandle(), POLLIN, 0},
                         {devices.fd(), POLLIN, 0},
                         {wake.fd(), POLLIN, 0},
                         {rack.quitHandle(), POLLIN, 0},
                         {toPipe ? STDOUT_FILENO : -1, 0, 0}};
        if (poll(fds, 5, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents || StopSignal() != 0) {
            stopSignal = StopSignal();
            break;
        }
        if (fds[4].revents) {
            readerGone = true;
            break;
        }
        if (fds[2].revents)
            wake.drain();
        if (fds[1].revents) {
            const std::vector<std::string> appeared = devices.takeSettled();
            if (!appeared.empty()) {
                const std::vector<std::string> ports = ListComPortPaths();
                for (const std::string &path : appeared)
                    start(path, ports);
            }
        }
#else
        // The same wait on Windows' handles: Ctrl-C (and the other console events), a port
        // plugged in and settled, a board's thread that ended, the --timeout.
        auto until = devices.due();
        if (deadline && (!until || *deadline < *until))
            until = deadline;
        DWORD timeoutMs = INFINITE;
        if (until)
            timeoutMs = static_cast<DWORD>(std::clamp<long long>(
                std::chrono::ceil<milliseconds>(*until - Clock::now()).count(), 0, INFINITE - 1));
        HANDLE handles[4];
        DWORD n = 0;
        for (HANDLE h :
             {static_cast<HANDLE>(StopEventHandle()), reinterpret_cast<HANDLE>(devices.event()),
              wake.handle(), rack.quitHandle()})
            if (h)
                handles[n++] = h;
        WaitForMultipleObjects(n, handles, FALSE, timeoutMs);
        if (StopSignal() != 0) {
            stopSignal = StopSignal();
            break;
        }
        devices.takeRemoved(); // a board's own thread sees its port go
        if (const std::vector<std::string> appeared = devices.takeSettled(); !appeared.empty()) {
            const std::vector<std::string> ports = ListComPortPaths();
            for (const std::string &path : appeared)
                start(path, ports);
        }
#endif
    }
#ifndef _WIN32
    if (stopSignal == SIGPIPE)
        readerGone = true;
#endif
    (void)stopSignal;
    rack.quit();
    for (auto &[path, p] : pollers)
        p->thread.join();

    const int summaryStatus = timedOut ? int(kExitTimedOut) : int(kExitAllGood);
    if (!rack.end(rack.summary(summaryStatus), readerGone) || readerGone)
        return Fail(err, kExitOutputError,
                    readerGone ? "cannot write the output: its reader went away"
                               : "cannot write the output");
    int status = kExitAllGood;
    if (timedOut)
        status =
            Fail(err, kExitTimedOut,
                 "the --timeout of " + SecondsInWords(o.timeoutMs) + " ran out while watching");
    if (const std::string error = rack.logError(); !error.empty())
        status = std::max(status, Fail(err, kExitOutputError, error));
    return status;
}
