/*
 * Turns the outcome of a port search or of one status exchange into English for display.
 * DescribeSearch makes a line of each attempt through DescribeAttempt, which takes its wording
 * from AttemptProblemText, and then adds the advice from AttemptHint. ExchangeText stands apart
 * and explains a single tick from its ExchangeRecord. The functions work only from their
 * arguments: they touch no port and keep no state between calls.
 */
#include "boardlinktext.h"

#include "boardlink.h"

const char *PortProblemText(PortProblem problem)
{
    // No default label, so a compiler that warns about unhandled enumerators can point out a
    // problem added without words.
    switch (problem) {
    case PortProblem::NoDevice:
        return "no device named for this number";
    case PortProblem::NoSuchDevice:
        return "no such device";
    case PortProblem::PermissionDenied:
        return "permission denied";
    case PortProblem::InUse:
        return "in use by another program";
    case PortProblem::NotATerminal:
        return "not a serial device";
    case PortProblem::OwnTerminal:
        return "the terminal this program runs in, left alone";
    case PortProblem::OpenFailed:
        return "could not be opened";
    case PortProblem::ProbeNotTaken:
        return "did not take the probe (its line is stopped)";
    case PortProblem::NoAnswer:
        return "no answer";
    case PortProblem::AnsweredLate:
        return "answered too late";
    case PortProblem::WrongAnswer:
        return "a wrong answer";
    }
    return "";
}

std::string LateReplyText(std::chrono::milliseconds lateBy)
{
    return "answers " + std::to_string(lateBy.count()) + " ms late, after its wait";
}

std::string ModeText(unsigned mode)
{
    // The file type bits as POSIX numbers them (the same on every system this builds for).
    const unsigned type = mode & 0170000;
    // Compared as a whole field because the codes share bits: 0060000 contains 0020000, so a
    // single-bit test would take a block device for a character device.
    std::string text = type == 0020000   ? "c"
                       : type == 0060000 ? "b"
                       : type == 0040000 ? "d"
                       : type == 0120000 ? "l"
                       : type == 0010000 ? "p"
                       : type == 0140000 ? "s"
                                         : "-";
    const char *letters = "rwxrwxrwx";
    // Starts at the owner's read bit (0400) and moves one bit right each time, so 020660 gives "c"
    // and then "rw-rw----".
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return text;
}

std::string AttemptProblemText(const PortAttempt &attempt)
{
    std::string text = PortProblemText(attempt.problem);
    // When joining the group would help, the parenthesis is left out, since AttemptHint names the
    // group then.
    const DeviceAccess &a = attempt.access;
    if (attempt.problem == PortProblem::PermissionDenied && !a.owner.empty() && !a.joinGroupHelps)
        text += " (owner " + a.owner + ", group " + a.group + ", mode " + ModeText(a.mode) + ")";
    return text;
}

std::string AttemptHint(const PortAttempt &attempt)
{
    switch (attempt.problem) {
    case PortProblem::PermissionDenied:
        // Only where it would let the user in: not for someone already in the group, nor for a
        // device whose group may not read and write it.
        if (attempt.access.joinGroupHelps)
            return "Add your user to the group " + attempt.access.group + " and log in again.";
        return "";
    case PortProblem::InUse:
        return "Close the program that holds it (a terminal program, ModemManager).";
    case PortProblem::NoAnswer:
        return "Check that the board has power.";
    case PortProblem::AnsweredLate:
        return "The board may still be starting up: search again in a moment.";
    // A new problem lands here without a warning and gets no advice.
    default:
        return "";
    }
}

std::string DescribeAttempt(const PortAttempt &attempt)
{
    std::string text = "COM" + std::to_string(attempt.number);
    if (!attempt.path.empty())
        text += " " + attempt.path;
    return text + ": " + AttemptProblemText(attempt);
}

std::string DescribeSearch(const std::vector<PortAttempt> &attempts)
{
    if (attempts.empty())
        return "No serial ports were found.";
    std::string text;
    for (const PortAttempt &a : attempts) {
        // The break goes before each entry but the first, so the text never ends in a newline.
        if (!text.empty())
            text += "\n";
        text += DescribeAttempt(a) + ".";
        if (const std::string hint = AttemptHint(a); !hint.empty())
            text += " " + hint;
    }
    return text;
}

std::string ExchangeText(const ExchangeRecord &exchange)
{
    // Must come first: such a tick sent no request either, and would otherwise be blamed on a
    // board not taking bytes.
    if (exchange.awaitingEarlier)
        return "not asked: the reply to the request before has not come yet" +
               (exchange.lateBy.count() > 0 ? " (the board " + LateReplyText(exchange.lateBy) + ")"
                                            : std::string());
    // Lateness explains the tick only when nothing arrived; with bytes in hand, the count below
    // tells more.
    if (exchange.lateBy.count() > 0 && exchange.received.empty())
        return "the board " + LateReplyText(exchange.lateBy);
    if (!exchange.requestSent)
        return "the request did not go out (the board is not taking bytes)";
    const std::string &got = exchange.received;
    if (got.empty())
        return "nothing arrived";
    // Fewer than five bytes compare unequal rather than throw, so "STA" is reported as not
    // starting with START.
    const bool start = got.compare(0, 5, "START") == 0;
    return std::to_string(got.size()) + " of " + std::to_string(kReplySize) + " bytes arrived, " +
           (start ? "starting with START" : "not starting with START");
}
