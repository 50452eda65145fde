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

} // namespace

Rack::Rack(const Options &o, std::ostream &out, std::ostream &err, LogFile &log,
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
    if (m_log.isOpen())
        m_logQueue = std::make_unique<OutputQueue>(
            [this](std::string &rows, Clock::time_point until) {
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

Rack::~Rack()
{
    finishOutputs();
}

std::string Rack::found(const PortInfo &info, int com, const std::string &path)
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

void Rack::held(const PortAttempt &attempt, int com, const std::string &sysfsClassTty)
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

std::string Rack::summary(int status)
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

WallSnapshot Rack::wall(const std::string *only)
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

bool Rack::end(const std::string &summary, bool readerGone)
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

std::string Rack::logError() const
{
    return m_log.error();
}

bool Rack::waitUntil(Clock::time_point when)
{
    std::unique_lock lock(m_quitMutex);
    return !m_quitCondition.wait_until(lock, when, [&] { return m_quit; });
}

bool Rack::quitting()
{
    std::lock_guard lock(m_quitMutex);
    return m_quit;
}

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

void Rack::finishOutputs()
{
    m_out.finish(Clock::now());
    if (m_logQueue)
        m_logQueue->finish(Clock::now());
    m_err.finish(Clock::now());
}

void Rack::logNewRows(BoardState &b)
{
    if (const std::string rows = b.logRows.take(b.record, m_logQueue != nullptr); !rows.empty())
        if (!m_logQueue->push(rows) && m_metrics)
            m_metrics->outputDropped("log", LineCount(rows));
}

std::string Rack::boardEvent(const BoardState &b, const char *event)
{
    if (!m_options.json)
        return "board " + PrintableBytes(b.id) + " " + event + " on " + PortLabel(b.com, b.path);
    JsonObject j;
    j.text("kind", "board").text("event", event);
    j.text("time", IsoTime(std::chrono::system_clock::now())).text("board", b.id);
    ComOrNull(j, b.com).text("path", b.path);
    TextOrNull(j, "serial", b.serial);
    return j.str();
}

void Rack::say(const std::string &line)
{
    if (!m_out.push(line + "\n") && m_metrics)
        m_metrics->outputDropped("stdout", 1);
}

void Rack::sayError(const std::string &message)
{
    m_err.push(std::string(kProgram) + ": " + message + "\n");
}
