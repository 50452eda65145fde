#include "monitor.h"

#include "cli.h"
#include "commands.h"
#include "detectionrun.h"
#include "faultrecord.h"
#include "jsonreport.h"
#include "logfile.h"
#include "metrics.h"
#include "portlist.h"
#include "recordreport.h"
#include "stopsignals.h"
#include "textreport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "devicewatch.h"

#include <fcntl.h>
#include <poll.h>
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
#ifdef _WIN32
// Without word of devices being plugged in, the ports are looked at again this often.
constexpr milliseconds kRescanEvery{2000};
#endif

struct BoardState {
    std::string id;
    std::string path;
    std::string serial;
    int com = 0;
    bool present = false;
    int found = 0;
    int lost = 0;
    int runs = 0;
    FaultRecord record{kMonitorRecordEvents};
    std::size_t logged = 0;
    // What the wall shows besides the record.
    std::chrono::system_clock::time_point since; // found or lost
    bool hasResult = false;
    LedFlags lastFlags = AllLedsOn();
    std::optional<std::chrono::system_clock::time_point> lastValid;
    std::string silentReason; // the latest request's failure, "" after a valid reply
    std::uint64_t version = 0;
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

// What the boards' threads share, all of it behind one lock: the output, the log, the metrics
// and each board's record. Everything else a board's thread has is its own. The log's own lock
// keeps other programs' rows apart, not this program's threads: the mutex does that.
class Rack
{
public:
    Rack(const Options &o, std::ostream &out, LogFile &log, MonitorMetrics *metrics)
        : m_options(o), m_out(out), m_log(log), m_metrics(metrics)
    {
#ifndef _WIN32
        if (pipe2(m_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            m_quitPipe[0] = m_quitPipe[1] = -1;
#endif
    }
    ~Rack()
    {
#ifndef _WIN32
        for (int fd : m_quitPipe)
            if (fd >= 0)
                close(fd);
#endif
    }
    Rack(const Rack &) = delete;
    Rack &operator=(const Rack &) = delete;

    void found(const std::string &id, int com, const std::string &path, const std::string &serial)
    {
        std::lock_guard lock(m_mutex);
        BoardState &b = m_boards[id];
        if (b.id.empty())
            m_order.push_back(id);
        b.id = id;
        b.com = com;
        b.path = path;
        b.serial = serial;
        b.present = true;
        ++b.found;
        b.since = std::chrono::system_clock::now();
        b.silentReason.clear();
        ++b.version;
        b.record.BoardFound(id, b.since);
        logNewRows(b);
        if (m_metrics)
            m_metrics->boardFound(id, path);
        say(boardEvent(b, "found"));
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

    void detection(const std::string &id, const Run &r)
    {
        std::lock_guard lock(m_mutex);
        BoardState &b = m_boards[id];
        const int run = ++b.runs;
        ++b.version;
        if (r.detection == Detection::Valid) {
            b.hasResult = true;
            b.lastFlags = r.flags;
            b.lastValid = r.time;
            b.silentReason.clear();
            b.record.RecordValid(r.flags, r.time);
            if (m_metrics)
                m_metrics->validDetection(id, r.flags, r.time);
        } else {
            b.silentReason = r.error;
            b.record.RecordInvalid();
            if (m_metrics)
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
            w.silentReason = b.silentReason;
            w.version = b.version;
            s.boards.push_back(std::move(w));
        }
        return s;
    }

    bool outputGood()
    {
        std::lock_guard lock(m_mutex);
        return m_out.good();
    }
    // The first failed write to the log in words; "" while none failed.
    std::string logError()
    {
        std::lock_guard lock(m_mutex);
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
#endif
    }
#ifndef _WIN32
    // Readable once the monitor is ending, for waiting on it with a port's hang-up.
    int quitHandle() const
    {
        return m_quitPipe[0];
    }
#endif

private:
    // The rows the board's record has gained since the last ones written, each out as it
    // happened: a run that is killed keeps its log. A row that cannot be written ends the run.
    void logNewRows(BoardState &b)
    {
        const auto &events = b.record.events();
        const std::size_t total = events.size() + b.record.droppedEvents();
        if (m_log.isOpen() && total > b.logged) {
            const std::size_t fresh = std::min(total - b.logged, events.size());
            std::string rows;
            for (std::size_t i = events.size() - fresh; i < events.size(); ++i)
                rows += FaultLogCsvRow(events[i], b.id);
            if (!m_log.append(rows))
                quit();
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

    void say(const std::string &line)
    {
        m_out << line << "\n";
        m_out.flush();
        // Results that can no longer be written are not worth asking the boards for.
        if (!m_out.good())
            quit();
    }

    const Options &m_options;
    std::ostream &m_out;
    LogFile &m_log;
    MonitorMetrics *m_metrics;
    std::mutex m_mutex;
    std::map<std::string, BoardState> m_boards;
    std::vector<std::string> m_order;

    std::mutex m_quitMutex;
    std::condition_variable m_quitCondition;
    bool m_quit = false;
#ifndef _WIN32
    int m_quitPipe[2] = {-1, -1};
#endif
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
    std::thread thread;
    std::atomic<bool> done{false};
    bool wasBoard = false;
    PortProblem problem = PortProblem::NoAnswer; // why a port that was no board was passed over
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
            p.problem = link.lastSearch().back().problem;
        p.done = true;
        ended();
        return;
    }
    p.wasBoard = true;
    const PortInfo info = DescribePort(p.path, o.sysfsClassTty);
    const std::string id = BoardIdentity(info);
    rack.found(id, com, p.path, info.serial);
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
        rack.detection(id, r);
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
    void notify()
    {
        {
            std::lock_guard lock(m_mutex);
            m_woken = true;
        }
        m_condition.notify_all();
    }
    // Waits until notified or `until`.
    void waitUntil(Clock::time_point until)
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait_until(lock, until, [&] { return m_woken; });
        m_woken = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_woken = false;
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
    DeviceWatch devices(WatchScopeFor(scope));
    if (int status = SayWhatCannotBeWatched(
            err,
            devices.isOpen() ? std::string()
                             : "the system refused to report devices: " + devices.error().message(),
            devices.unwatched(), devices.watchesNothing());
        status != kExitAllGood)
        return status;
#endif

    Rack rack(o, out, log, metrics.get());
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
#ifndef _WIN32
            if (!p.wasBoard && WorthAnotherLook(p.problem))
                devices.lookAgainLater(p.path);
#endif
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
    int stopSignal = 0;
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
        pollfd fds[3] = {
            {StopSignalHandle(), POLLIN, 0}, {devices.fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        if (poll(fds, 3, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents || StopSignal() != 0) {
            stopSignal = StopSignal();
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
        auto until = Clock::now() + kRescanEvery;
        if (deadline)
            until = std::min(until, *deadline);
        wake.waitUntil(until);
        reap();
        if (Clock::now() >= until)
            startAll();
#endif
        if (!rack.outputGood())
            break;
    }
    (void)stopSignal;
    rack.quit();
    for (auto &[path, p] : pollers)
        p->thread.join();

    int status = kExitAllGood;
    if (!rack.outputGood())
        return kExitOutputError;
    out << rack.summary(timedOut ? int(kExitTimedOut) : status);
    out.flush();
    if (timedOut)
        status =
            Fail(err, kExitTimedOut,
                 "the --timeout of " + SecondsInWords(o.timeoutMs) + " ran out while watching");
    if (const std::string error = rack.logError(); !error.empty())
        status = std::max(status, Fail(err, kExitOutputError, error));
    return status;
}
