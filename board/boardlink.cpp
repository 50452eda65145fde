#include "boardlink.h"

#include "portlist.h"

#include <algorithm>

namespace
{

using Clock = std::chrono::steady_clock;

enum class Gather { Complete, Timeout, Gone };

// Reads into `received` until it holds `want` bytes or `deadline` passes, never taking more than
// `want`: bytes beyond stay queued for the next drain.
Gather GatherBytes(ComPort &port, std::string &received, std::size_t want,
                   Clock::time_point deadline)
{
    char chunk[kReplySize];
    while (received.size() < want) {
        WaitResult w = WaitComPortInput(port, deadline);
        if (w == WaitResult::Timeout)
            return Gather::Timeout;
        if (w == WaitResult::Gone)
            return Gather::Gone;
        int n = ReadComPort(port, chunk, static_cast<int>(want - received.size()));
        if (n < 0)
            return port.gone() ? Gather::Gone : Gather::Timeout;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return Gather::Complete;
}

PortProblem ProblemFor(OpenRefusal refusal)
{
    switch (refusal) {
    case OpenRefusal::NoSuchDevice:
        return PortProblem::NoSuchDevice;
    case OpenRefusal::PermissionDenied:
        return PortProblem::PermissionDenied;
    case OpenRefusal::InUse:
        return PortProblem::InUse;
    case OpenRefusal::NotATerminal:
        return PortProblem::NotATerminal;
    case OpenRefusal::OwnTerminal:
        return PortProblem::OwnTerminal;
    case OpenRefusal::None:
    case OpenRefusal::Failed:
        break;
    }
    return PortProblem::OpenFailed;
}

// How much a problem tells the user, most first: one they can fix, then a device that is there
// but is not the board, then ports with nothing behind them.
int Weight(PortProblem problem)
{
    switch (problem) {
    case PortProblem::PermissionDenied:
        return 9;
    case PortProblem::InUse:
        return 8;
    case PortProblem::ProbeNotTaken:
        return 7;
    case PortProblem::WrongAnswer:
        return 6;
    case PortProblem::NoAnswer:
        return 5;
    case PortProblem::OpenFailed:
        return 4;
    case PortProblem::NotATerminal:
        return 3;
    case PortProblem::OwnTerminal:
        return 2;
    case PortProblem::NoSuchDevice:
        return 1;
    case PortProblem::NoDevice:
        return 0;
    }
    return 0;
}

} // namespace

const char *PortProblemText(PortProblem problem)
{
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
    case PortProblem::WrongAnswer:
        return "a wrong answer";
    }
    return "";
}

std::string ModeText(unsigned mode)
{
    // The file type bits as POSIX numbers them (the same on every system this builds for).
    const unsigned type = mode & 0170000;
    std::string text = type == 0020000   ? "c"
                       : type == 0060000 ? "b"
                       : type == 0040000 ? "d"
                       : type == 0120000 ? "l"
                       : type == 0010000 ? "p"
                       : type == 0140000 ? "s"
                                         : "-";
    const char *letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return text;
}

std::string AttemptProblemText(const PortAttempt &attempt)
{
    std::string text = PortProblemText(attempt.problem);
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
        if (!text.empty())
            text += "\n";
        text += DescribeAttempt(a) + ".";
        if (const std::string hint = AttemptHint(a); !hint.empty())
            text += " " + hint;
    }
    return text;
}

const PortAttempt *MostTellingAttempt(const std::vector<PortAttempt> &attempts)
{
    const PortAttempt *best = nullptr;
    for (const PortAttempt &a : attempts) {
        if (!best || Weight(a.problem) > Weight(best->problem))
            best = &a;
    }
    return best;
}

BoardLink::BoardLink() = default;

BoardLink::BoardLink(std::vector<std::string> ports) : m_fixedPorts(true), m_ports(std::move(ports))
{
}

BoardLink::~BoardLink()
{
    Close();
}

void BoardLink::refreshPorts()
{
    if (!m_fixedPorts)
        m_ports = ListComPortPaths();
}

