#pragma once

// The board's record since it was found (or since the user reset it): for each of the 48
// channels how often it failed, when first and last, and every change between good and failed.
// Intermittent faults show in one detection of many; the record keeps them after the diagram has
// moved on. Kept once for both front-ends and the command-line tool.
#include "boardprotocol.h"
#include "timetext.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

using RecordClock = std::chrono::system_clock;
using RecordTime = RecordClock::time_point;

struct ChannelRecord {
    int failures = 0; // valid detections in which the channel was reported failed
    std::optional<RecordTime> firstFailure;
    std::optional<RecordTime> lastFailure;
    bool failedNow = false; // in the latest valid detection
};

// One row of the fault log: a channel changing state, or the board lost and found again (the
// record's gaps, channel -1).
struct RecordEvent {
    enum Kind { Failed, Good, BoardLost, BoardBack };
    RecordTime when;
    int channel = -1;
    Kind kind = Failed;
};

class FaultRecord
{
public:
    // A day of 500 ms polling with a channel flickering often still fits; beyond it the oldest
    // rows go, and are counted.
    static constexpr std::size_t kDefaultMaxEvents = 20000;

    explicit FaultRecord(std::size_t maxEvents = kDefaultMaxEvents);

    // A board found; `board` is its identity (portlist.h's BoardIdentity: its serial number, else
    // its USB port, else its device path). The same board keeps the record, under whatever name
    // its port has now (a gap is marked where it was lost); another board starts a new one.
    void BoardFound(const std::string &board, RecordTime now);
    // The board lost (unplugged, or a new search let it go).
    void BoardLost(RecordTime now);
    void Reset(RecordTime now);

    void RecordValid(const LedFlags &flags, RecordTime now);
    void RecordInvalid();

    int validDetections() const { return m_valid; }
    int invalidReplies() const { return m_invalid; }
    const ChannelRecord &channel(int index) const { return m_channels[index]; }
    // Failed at least once since the record began.
    bool everFailed(int index) const { return m_channels[index].failures > 0; }
    int channelsEverFailed() const;
    const std::deque<RecordEvent> &events() const { return m_events; }
    std::size_t droppedEvents() const { return m_dropped; }
    // The board's identity, as BoardFound was given it; the fault log names the board so.
    const std::string &board() const { return m_board; }
    std::optional<RecordTime> since() const { return m_since; }

private:
    void add(RecordEvent event);

    std::size_t m_maxEvents;
    std::array<ChannelRecord, kLedChannels> m_channels{};
    std::deque<RecordEvent> m_events;
    std::size_t m_dropped = 0;
    int m_valid = 0;
    int m_invalid = 0;
    std::string m_board;
    bool m_connected = false;
    std::optional<RecordTime> m_since;
};

// "red", "green" or "blue" and the position (0..15) of a channel (0..47).
const char *ChannelColourName(int channel);
int ChannelPosition(int channel);

// A channel's record in words for its tooltip: "failed in 3 of 120 detections, last at
// 10:42:07.512", or "no failure in 120 detections".
std::string ChannelRecordText(const FaultRecord &record, int channel);

// The fault log as CSV: a header, then one row per change, oldest first, each naming the
// record's board.
std::string FaultLogCsv(const FaultRecord &record);
// Its header and one row (each with its line end), for logs written as they happen.
std::string FaultLogCsvHeader();
std::string FaultLogCsvRow(const RecordEvent &event, const std::string &board);
// The header of the logs written before rows named their board.
std::string FaultLogCsvHeaderWithoutBoard();
