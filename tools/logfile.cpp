#include "logfile.h"

#include "logfile_os.h"
#include "textreport.h"

#include <string_view>

namespace
{

// How long append() waits for another program's append; ours take milliseconds.
constexpr std::chrono::milliseconds kLockWait{5000};

// The first line of `text` without its line end ("\n" or "\r\n").
std::string FirstLine(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// What closes a last line left open (cut short by a full disk or a kill, or by hand while we
// run), or "" when the file ends a line: rows appended to an open line would be glued onto it
// and both lost to a CSV reader. A line cut between its CR and LF needs only the LF, or a blank
// row would follow it.
std::string LineEndAfter(const std::string &last, const std::string &header)
{
    if (last == "\n")
        return {};
    const bool crlf = header.size() >= 2 && header.compare(header.size() - 2, 2, "\r\n") == 0;
    return crlf && last != "\r" ? "\r\n" : "\n";
}

// A first line quoted safely and not too long, for a reason given in one line.
std::string Quoted(const std::string &line)
{
    constexpr std::size_t kShown = 60;
    const std::string shown = PrintableBytes(line.substr(0, kShown));
    return "'" + shown + (line.size() > kShown ? "..." : "") + "'";
}

} // namespace

LogFile::LogFile(std::string what) : m_what(std::move(what)) {}
LogFile::~LogFile() = default;
LogFile::LogFile(LogFile &&) noexcept = default;
LogFile &LogFile::operator=(LogFile &&) noexcept = default;

bool LogFile::isOpen() const
{
    return m_file != nullptr;
}

std::string LogFile::open(const std::string &path, const std::string &header,
                          const std::vector<OlderHeader> &older)
{
    m_file.reset();
    m_error.clear();
    m_path = path;
    m_header = header;
    const std::string shown = "the " + m_what + " " + PrintableBytes(path);
    std::string why;
    bool notRegular = false;
    std::unique_ptr<File> file = File::Open(path, why, notRegular);
    if (!file)
        return notRegular ? shown + " is not a regular file (" + why + ")"
                          : "cannot open " + shown + ": " + why;
    // Under the lock, so that two programs starting on one new file write one header.
    switch (file->lock(why, kLockWait)) {
    case File::Lock::Taken:
        break;
    case File::Lock::Busy:
        return "cannot open " + shown + ": another program holds its lock";
    case File::Lock::Failed:
        return "cannot open " + shown + ": " + why;
    }
    std::string refusal;
    const long long size = file->size(why);
    if (size < 0) {
        refusal = "cannot open " + shown + ": " + why;
    } else if (size == 0) {
        if (!file->writeAtEnd(header, why)) {
            file->truncate(0);
            refusal = "cannot write " + shown + ": " + why;
        }
    } else {
        const std::string wanted = FirstLine(header);
        const std::string first = FirstLine(file->readAt(0, wanted.size() + 2));
        if (first != wanted) {
            const std::string head = FirstLine(file->readAt(0, 200));
            refusal = shown + " has another header, " + Quoted(head);
            refusal += ", not " + Quoted(wanted);
            for (const OlderHeader &o : older)
                if (head == FirstLine(o.line))
                    refusal = shown + " has the header of an older version, " + o.why;
            // Invisible in the quotes above: both headers would read alike.
            if (constexpr std::string_view kMark = "\xEF\xBB\xBF";
                head.size() > kMark.size() && head.compare(0, kMark.size(), kMark) == 0 &&
                FirstLine(head.substr(kMark.size())) == wanted)
                refusal = shown + " has its header behind a byte order mark (as a spreadsheet "
                                  "saves it), which this program does not write";
            refusal += "; give another file";
        } else if (const std::string end = LineEndAfter(file->readAt(size - 1, 1), header);
                   !end.empty()) {
            if (!file->writeAtEnd(end, why)) {
                file->truncate(size);
                refusal = "cannot write " + shown + ": " + why;
            }
        }
    }
    file->unlock();
    if (refusal.empty())
        m_file = std::move(file);
    return refusal;
}

bool LogFile::append(const std::string &lines)
{
    if (appendWithin(lines, kLockWait) == Appended::Busy)
        m_error = "cannot write the " + m_what + " " + PrintableBytes(m_path) +
                  ": another program holds its lock";
    return m_error.empty();
}

LogFile::Appended LogFile::appendWithin(const std::string &lines,
                                        std::chrono::milliseconds lockWait)
{
    if (!m_file || !m_error.empty())
        return Appended::Failed;
    const std::string shown = "the " + m_what + " " + PrintableBytes(m_path);
    std::string why;
    switch (m_file->lock(why, lockWait)) {
    case File::Lock::Taken:
        break;
    case File::Lock::Busy:
        return Appended::Busy;
    case File::Lock::Failed:
        m_error = "cannot write " + shown + ": " + why;
        return Appended::Failed;
    }
    const long long before = m_file->size(why);
    // Emptied under us (logrotate's copytruncate): the rows keep a header above them.
    std::string data = lines;
    if (before == 0)
        data = m_header + lines;
    else if (before > 0)
        data = LineEndAfter(m_file->readAt(before - 1, 1), m_header) + lines;
    if (before < 0 || !m_file->writeAtEnd(data, why)) {
        // What got out of a row cut short is taken back: the log keeps whole rows only.
        if (before >= 0)
            m_file->truncate(before);
        m_error = "cannot write " + shown + ": " + why;
    }
    m_file->unlock();
    return m_error.empty() ? Appended::Written : Appended::Failed;
}
