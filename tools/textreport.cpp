/*
 * Builds the English text of the command line tool: port lines, detection tables, summaries, and
 * the words for errors and notices. Fail and SayWhatCannotBeWatched write to a stream and return
 * an exit status; the other functions return strings and leave the output to their caller. Tables,
 * headings and summaries end in a newline, while single phrases do not, so they can be joined into
 * longer messages. Text from devices and users goes through PrintableBytes, and paths in port
 * labels through ShownPath, before it is joined in. No state is kept between calls.
 */
#include "textreport.h"

#include "boardlinktext.h"
#include "detectionrun.h"
#include "devicewatch.h"
#include "faultrecord.h"
#include "portlist.h"
#include "program.h"
#include "timetext.h"

#include "utf8.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace
{

// Paths on Windows are the ones the port list forms ("\\.\COM5"): shown as Windows spells them.
std::string ShownPath(const std::string &path)
{
#ifdef _WIN32
    return path;
#else
    // A path here may hold control characters or bytes that are not UTF-8, so it is escaped like
    // any other outside text.
    return PrintableBytes(path);
#endif
}

} // namespace

// Walks the bytes once, copying a whole UTF-8 character where one is recognised and otherwise
// judging the single byte: printable ASCII stays, the rest becomes an escape. The result holds no
// raw line break, so a name cannot split a line of output.
std::string PrintableBytes(const std::string &bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Only a first guess at the size: escapes make the result longer, up to four characters for
    // one byte, and the string then grows.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, because a plain char may be negative from 0x80 up, which would upset the range
        // tests and the indexes into `hex` below. In UTF-8 the C1 controls are 0xc2 followed by
        // 0x80 to 0x9f, hence the look at the next byte; 0xc2 0xa0 and above pass as text.
        const auto c = static_cast<unsigned char>(bytes[i]);
        // A name in any script shows as typed; a control character of the C1 range does not.
        if (const std::size_t n = Utf8CharacterLength(bytes, i);
            n > 0 && !(c == 0xc2 && static_cast<unsigned char>(bytes[i + 1]) < 0xa0)) {
            out.append(bytes, i, n);
            // The loop adds one more, so this lands on the byte after the character.
            i += n - 1;
            continue;
        }
        if (c == '\\') {
#ifdef _WIN32
            // Windows' folder separator, in every path a user types: shown as typed.
            out += '\\';
#else
            // Doubled so that a backslash in the name can be told from one that starts an escape:
            // a name holding the four characters \x41 shows as \\x41.
            out += "\\\\";
#endif
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Two digits, high half first: the byte 0x1b becomes \x1b.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

// Starts with the label and adds each detail only when it is there, so a port with nothing but a
// path gives just its label. The vendor and product ids appear as a pair or not at all.
std::string FormatPortLine(int n, const PortInfo &port)
{
    std::string line = PortLabel(n, port.path);
    if (port.usb && !port.vendorId.empty() && !port.productId.empty())
        line += " " + PrintableBytes(port.vendorId) + ":" + PrintableBytes(port.productId);
    if (port.usb && !port.productName.empty())
        line += " " + PrintableBytes(port.productName);
    // The one name of a board that stays the same whatever port it is given.
    if (!port.serial.empty())
        line += " (serial " + PrintableBytes(port.serial) + ")";
    if (!port.friendlyName.empty())
        line += " " + PrintableBytes(port.friendlyName);
    return line;
}

// The table has one row for each of the 16 positions, with a word per colour; the last line gives
// the same flags as a string of 1 and 0 in the order they are stored.
std::string FormatDetection(const std::string &replyText, const LedFlags &flags)
{
    std::string out = "reply: " + PrintableBytes(replyText) + "\n";
    out += "position  red     green   blue\n";
    // The place of a flag comes from LedFlagIndex alone, so the table does not depend on how the
    // flags are laid out.
    auto word = [&](int p, int c) { return flags[LedFlagIndex(p, c)] ? "good" : "FAILED"; };
    // A row takes 33 characters and its terminator with two-digit positions and words of at most
    // six letters; longer words or more columns need this size checked again.
    char row[64];
    for (int p = 0; p < 16; ++p) {
        std::snprintf(row, sizeof row, "%8d  %-6s  %-6s  %s\n", p, word(p, 0), word(p, 1),
                      word(p, 2));
        out += row;
    }
    out += "flags: ";
    for (auto f : flags)
        out += f ? '1' : '0';
    out += "\n";
    return out;
}

// Hands back `status` so that a caller can report and return in one statement. The message is
// written as it is: outside text in it has to be escaped by the caller.
int Fail(std::ostream &err, int status, const std::string &message)
{
    err << kProgram << ": " << message << "\n";
    return status;
}

// A number of 0 or less means the port has no COM number, and the path stands alone. For 3 and
// /dev/ttyUSB0 the label is "COM3 /dev/ttyUSB0"; with an empty path it is "COM3".
std::string PortLabel(int n, const std::string &path)
{
    if (n <= 0)
        return ShownPath(path);
    std::string label = "COM" + std::to_string(n);
    return path.empty() ? label : label + " " + ShownPath(path);
}

// The form for use inside a sentence, such as "COM3 (/dev/ttyUSB0)". Unlike PortLabel it writes
// the parentheses whatever the path holds, so it expects one.
std::string PortInWords(int n, const std::string &path)
{
    if (n <= 0)
        return ShownPath(path);
    return "COM" + std::to_string(n) + " (" + ShownPath(path) + ")";
}

std::string NoPortsMessage()
{
#ifdef _WIN32
    const char *env = nullptr; // the variable means nothing on Windows
#else
    const char *env = std::getenv(kPortsVariable);
#endif
    // Only the variable's presence counts, not its content: set to an empty value it still gives
    // this message, which tells the user why no real port was looked for.
    if (env)
        return std::string("no serial ports listed (") + kPortsVariable + " is set and names none)";
    return "no serial ports found";
}

// Joins the problem and its hint into one clause, so a hint "Check the cable." is added as ";
// check the cable". Without a hint the problem stands alone.
std::string ProblemInWords(const PortAttempt &attempt)
{
    std::string text = AttemptProblemText(attempt);
    std::string hint = AttemptHint(attempt);
    if (!hint.empty()) {
        // The test above guarantees a first and a last character. The cast is needed because
        // tolower is undefined for negative values other than EOF.
        hint[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(hint[0])));
        if (hint.back() == '.')
            hint.pop_back();
        text += "; " + hint;
    }
    return text;
}

// Expects a count of at least 1: 0 would read "COM1 to COM0", which is why NoBoardFoundWords deals
// with an empty list first.
std::string RangeInWords(int count)
{
    return count == 1 ? std::string("COM1") : "COM1 to COM" + std::to_string(count);
}

std::string InvalidReplyInWords(const ExchangeRecord &exchange)
{
    return ExchangeText(exchange);
}

// Works in whole numbers, so no rounding creeps in; expects `ms` not to be negative. 2000 gives "2
// s" and 2500 gives "2.5 s".
std::string SecondsInWords(int ms)
{
    std::string text = std::to_string(ms / 1000);
    if (int fraction = ms % 1000; fraction != 0) {
        // Adding 1000 keeps the leading zeros: for 1050 the fraction is 50, 1000 + 50 gives
        // "1050", and without its first digit "050", which is trimmed to "05" for "1.05 s".
        std::string digits = std::to_string(1000 + fraction).substr(1);
        // Ends before the string is empty, since a fraction other than 0 has a digit other than 0.
        while (digits.back() == '0')
            digits.pop_back();
        text += "." + digits;
    }
    return text + " s";
}

// What a port list that names no device leaves a search with a --timeout, and a watch.
std::string NothingToWatch()
{
    return std::string("nothing to watch: ") + kPortsVariable + " is set and names no device";
}

// A general problem is reported alone and ends with kExitNoBoard. Otherwise each unwatched path
// gets its own line, and the status depends on `watchesNothing` alone.
int SayWhatCannotBeWatched(std::ostream &err, const std::string &problem,
                           const std::vector<UnwatchedPath> &unwatched, bool watchesNothing)
{
    if (!problem.empty())
        return Fail(err, kExitNoBoard, "cannot watch for devices: " + problem);
    // The status Fail returns is dropped here on purpose of the loop: one path that cannot be
    // watched does not end a watch that still has others.
    for (const UnwatchedPath &u : unwatched)
        Fail(err, kExitNothingToWatch,
             "cannot watch for " + PrintableBytes(u.path) + ": " +
                 (u.denied ? "its folder " + PrintableBytes(u.folder) + " may not be read"
                           : "the system refused to watch its folder " + PrintableBytes(u.folder)));
    if (!watchesNothing)
        return kExitAllGood;
    // With no unwatched path the cause is the list that names no device; otherwise the lines above
    // have already given the causes.
    return Fail(err, kExitNothingToWatch,
                unwatched.empty()
                    ? NothingToWatch()
                    : std::string("nothing to watch: no device could ever be seen appearing"));
}

// Lists channels in rising order. The still empty text marks the first failure, which gets
// "failed: " in front, while later ones get a comma; if it stays empty, no flag was 0.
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

std::string RackDetectionLine(const std::string &board, const Run &r)
{
    // Any detection other than Valid shows its error text, so `flags` is read only when the result
    // is valid.
    return PrintableBytes(board) + " " + IsoTime(r.time) + " " +
           (r.detection == Detection::Valid ? FailedChannelsText(r.flags) : r.error);
}

std::string BoardEventLine(const std::string &board, const char *event, int com,
                           const std::string &path)
{
    return "board " + PrintableBytes(board) + " " + event + " on " + PortLabel(com, path);
}

std::string Counted(int n, const char *one, const char *many)
{
    // Only 1 takes the singular, so 0 reads "0 detections".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

namespace
{

// Leaves its first line without a heading, because SummaryText puts one in front, and ends in a
// newline so that the next board starts on its own line. Failures are counted against valid
// detections: with 10 valid, 2 not valid and 3 failures a channel reads "failed in 3 of 10".
std::string RecordInWords(const FaultRecord &record)
{
    const int total = record.validDetections();
    std::string text = Counted(total, "valid detection", "valid detections");
    if (record.invalidReplies() > 0)
        text += ", " + Counted(record.invalidReplies(), "not valid", "not valid");
    const int failed = record.channelsEverFailed();
    text += failed == 0 ? "; no channel failed\n"
                        : "; " + Counted(failed, "channel", "channels") + " failed at least once\n";
    for (int ch = 0; ch < kLedChannels; ++ch) {
        const ChannelRecord &c = record.channel(ch);
        // Also guards the two times dereferenced below, which are read only for a channel that has
        // failures.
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

} // namespace

// Without `eachBoard` only the first board is summed up, and it is not named; an empty list is
// summed up from a fresh record. Each `record` pointer used is dereferenced untested, so it must
// point to a live record.
std::string SummaryText(const std::vector<SummaryBoard> &boards, bool eachBoard)
{
    if (!eachBoard)
        return "\nsummary: " +
               RecordInWords(boards.empty() ? FaultRecord() : *boards.front().record);
    std::string text = "\nsummary: " + std::to_string(boards.size()) +
                       (boards.size() == 1 ? " board\n" : " boards\n");
    for (const SummaryBoard &b : boards)
        text += "board " + PrintableBytes(b.board) + " (" + PrintableBytes(b.path) + ", " +
                (b.present ? "present" : "lost") + "): " + RecordInWords(*b.record);
    return text;
}

// `meanwhile` chooses between a loss during the run and output left unwritten: one line with it
// set reads "1 line of output dropped: it was not read meanwhile". Any output but Stdout is worded
// as the fault log.
std::string OutputDroppedWords(std::size_t n, RackOutput output, bool meanwhile)
{
    if (output == RackOutput::Stdout)
        return std::to_string(n) + (n == 1 ? " line" : " lines") + " of output " +
               (meanwhile ? "dropped: it was not read meanwhile" : "not written: it was not read");
    return std::to_string(n) + (n == 1 ? " row" : " rows") + " of the fault log " +
           (meanwhile ? "dropped" : "not written") + ": another program held its lock";
}

std::string OutputStalledWords(RackOutput output)
{
    return output == RackOutput::Stdout
               ? "the output is not read: lines are dropped until it is"
               : "the fault log's lock is held by another program: rows are dropped until it "
                 "is let go";
}

std::string TwoBoardsWords(const PortInfo &info, const std::string &plain,
                           const std::string &firstPath, const std::string &path,
                           const std::string &id)
{
    // The serial number is named when there is one, and the USB port is preferred over the device
    // path as what tells the boards apart. Both device paths are shown in either case.
    return "two boards report " +
           std::string(info.serial.empty() ? "the identity " : "serial number ") +
           PrintableBytes(plain) + ": told apart by their " +
           (info.usbPort.empty() ? "device paths" : "USB ports") + " (" +
           PrintableBytes(firstPath) + " and " + PrintableBytes(path) + ", the second known as " +
           PrintableBytes(id) + ")";
}

std::string PortHeldWords(int com, const PortAttempt &attempt)
{
    return "port " + PrintableBytes(PortLabel(com, attempt.path)) +
           " cannot be used: " + ProblemInWords(attempt) +
           "; looked at again while the monitor runs";
}

std::string CannotWriteOutputWords(bool readerGone)
{
    return readerGone ? "cannot write the output: its reader went away" : "cannot write the output";
}

std::string TimeoutWhileWatchingWords(int timeoutMs)
{
    return "the --timeout of " + SecondsInWords(timeoutMs) + " ran out while watching";
}

// `telling` may be null, which leaves out the reason in parentheses; a timeout of 0 or less leaves
// out the time. Three ports, 2500 ms and no `telling` give "no board found on COM1 to COM3 within
// 2.5 s".
std::string NoBoardFoundWords(int count, int timeoutMs, const PortAttempt *telling)
{
    const std::string when = timeoutMs > 0 ? " within " + SecondsInWords(timeoutMs) : "";
    if (count == 0)
        return "no board found" + when + ": " + NoPortsMessage();
    std::string why;
    if (telling)
        why = " (" + PortLabel(telling->number, telling->path) + ": " + ProblemInWords(*telling) +
              ")";
    return "no board found on " + RangeInWords(count) + when + why;
}

std::string NoSuchPortWords(int probe, int count)
{
    // An empty list is tested first, as it has its own message. With 4 entries, COM2 can only be
    // missing because its entry is empty, while COM6 lies beyond the list and the text gives its
    // length.
    const std::string why = count == 0       ? NoPortsMessage()
                            : probe <= count ? "its entry in the port list is empty"
                                             : "the port list has " + std::to_string(count) +
                                                   (count == 1 ? " entry" : " entries");
    return "there is no COM" + std::to_string(probe) + ": " + why;
}

std::string ChosenPortWords(bool opened, int shown, const std::string &path,
                            const PortAttempt &attempt)
{
    return (opened ? "no board on " : "cannot open ") + PortInWords(shown, path) + ": " +
           ProblemInWords(attempt);
}

std::string UsageWords(const std::string &reason)
{
    return reason + " (try 'glimtrace-cli --help')";
}

std::string CannotWriteResultWords()
{
    return "cannot write the output";
}

std::string PortsBeyondWords(std::size_t beyond)
{
    // The 32 is spelled out in the text rather than taken from a constant, so it does not follow a
    // change of the search's limit.
    return std::to_string(beyond) +
           (beyond == 1 ? " further port comes after COM32 and is never searched"
                        : " further ports come after COM32 and are never searched");
}

std::string RunInWords(int run, int repeat)
{
    // The leading space lets this be added straight after a phrase, as `which` is in
    // BoardWentAwayWords and NoValidReplyWords.
    return " (run " + std::to_string(run) + " of " + std::to_string(repeat) + ")";
}

std::string WatchBoardInWords(int board)
{
    return " (board " + std::to_string(board) + ")";
}

std::string BoardWentAwayWords(int com, const std::string &path, const std::string &which)
{
    return "the board on " + PortInWords(com, path) + " went away" + which;
}

std::string NoValidReplyWords(int com, const std::string &path, int waitMs,
                              const std::string &which, const ExchangeRecord &exchange)
{
    return "no valid reply from " + PortInWords(com, path) + " within " + std::to_string(waitMs) +
           " ms" + which + ": " + InvalidReplyInWords(exchange);
}

std::string RunHeading(int run, int repeat, std::chrono::system_clock::time_point time)
{
    return "run " + std::to_string(run) + " of " + std::to_string(repeat) + " at " + IsoTime(time) +
           "\n";
}

std::string WatchBoardHeading(int board, int com, const std::string &path,
                              std::chrono::system_clock::time_point time,
                              const std::string &identity)
{
    // The blank line separates a board from the output of the one before, so the first has none.
    // The identity is left out when it is just the path already shown.
    return std::string(board > 1 ? "\n" : "") + "board " + std::to_string(board) + " on " +
           PortLabel(com, path) + " at " + IsoTime(time) +
           (identity != path ? " (" + PrintableBytes(identity) + ")" : std::string()) + "\n";
}

// A `count` of 0 means no number of boards was asked for. One board then reads "after 1 board",
// but with a count of 3 it reads "after 1 of 3 boards".
std::string WatchTimedOutWords(int timeoutMs, int boards, int count)
{
    return "the --timeout of " + SecondsInWords(timeoutMs) + " ran out after " +
           std::to_string(boards) + (count > 0 ? " of " + std::to_string(count) : std::string()) +
           (boards == 1 && count == 0 ? " board" : " boards");
}

// `now` tells a clash met when the picture was due to be written, where it was skipped, from one
// where the user can still name another file.
std::string PictureIsLogWords(const std::string &svgPath, const std::string &logPath, bool now)
{
    return "the picture " + PrintableBytes(svgPath) + (now ? " is now" : " is") +
           " the fault log " + PrintableBytes(logPath) +
           (now ? "; it was not written" : "; give another file");
}

std::string UnknownKeyWords(const std::string &name)
{
    return UsageWords("unknown key '" + PrintableBytes(name) + "': use left, right, ok or esc");
}

std::string KeySentLine(const std::string &name, int com, const std::string &path)
{
    // The key's name goes in unescaped, unlike in UnknownKeyWords, so it has to be one of the
    // known names.
    return "key " + name + " sent to " + PortLabel(com, path);
}

std::string KeyNotSentWords()
{
    return "the key was not sent: its line could not be written";
}

std::string KeyNotTakenWords(int com, const std::string &path)
{
    // The time comes from kWriteTimeout, so the message follows a change of that limit; the
    // constant has to stay in milliseconds for the unit to hold.
    return "the board on " + PortInWords(com, path) + " did not take the key within " +
           std::to_string(kWriteTimeout.count()) + " ms";
}

std::string DevicesNotReportedWords(const std::string &why)
{
    return "the system refused to report devices: " + why;
}
