/*
 * Keeps a history of one board's channels and turns it into text. Finding, losing and polling the
 * board feed per-channel counters and a bounded queue of events; the queue takes only changes of
 * state, so a steady board adds nothing to it. The counters keep their totals when old events are
 * dropped. The tooltip text reads the counters and the CSV reads the queue, with colour and
 * position worked out from the channel number alone.
 */
#include "faultrecord.h"

// A limit of 0 becomes 1, because add removes the oldest event before appending, and popping an
// empty deque is undefined.
FaultRecord::FaultRecord(std::size_t maxEvents) : m_maxEvents(maxEvents == 0 ? 1 : maxEvents) {}

void FaultRecord::BoardFound(const std::string &board, RecordTime now)
{
    if (board != m_board || !m_since) {
        // Another board (or the first): its record starts here.
        Reset(now);
        m_board = board;
    } else if (!m_connected) {
        add({now, -1, RecordEvent::BoardBack});
    }
    m_connected = true;
}

void FaultRecord::BoardLost(RecordTime now)
{
    // A loss reported twice adds one row only.
    if (!m_connected)
        return;
    m_connected = false;
    add({now, -1, RecordEvent::BoardLost});
}

void FaultRecord::Reset(RecordTime now)
{
    // The board's identity and the connected flag stay, so polling goes on with the same board. A
    // channel still failing is logged as Failed again at the next valid detection, as its
    // failedNow is cleared here.
    m_channels = {};
    m_events.clear();
    m_dropped = 0;
    m_valid = 0;
    m_invalid = 0;
    m_since = now;
}

void FaultRecord::RecordValid(const LedFlags &flags, RecordTime now)
{
    if (!m_since)
        m_since = now;
    ++m_valid;
    for (int ch = 0; ch < kLedChannels; ++ch) {
        ChannelRecord &c = m_channels[ch];
        const bool failed = flags[ch] == 0;
        if (failed) {
            ++c.failures;
            if (!c.firstFailure)
                c.firstFailure = now;
            c.lastFailure = now;
        }
        // Every channel is taken as good before the first detection, so a channel failed from
        // the start shows as a change too.
        if (failed != c.failedNow)
            add({now, ch, failed ? RecordEvent::Failed : RecordEvent::Good});
        c.failedNow = failed;
    }
}

void FaultRecord::RecordInvalid()
{
    ++m_invalid;
}

int FaultRecord::channelsEverFailed() const
{
    int n = 0;
    for (const ChannelRecord &c : m_channels)
        n += c.failures > 0 ? 1 : 0;
    return n;
}

void FaultRecord::add(RecordEvent event)
{
    if (m_events.size() >= m_maxEvents) {
        m_events.pop_front();
        ++m_dropped;
    }
    m_events.push_back(event);
}

const char *ChannelColourName(int channel)
{
    static const char *const names[] = {"red", "green", "blue"};
    // Each half of 24 channels holds eight red, eight green and eight blue: channel 29 gives 29 %
    // 24 = 5 and 5 / 8 = 0, red.
    return names[(channel % 24) / 8];
}

int ChannelPosition(int channel)
{
    // The second half adds 8, so channel 29 is at 8 * 1 + 5 = 13; channels 5, 13 and 21 share
    // position 5.
    return 8 * (channel / 24) + channel % 8;
}

std::string ChannelRecordText(const FaultRecord &record, int channel)
{
    const ChannelRecord &c = record.channel(channel);
    const int total = record.validDetections();
    const std::string detections = total == 1 ? " detection" : " detections";
    if (c.failures == 0)
        return "no failure in " + std::to_string(total) + detections;
    // lastFailure is set here, since RecordValid writes it whenever it raises the failure count.
    return "failed in " + std::to_string(c.failures) + " of " + std::to_string(total) + detections +
           ", last at " + TimeOfDay(*c.lastFailure);
}

std::string FaultLogCsvHeader()
{
    return "time,board,channel,position,colour,state\r\n";
}

std::string FaultLogCsvHeaderWithoutBoard()
{
    return "time,channel,position,colour,state\r\n";
}

namespace
{

// A field as CSV has it (RFC 4180): quoted, its quotes doubled, where it holds a comma, a quote
// or a line end; a serial number or a path may.
std::string CsvField(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::string FaultLogCsvRow(const RecordEvent &event, const std::string &board)
{
    std::string row = IsoTime(event.when) + "," + CsvField(board) + ",";
    switch (event.kind) {
    case RecordEvent::Failed:
    case RecordEvent::Good:
        row += std::to_string(event.channel) + "," +
               std::to_string(ChannelPosition(event.channel)) + "," +
               ChannelColourName(event.channel) + "," +
               (event.kind == RecordEvent::Failed ? "failed" : "good");
        break;
    case RecordEvent::BoardLost:
        // The row already ends in the comma after the board, so three more leave channel, position
        // and colour empty and put the text under state.
        row += ",,,board lost";
        break;
    case RecordEvent::BoardBack:
        row += ",,,board found again";
        break;
    }
    // CSV's own line end (RFC 4180), which spreadsheets on every system read.
    return row + "\r\n";
}

std::string FaultLogCsv(const FaultRecord &record)
{
    std::string csv = FaultLogCsvHeader();
    for (const RecordEvent &e : record.events())
        csv += FaultLogCsvRow(e, record.board());
    return csv;
}
