#include "recordreport.h"

#include "jsonout.h"
#include "svgcanvas.h"

bool RunRecord::openLog(const std::string &path, std::string &error)
{
    m_log.open(path, std::ios::binary | std::ios::app);
    if (!m_log.is_open()) {
        error = "cannot write the fault log " + path;
        return false;
    }
    m_log.seekp(0, std::ios::end);
    if (m_log.tellp() == std::streampos(0))
        m_log << FaultLogCsvHeader();
    m_log.flush();
    return m_log.good();
}

void RunRecord::boardFound(const std::string &board, RecordTime when)
{
    m_record.BoardFound(board, when);
    logNewRows();
}

void RunRecord::boardLost(RecordTime when)
{
    m_record.BoardLost(when);
    logNewRows();
}

void RunRecord::add(const Run &run)
{
    switch (run.detection) {
    case Detection::Valid:
        m_record.RecordValid(run.flags, run.time);
        m_lastFlags = run.flags;
        m_hasResult = true;
        break;
    case Detection::NotValid:
        m_record.RecordInvalid();
        break;
    case Detection::BoardGone:
        m_record.BoardLost(run.time);
        break;
    }
    logNewRows();
}

void RunRecord::logNewRows()
{
    const std::size_t total = m_record.events().size() + m_record.droppedEvents();
    if (m_record.since() != m_loggedSince) {
        m_logged = 0; // the record started afresh (another board)
        m_loggedSince = m_record.since();
    }
    if (m_log.is_open()) {
        const std::size_t fresh = total - m_logged;
        const auto &events = m_record.events();
        for (std::size_t i = events.size() - std::min(fresh, events.size()); i < events.size(); ++i)
            m_log << FaultLogCsvRow(events[i]);
        // Each row is out as soon as it happened: a run that is killed keeps its log.
        m_log.flush();
    }
    m_logged = total;
}

namespace
{

std::string Counted(int n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string SummaryText(const FaultRecord &record)
{
    const int total = record.validDetections();
    std::string text = "summary: " + Counted(total, "valid detection", "valid detections");
    if (record.invalidReplies() > 0)
        text += ", " + Counted(record.invalidReplies(), "not valid", "not valid");
    const int failed = record.channelsEverFailed();
    text += failed == 0 ? "; no channel failed\n"
                        : "; " + Counted(failed, "channel", "channels") + " failed at least once\n";
    for (int ch = 0; ch < kLedChannels; ++ch) {
        const ChannelRecord &c = record.channel(ch);
        if (c.failures == 0)
            continue;
        text += "  channel " + std::to_string(ch) + " (position " +
                std::to_string(ChannelPosition(ch)) + " " + ChannelColourName(ch) +
                "): failed in " + std::to_string(c.failures) + " of " + std::to_string(total) +
                ", first at " + IsoTime(*c.firstFailure) + ", latest at " +
                IsoTime(*c.lastFailure) + "\n";
    }
    return text;
}

std::string SummaryJson(const FaultRecord &record)
{
    std::string channels = "[";
    for (int ch = 0; ch < kLedChannels; ++ch) {
        const ChannelRecord &c = record.channel(ch);
        if (c.failures == 0)
            continue;
        JsonObject j;
        j.number("channel", ch)
            .number("position", ChannelPosition(ch))
            .text("colour", ChannelColourName(ch))
            .number("failures", c.failures)
            .text("first", IsoTime(*c.firstFailure))
            .text("latest", IsoTime(*c.lastFailure));
        channels += (channels.size() > 1 ? "," : "") + j.str();
    }
    JsonObject j;
    j.text("kind", "summary");
    if (record.since())
        j.text("since", IsoTime(*record.since()));
    else
        j.null("since");
    j.number("detections", record.validDetections())
        .number("invalid", record.invalidReplies())
        .raw("failed", channels + "]");
    return j.str();
}

std::string RecordSvg(const RunRecord &run)
{
    const FaultRecord &record = run.record();
    BoardRecordCounts counts;
    counts.detections = record.validDetections();
    for (int ch = 0; ch < kLedChannels; ++ch)
        counts.failures[ch] = record.channel(ch).failures;
    // Named by its identity: the board on a device path, or the board by its serial number (or
    // USB port), which stays with it.
    std::string caption = "Kestrola board";
    const std::string &board = record.path();
    if (!board.empty())
        caption += (board.find_first_of("/\\") != std::string::npos ? " on " : " ") + board;
    caption += "\n" + std::to_string(counts.detections) + " detections";
    if (record.since())
        caption += " since " + IsoTime(*record.since()).substr(0, 19);
    return BoardSvg(run.hasResult(), run.lastFlags(), counts, caption);
}