std::string BoardLink::PortPath(int n) const
{
    if (n < 1 || n > portCount())
        return {};
    return m_ports[static_cast<std::size_t>(n - 1)];
}

int BoardLink::portCount() const
{
    return std::min<int>(kMaxPorts, static_cast<int>(m_ports.size()));
}

int BoardLink::OpenBoardPort(int n)
{
    // Opening forgets whatever the channel held: release it rather than leak it.
    Close();
    std::string path = PortPath(n);
    baudRate = kBaudRate;
    if (path.empty() || !OpenComPort(comPort, path.c_str(), kQueueSize, kQueueSize, baudRate))
        return 0;
    m_openPort = n;
    m_stalled = false;
    return 1;
}

bool BoardLink::writeByte(char byte, std::chrono::milliseconds bound)
{
    const int n =
        WriteComPortWithin(comPort, &byte, 1, m_stalled ? std::chrono::milliseconds(0) : bound);
    if (n == 0)
        m_stalled = true;
    else if (n == 1)
        m_stalled = false;
    return n == 1;
}

bool BoardLink::closeIfGone()
{
    if (!comPort.gone())
        return false;
    Close();
    return true;
}

int BoardLink::ProbeBoard(int n)
{
    const std::string path = PortPath(n);
    auto passOver = [&](PortProblem problem) {
        m_attempts.push_back({n, path, problem, comPort.refusedAccess()});
        Close();
        return 0;
    };
    if (!OpenBoardPort(n))
        return passOver(path.empty() ? PortProblem::NoDevice : ProblemFor(comPort.refusal()));
    // A device that does not take one byte within the probe's own wait is not answering either;
    // waiting out the full write bound on each such port would hold up the whole search.
    const auto sent = Clock::now();
    if (!writeByte(kProbeCommand, m_probeWait))
        return passOver(PortProblem::ProbeNotTaken);
    // The wait counts from the probe going out. "LED" is all we look at; return as soon as
    // those three bytes are in.
    std::string answer;
    GatherBytes(comPort, answer, 3, sent + m_probeWait);
    if (IsProbeAnswer(answer))
        return 1;
    return passOver(answer.empty() ? PortProblem::NoAnswer : PortProblem::WrongAnswer);
}

int BoardLink::FindBoardPort()
{
    Close();
    refreshPorts();
    m_attempts.clear();
    for (int n = 1; n <= portCount(); ++n) {
        if (ProbeBoard(n))
            return n;
    }
    return 0;
}

int BoardLink::ProbePaths(const std::vector<std::string> &paths)
{
    Close();
    refreshPorts();
    m_attempts.clear();
    for (int n = 1; n <= portCount(); ++n) {
        const std::string path = PortPath(n);
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) != paths.end() &&
            ProbeBoard(n))
            return n;
    }
    return 0;
}

Detection BoardLink::RunErrorDetection(int waitMs, std::string &replyText, LedFlags &flags)
{
    m_exchange = {};
    if (!isOpen())
        return Detection::NotValid;
    // Whatever is queued (a late reply, line noise) is not the answer to this request.
    FlushComPortInput(comPort);
    // While an earlier byte still waits to go out, another would only pile up behind it: the
    // board would get them all at once when its line moves again.
    if (PendingComPortOutput(comPort) == 0)
        m_exchange.requestSent = writeByte(kDetectCommand, kWriteTimeout);
    Gather g = Gather::Timeout;
    if (m_exchange.requestSent)
        g = GatherBytes(comPort, m_exchange.received, kReplySize,
                        Clock::now() + std::chrono::milliseconds(waitMs) + m_replySlack);
    if (g == Gather::Gone || comPort.gone()) {
        Close();
        return Detection::BoardGone;
    }
    return DecodeStatusReply(m_exchange.received, replyText, flags);
}

int BoardLink::SendKey(BoardKey key)
{
    if (!isOpen())
        return 0;
    const bool sent = writeByte(static_cast<char>(key), kWriteTimeout);
    if (closeIfGone())
        return -1;
    return sent ? 1 : 0;
}

int BoardLink::Close()
{
    m_openPort = 0;
    return CloseComPort(comPort);
}
