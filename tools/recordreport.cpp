#include "recordreport.h"

#include "jsonout.h"
#include "logfile_os.h"
#include "svgcanvas.h"
#include "textreport.h"
#include "widetext.h"

#include <filesystem>
#ifndef _WIN32
#include <unistd.h>
#endif

std::string OpenFaultLog(LogFile &log, const std::string &path)
{
    return log.open(path, FaultLogCsvHeader(),
                    {{FaultLogCsvHeaderWithoutBoard(), "without the board column"}});
}

std::string PicturePlaceProblem(const std::string &path)
{
    namespace fs = std::filesystem;
    const std::string shown = "the picture " + PrintableBytes(path);
    std::error_code ec;
    fs::path file = PathFromUtf8(path);
    const fs::file_status st = fs::status(file, ec);
    // A link to a file yet to be made: the file goes where the link points.
    for (int hops = 0; !fs::exists(st) && hops < 40 && fs::is_symlink(fs::symlink_status(file, ec));
         ++hops) {
        const fs::path target = fs::read_symlink(file, ec);
        if (ec)
            break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    if (fs::exists(st)) {
        if (!fs::is_regular_file(st))
            return shown + " is not a regular file";
#ifndef _WIN32
        if (::access(path.c_str(), W_OK) != 0)
            return "cannot write " + shown + ": it may not be written";
#endif
        return {};
    }
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const fs::file_status fst = fs::status(folder, ec);
    if (!fs::exists(fst))
        return "cannot write " + shown + ": its folder " + PrintableBytes(Utf8FromPath(folder)) +
               " does not exist";
    if (!fs::is_directory(fst))
        return "cannot write " + shown + ": " + PrintableBytes(Utf8FromPath(folder)) +
               " is not a folder";
#ifndef _WIN32
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot write " + shown + ": its folder " + PrintableBytes(Utf8FromPath(folder)) +
               " may not be written";
#endif
    return {};
}

std::string WritePicture(const std::string &path, const std::string &svg)
{
    const std::string shown = "the picture " + PrintableBytes(path);
    std::string why;
    bool notRegular = false;
    // Opened as the log is: never blocking on a FIFO that took the file's place meanwhile.
    std::unique_ptr<LogFile::File> file = LogFile::File::Open(path, why, notRegular);
    if (!file)
        return notRegular ? shown + " is not a regular file (" + why + ")"
                          : "cannot write " + shown + ": " + why;
    file->truncate(0);
    if (file->writeAtEnd(svg, why))
        return {};
    // Half a picture is no picture: nothing is left that a viewer would fail on.
    file->truncate(0);
    file.reset(); // closed first: Windows removes no open file
    std::error_code ec;
    const std::filesystem::path written = PathFromUtf8(path);
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(written, ec)))
        std::filesystem::remove(written, ec);
    return "cannot write " + shown + ": " + why;
}

bool RunRecord::openLog(const std::string &path, std::string &error)
{
    error = OpenFaultLog(m_log, path);
    return error.empty();
}

void RunRecord::boardFound(const std::string &board, const std::string &path,
                           const std::string &serial, RecordTime when)
{
    // Another board starts a record of its own, and its own counts.
    if (board != m_record.board() || m_found == 0)
        m_found = m_lost = 0;
    m_record.BoardFound(board, when);
    m_path = path;
    m_serial = serial;
    m_present = true;
    ++m_found;
    logNewRows();
}

void RunRecord::boardLost(RecordTime when)
{
    lost(when);
    logNewRows();
}

void RunRecord::lost(RecordTime when)
{
    // A board that went away during a detection is lost once, not again at the hang-up.
    if (m_present)
        ++m_lost;
    m_present = false;
    m_record.BoardLost(when);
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
        lost(run.time);
        break;
    }
    logNewRows();
}

std::string FaultLogRows::take(const FaultRecord &record, bool wanted)
{
    const std::size_t total = record.events().size() + record.droppedEvents();
    if (record.since() != m_since) {
        m_taken = 0; // the record started afresh (another board)
        m_since = record.since();
    }
    std::string rows;
    if (wanted && total > m_taken) {
        const auto &events = record.events();
        const std::size_t fresh = std::min(total - m_taken, events.size());
        for (std::size_t i = events.size() - fresh; i < events.size(); ++i)
            rows += FaultLogCsvRow(events[i], record.board());
    }
    m_taken = total;
    return rows;
}

void RunRecord::logNewRows()
{
    // A failed write is kept in logError() for the caller to end the run.
    if (const std::string rows = m_logRows.take(m_record, m_log.isOpen()); !rows.empty())
        m_log.append(rows);
}

std::string RecordSvg(const RunRecord &run)
{
    return RecordSvg(run.record(), run.hasResult(), run.lastFlags());
}

std::string RecordSvg(const FaultRecord &record, bool hasResult, const LedFlags &lastFlags,
                      const LedFlags *held)
{
    BoardRecordCounts counts;
    counts.detections = record.validDetections();
    for (int ch = 0; ch < kLedChannels; ++ch)
        counts.failures[ch] = record.channel(ch).failures;
    // Named by its identity: the board on a device path, or the board by its serial number (or
    // USB port), which stays with it.
    std::string caption = "Kestrola board";
    const std::string &board = record.board();
    if (!board.empty()) {
        // The caption's own line break is "\n": one in the name is shown, not taken for it.
        std::string shown;
        for (char c : board)
            shown += c == '\n' ? std::string("\\x0a") : std::string(1, c);
        caption += (board.find_first_of("/\\") != std::string::npos ? " on " : " ") + shown;
    }
    caption += "\n" + Counted(counts.detections, "detection", "detections");
    if (record.since())
        caption += " since " + IsoTime(*record.since()).substr(0, 19);
    return BoardSvg(hasResult, lastFlags, counts, caption, held);
}
