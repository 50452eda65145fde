#pragma once

// The rack: what monitor knows of every board (each one's state and record, the ports held by
// other programs) and its outputs (stdout, stderr, the fault log, the metrics), shared by the
// boards' threads behind one lock.
#include "boardwall.h"
#include "detectionrun.h"
#include "faultrecord.h"
#include "logfile.h"
#include "metrics.h"
#include "options.h"
#include "outputqueue.h"
#include "portlist.h"
#include "recordreport.h"
#include "wakeup.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The record of a board only feeds the summary and the log here, and the log takes each
// detection's rows as they happen: the change list need hold no more than a few detections'
// worth, however many days the monitor runs.
inline constexpr std::size_t kMonitorRecordEvents = 4 * (kLedChannels + 1);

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
    FaultLogRows logRows;
    // What the wall shows besides the record.
    std::chrono::system_clock::time_point since; // found or lost
    bool hasResult = false;
    std::optional<std::chrono::system_clock::time_point> lastValid;
    std::uint64_t version = 0; // grows with every change
};

// What the boards' threads share, all of it behind one lock: each board's state and record, and
// the metrics. The outputs (stdout, stderr, the log) are queues with writers of their own, so
// that an output that is not read, or a log another program has locked, stops no board. The
// log's own lock keeps other programs' rows apart; the queue keeps this program's in order.
class Rack
{
public:
    using Clock = std::chrono::steady_clock;

    Rack(const Options &o, std::ostream &out, std::ostream &err, LogFile &log,
         MonitorMetrics *metrics);
    ~Rack();
    Rack(const Rack &) = delete;
    Rack &operator=(const Rack &) = delete;

    // A board found on `path`; returns the identity the rack knows it by. Two boards present at
    // once that report one identity (a serial number flashed into a batch) are two boards: the
    // one found while the other is present is told apart by its USB port, for as long as the
    // monitor runs, and the first keeps the plain identity, so its record goes on undisturbed.
    std::string found(const PortInfo &info, int com, const std::string &path);

    void lost(const std::string &id);

    // A port that could not be used (another program holds it, it may not be opened yet, its
    // answer came late): said once, while it is looked at again.
    void held(const PortAttempt &attempt, int com);

    void notHeld(const std::string &path);

    // `asked`: whether the turn sent a request; one that only waited for an earlier request's
    // reply is no request of its own for the metrics.
    void detection(const std::string &id, const Run &r, bool asked);

    // The summary, each board in the order it was first found.
    std::string summary(int status);

    // Every board seen since the start (or only `only`), by identity, for the wall.
    WallSnapshot wall(const std::string *only);

    // The end: the summary out after everything else, then every output given a short while
    // to take what waits. What it did not take is said. False when stdout failed.
    bool end(const std::string &summary, bool readerGone);

    // The first failed write to the log in words; "" while none failed. After end().
    std::string logError() const;
    // Whether a row could not be written: safe to ask while the log's writer runs.
    bool logFailed() const;

    // Waits until `when`; false once the monitor is ending.
    bool waitUntil(Clock::time_point when);
    bool quitting();
    void quit();
    // Set once the monitor is ending, for waiting on it with a port's hang-up and other handles.
    std::intptr_t quitHandle() const;

    // A copy of every board's state as it is now, and of the ports that cannot be used (each with
    // its reason), for a reader that is not a board's thread.
    std::vector<BoardState> snapshot();
    std::vector<PortAttempt> heldPorts();

private:
    void finishOutputs();

    // The rows the board's record has gained since the last ones written, each out as it
    // happened: a run that is killed keeps its log.
    void logNewRows(BoardState &b);

    std::string boardEvent(const BoardState &b, const char *event);

    // Under m_mutex (the metrics' lock).
    void say(const std::string &line);
    void sayError(const std::string &message);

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
    WakeUp m_quitWake{true};
    // Declared last: their threads end before what they use goes.
    OutputQueue m_err;
    OutputQueue m_out;
    std::unique_ptr<OutputQueue> m_logQueue;
};
