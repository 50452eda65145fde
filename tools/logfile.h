#pragma once

// A log file that keeps its word, for logs appended to while a program runs (the fault log of
// detect, watch and monitor): each append is written whole or not at all, and the first that
// fails is kept with its reason. Several programs may append to one file: the header goes in
// once, and rows never interleave within an append.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A header an older version wrote, and what tells it apart, in words ("it has no board column").
struct OlderHeader {
    std::string line;
    std::string why;
};

class LogFile
{
public:
    // `what` names the log in reasons ("fault log").
    explicit LogFile(std::string what = "log");
    ~LogFile();
    LogFile(LogFile &&) noexcept;
    LogFile &operator=(LogFile &&) noexcept;

    // Opens `path` for appending under `header` (one line with its line end). A new or empty file
    // gets the header; an existing one must begin with it, and its last line, if it lacks its
    // line end, is completed first. Refused: anything but a regular file (a FIFO would block,
    // a device is no log), a file that cannot be opened, one with another header. Returns ""
    // when open, else the reason in words, naming the file.
    std::string open(const std::string &path, const std::string &header,
                     const std::vector<OlderHeader> &older = {});

    // Appends whole lines at the end of the file, waiting a few seconds for another program's
    // lock. False when they could not all be written: the part written is taken back, nothing
    // more is written, and error() says why. A file emptied meanwhile (a log rotation's
    // copytruncate) gets its header again first.
    bool append(const std::string &lines);
    // The same, waiting no longer than `lockWait` for the lock: Busy, with nothing written and
    // nothing kept against the file, while another program holds it.
    enum class Appended { Written, Busy, Failed };
    Appended appendWithin(const std::string &lines, std::chrono::milliseconds lockWait);

    bool isOpen() const;
    // The first failed write in words, naming the file; "" while none failed.
    const std::string &error() const { return m_error; }
    const std::string &path() const { return m_path; }

    // The system's part, one file per system (logfile_posix.cpp, logfile_win.cpp).
    class File;

private:
    std::unique_ptr<File> m_file;
    std::string m_what;
    std::string m_path;
    std::string m_header;
    std::string m_error;
};
