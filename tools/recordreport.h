#pragma once

// The board's record over a run of detections (detect --repeat, watch): kept as the window keeps
// it, written as a fault log while running, and summed up at the end as text, JSON and a picture.
#include "detectionrun.h"
#include "faultrecord.h"
#include "jsonout.h"
#include "logfile.h"

#include <iosfwd>
#include <optional>
#include <string>

// The fault-log rows a record gained since the last ones taken, each taken once, so that every
// row is out as soon as it happened: a run that is killed keeps its log. A run's record and each
// board of the rack keep one.
class FaultLogRows
{
public:
    // The new rows ("" when none, or when not `wanted`: they are passed over all the same).
    std::string take(const FaultRecord &record, bool wanted = true);

private:
    std::size_t m_taken = 0; // events already taken (the record's count, dropped ones too)
    std::optional<RecordTime> m_since; // the record they belong to
};

class RunRecord
{
public:
    // Opens the fault log (see OpenFaultLog). False, with the reason in `error`, when refused.
    bool openLog(const std::string &path, std::string &error);

    // A board found on `path`, and one detection on it. `board`: its identity; `serial`: its USB
    // serial number, "" without one.
    void boardFound(const std::string &board, const std::string &path, const std::string &serial,
                    RecordTime when);
    void boardLost(RecordTime when);
    void add(const Run &run);
    // False once a write to the log failed; logError() says why.
    bool logGood() const { return m_log.error().empty(); }
    const std::string &logError() const { return m_log.error(); }

    const FaultRecord &record() const { return m_record; }
    // The record's board as last seen: its path and serial number, whether it is present, and
    // how often it was found and lost (0 found: no board yet).
    const std::string &path() const { return m_path; }
    const std::string &serial() const { return m_serial; }
    bool present() const { return m_present; }
    int found() const { return m_found; }
    int lost() const { return m_lost; }
    // The last valid result (the picture's drawing); none before the first.
    bool hasResult() const { return m_hasResult; }
    const LedFlags &lastFlags() const { return m_lastFlags; }

private:
    void logNewRows();

    void lost(RecordTime when);

    FaultRecord m_record;
    std::string m_path;
    std::string m_serial;
    bool m_present = false;
    int m_found = 0;
    int m_lost = 0;
    LogFile m_log{"fault log"};
    FaultLogRows m_logRows;
    bool m_hasResult = false;
    LedFlags m_lastFlags = AllLedsOn();
};

// Opens `log` at `path` for fault log rows: the header `time,board,channel,position,colour,state`
// in a new file; a file with another header, the older one without the board column among them,
// is refused. Returns "" when open, else the reason.
std::string OpenFaultLog(LogFile &log, const std::string &path);

// Whether the picture can be written at `path` at the end: "" when it can, else why not (its
// folder missing, not a folder or not writable; the path not a regular file).
std::string PicturePlaceProblem(const std::string &path);

// Writes the picture to `path`, whole or not at all: "" when written, else why not.
std::string WritePicture(const std::string &path, const std::string &svg);

// The board's picture as SVG.
std::string RecordSvg(const RunRecord &run);
// The same from a record and the last result; `held` marks held failures as the window does.
std::string RecordSvg(const FaultRecord &record, bool hasResult, const LedFlags &lastFlags,
                      const LedFlags *held = nullptr);
