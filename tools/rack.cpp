/*
 * Gathers what the boards' threads report into one record per board and passes it on as text, log
 * rows and metrics. found returns the identity that lost and detection need; all three change the
 * state and queue its output under m_mutex, so the outputs keep the order of events. summary, wall
 * and snapshot read that same state. A failure of stdout or the log calls quit, which ends the
 * waits in waitUntil, and end finishes the outputs.
 */
#include "rack.h"

#include "jsonreport.h"
#include "outputsink.h"
#include "reasoncodes.h"
#include "recordreport.h"
#include "textreport.h"

#include <algorithm>

namespace
{

using std::chrono::milliseconds;

// How long the end gives a slow reader to take what waits.
constexpr milliseconds kEndGrace{250};

} // namespace

// m_out reports its troubles through m_err, which is built before it; m_err has no callbacks of
// its own. The callbacks must not take m_mutex: the stall one runs inside push, and say pushes
// with m_mutex held.
Rack::Rack(const Options &o, std::ostream &out, std::ostream &err, LogFile &log,
           MonitorMetrics *metrics)
    : m_options(o), m_log(log), m_metrics(metrics), m_err(SinkFor(err), o.outputQueueBytes),
      m_out(
          SinkFor(out), o.outputQueueBytes,
          [this](std::size_t n) { sayError(OutputDroppedWords(n, RackOutput::Stdout, true)); },
          [this] { quit(); }, [this] { sayError(OutputStalledWords(RackOutput::Stdout)); })
{
    if (m_log.isOpen())
        m_logQueue = std::make_unique<OutputQueue>(
            [this](std::string &rows, Clock::time_point until) {
                // Rounding up keeps a remainder of 0.4 ms from becoming a wait of 0, and a
                // deadline already past becomes 0 instead of a negative wait.
                const auto wait = std::max(milliseconds(0),
                                           std::chrono::ceil<milliseconds>(until - Clock::now()));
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
            [this](std::size_t n) { sayError(OutputDroppedWords(n, RackOutput::Log, true)); },
            [this] { quit(); }, [this] { sayError(OutputStalledWords(RackOutput::Log)); });
}

Rack::~Rack()
{
    finishOutputs();
}

std::string Rack::found(const PortInfo &info, int com, const std::string &path)
{
    std::lock_guard lock(m_mutex);
    const std::string plain = BoardIdentity(info);
    // If "A1" is present on one port and a second "A1" appears at USB port 1-2, the second becomes
    // "A1@1-2", or "A1@1-2#2" if a board on another path holds that name.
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
            sayError(TwoBoardsWords(info, plain, m_boards[plain].path, path, id));
    }
    BoardState &b = m_boards[id];
    // An empty id means operator[] has just made the record; a board found again keeps its place
    // in the order.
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

// The id must come from found, or operator[] would make a nameless record that m_order does not
// list. The record stays, so its counts go on when the board returns.
void Rack::lost(const std::string &id)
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

void Rack::held(const PortAttempt &attempt, int com)
{
    std::lock_guard lock(m_mutex);
    // Only the first attempt for a path is kept and said; later ones are ignored, even with
    // another reason, until notHeld or found erases the entry.
    if (!m_held.emplace(attempt.path, attempt).second)
        return;
    const PortInfo info = DescribePort(attempt.path);
    sayError(PortHeldWords(com, attempt));
    if (m_options.json)
        say(BoardEventJson("busy", BoardIdentity(info), com, attempt.path, info.serial, &attempt));
}

void Rack::notHeld(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_held.erase(path);
}

void Rack::detection(const std::string &id, const Run &r, bool asked)
{
    std::lock_guard lock(m_mutex);
    BoardState &b = m_boards[id];
    const int run = ++b.runs;
    ++b.version;
    b.lastDetection = r.time;
    b.silentWhy = r.detection == Detection::Valid ? std::string() : r.error;
    // An invalid run leaves lastFlags and lastValid alone, so they still hold the last good result
    // while silentWhy tells why this one did not count.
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
    // With --quiet nobody reads the line: it is not made, and no writer is woken for it.
    if (m_options.quiet)
        return;
    if (m_options.json)
        say(RunJson(r, run));
    else
        say(RackDetectionLine(id, r));
}

std::string Rack::summary(int status)
{
    std::lock_guard lock(m_mutex);
    std::vector<SummaryBoard> boards;
    for (const std::string &id : m_order) {
        const BoardState &b = m_boards[id];
        // The entry points into m_boards, so the text must be made before the lock goes.
        boards.push_back({id, b.path, b.serial, b.present, b.found, b.lost, &b.record});
    }
    return m_options.json ? SummaryJson(boards, status) + "\n" : SummaryText(boards, true);
}

WallSnapshot Rack::wall(const std::string *only)
{
    WallSnapshot s;
    s.intervalMs = m_options.intervalMs;
    s.taken = std::chrono::system_clock::now();
    std::lock_guard lock(m_mutex);
    // Boards come sorted by identity here, not in the order of m_order; an unknown `only` gives an
    // empty list.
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

bool Rack::end(const std::string &summary, bool readerGone)
{
    if (!readerGone)
        m_out.push(summary);
    // The outputs share one deadline, so three graces of 250 ms do not add up to 750. With the
    // reader gone it is already due, yet each queue still offers its sink what waits.
    const auto until = Clock::now() + (readerGone ? milliseconds(0) : kEndGrace);
    if (const std::size_t n = m_out.finish(until); n > 0 && !readerGone)
        sayError(OutputDroppedWords(n, RackOutput::Stdout, false));
    if (m_logQueue)
        if (const std::size_t n = m_logQueue->finish(until); n > 0)
            sayError(OutputDroppedWords(n, RackOutput::Log, false));
    // Finished last, because finishing the other two may still add messages to it.
    m_err.finish(until);
    return !m_out.failed();
}

std::string Rack::logError() const
{
    return m_log.error();
}

bool Rack::logFailed() const
{
    return m_logQueue && m_logQueue->failed();
}

bool Rack::waitUntil(Clock::time_point when)
{
    std::unique_lock lock(m_quitMutex);
    // The predicate is checked before any waiting, so after quit this returns false at once.
    return !m_quitCondition.wait_until(lock, when, [&] { return m_quit; });
}

bool Rack::quitting()
{
    std::lock_guard lock(m_quitMutex);
    return m_quit;
}

// Called on the writer thread of an output that failed. It takes only m_quitMutex, so it need not
// wait for a thread that holds m_mutex. The condition wakes waitUntil, the handle those who wait
// on quitHandle.
void Rack::quit()
{
    {
        std::lock_guard lock(m_quitMutex);
        m_quit = true;
    }
    m_quitCondition.notify_all();
    m_quitWake.notify();
}

std::intptr_t Rack::quitHandle() const
{
    return m_quitWake.handle();
}

std::vector<BoardState> Rack::snapshot()
{
    std::lock_guard lock(m_mutex);
    std::vector<BoardState> boards;
    for (const std::string &id : m_order)
        boards.push_back(m_boards[id]);
    return boards;
}

std::vector<PortAttempt> Rack::heldPorts()
{
    std::lock_guard lock(m_mutex);
    std::vector<PortAttempt> ports;
    for (const auto &[path, attempt] : m_held)
        ports.push_back(attempt);
    return ports;
}

// After end this changes nothing, since a queue keeps its first deadline. Otherwise stderr again
// goes last, as the other queues' callbacks push to it.
void Rack::finishOutputs()
{
    m_out.finish(Clock::now());
    if (m_logQueue)
        m_logQueue->finish(Clock::now());
    m_err.finish(Clock::now());
}

void Rack::logNewRows(BoardState &b)
{
    // take is told whether there is a log queue; the push below relies on it giving no rows when
    // there is none.
    if (const std::string rows = b.logRows.take(b.record, m_logQueue != nullptr); !rows.empty())
        if (!m_logQueue->push(rows) && m_metrics)
            m_metrics->outputDropped("log", LineCount(rows));
}

std::string Rack::boardEvent(const BoardState &b, const char *event)
{
    if (!m_options.json)
        return BoardEventLine(b.id, event, b.com, b.path);
    return BoardEventJson(event, b.id, b.com, b.path, b.serial);
}

void Rack::say(const std::string &line)
{
    if (m_options.quiet)
        return;
    if (!m_out.push(line + "\n") && m_metrics)
        m_metrics->outputDropped("stdout", 1);
}

void Rack::sayError(const std::string &message)
{
    m_err.push(std::string(kProgram) + ": " + message + "\n");
}
