#include "boardlink.h"

#include "portlist.h"

#include <algorithm>
#include <string_view>

namespace
{

using Clock = std::chrono::steady_clock;

// A line counts as quiet after this long without a byte: longer than an 8250's receive timeout
// at 2400 baud (16.7 ms), after which it hands over bytes that sit below its FIFO's trigger.
constexpr std::chrono::milliseconds kQuietTime{20};
// However busy the line, letting it go quiet ends this long after what was still expected was
// due: a whole reply at a real 2400 baud takes 242 ms.
constexpr std::chrono::milliseconds kQuietBound{250};
// Before a close, replies still owed are let come (and dropped) for at most this long: a close
// must not hold up the program's end for long.
constexpr std::chrono::milliseconds kOwedCloseBound{1000};
// After the second wait the silent ports are looked at this much longer: an answer then is
// reported as late, not taken.
constexpr std::chrono::milliseconds kLateLook{10};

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

// Why a port that stayed silent through its first wait was passed over in the end, by what had
// arrived from it: nothing, the board's answer (or its start) too late, or something else.
PortProblem LateProblem(const std::string &answer)
{
    if (answer.empty())
        return PortProblem::NoAnswer;
    return IsProbeAnswerSoFar(answer) ? PortProblem::AnsweredLate : PortProblem::WrongAnswer;
}

// How much a problem tells the user, most first: one they can fix, then a device that is there
// but is not the board, then ports with nothing behind them.
int Weight(PortProblem problem)
{
    switch (problem) {
    case PortProblem::AnsweredLate:
        return 10; // the board itself, not ready yet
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

bool WorthAnotherLook(PortProblem problem)
{
    return problem == PortProblem::InUse || problem == PortProblem::PermissionDenied ||
           problem == PortProblem::AnsweredLate;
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

// A port that stayed silent through the first wait, still open for its second chance.
struct BoardLink::Silent {
    int n = 0;
    std::string path;
    ComPort port;
    std::string answer;      // what has arrived so far: nothing, or the start of "LED"
    Clock::time_point sent;  // when the first "?" went out
    bool askedAgain = false; // a second "?" went out
    bool done = false;       // passed over and closed
};

int BoardLink::ProbeBoard(int n)
{
    return searchPorts({n}) == n ? 1 : 0;
}

int BoardLink::firstProbe(int n, std::vector<Silent> &silent)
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
    const Gather g = GatherBytes(comPort, answer, 3, sent + m_probeWait);
    if (IsProbeAnswer(answer))
        return 1;
    if (g == Gather::Gone || !(answer.empty() || IsProbeAnswerSoFar(answer)))
        return passOver(answer.empty() ? PortProblem::NoAnswer : PortProblem::WrongAnswer);
    // Kept open: an answer still on its way is then seen by the second chance.
    silent.push_back({n, path, std::move(comPort), std::move(answer), sent});
    m_openPort = 0;
    return -1;
}

int BoardLink::secondChance(std::vector<Silent> &silent)
{
    auto passOver = [&](Silent &s, PortProblem problem) {
        m_attempts.push_back({s.n, s.path, problem, {}});
        CloseComPort(s.port);
        s.done = true;
    };
    auto take = [&](Silent &s) {
        const auto now = Clock::now();
        comPort = std::move(s.port);
        s.done = true;
        m_openPort = s.n;
        m_stalled = false;
        // The answer to a second "?" may still come: it must not pass for the first reply. A
        // firmware that answers each "?" in turn sends it as long after this one as this one
        // took; it is given twice that, since its delivery over USB may lag behind.
        m_unsettled = {true, now + 2 * std::max<Clock::duration>(now - s.sent, m_lateProbeWait),
                       s.askedAgain ? 3 : 0};
        for (Silent &other : silent)
            if (!other.done)
                passOver(other, LateProblem(other.answer));
        return s.n;
    };
    // First what came meanwhile: late answers to the first "?", looked at in COM order.
    for (Silent &s : silent) {
        GatherBytes(s.port, s.answer, 3, Clock::now());
        if (IsProbeAnswer(s.answer))
            return take(s);
        if (!IsProbeAnswerSoFar(s.answer) && !s.answer.empty())
            passOver(s, PortProblem::WrongAnswer);
    }
    // Ports that gave nothing at all are asked again, all together, and share one late wait.
    for (Silent &s : silent) {
        if (s.done || !s.answer.empty())
            continue;
        if (WriteComPortWithin(s.port, &kProbeCommand, 1, m_probeWait) == 1)
            s.askedAgain = true;
        else
            passOver(s, PortProblem::ProbeNotTaken);
    }
    // One window on every system, however long the ports after it took to probe: an answer to a
    // port's first "?" is taken until the probe wait and the late wait (10 + 50 ms) have passed
    // since it went out; the second "?" still gets the probe wait of its own.
    const auto askedAgainAt = Clock::now();
    const auto deadlineOf = [&](const Silent &s) {
        return std::max(s.sent + m_probeWait + std::max(m_lateProbeWait, m_probeWait),
                        askedAgainAt + m_probeWait);
    };
    for (Silent &s : silent) {
        if (s.done)
            continue;
        GatherBytes(s.port, s.answer, 3, deadlineOf(s));
        if (IsProbeAnswer(s.answer))
            return take(s);
    }
    // A moment longer, to tell a board that answered too late from a silent device.
    for (Silent &s : silent) {
        if (s.done)
            continue;
        GatherBytes(s.port, s.answer, 3, deadlineOf(s) + kLateLook);
        passOver(s, LateProblem(s.answer));
    }
    return 0;
}

int BoardLink::searchPorts(const std::vector<int> &numbers)
{
    std::vector<Silent> silent;
    int found = 0;
    for (int n : numbers) {
        // A program told to stop tries no further port.
        if (ComPortStopRequested())
            break;
        if (firstProbe(n, silent) == 1) {
            found = n;
            break;
        }
    }
    if (found == 0 && !silent.empty() && !ComPortStopRequested()) {
        found = secondChance(silent);
    } else {
        // Found: what the silent ports showed meanwhile is what is reported of them.
        for (Silent &s : silent) {
            GatherBytes(s.port, s.answer, 3, Clock::now());
            m_attempts.push_back({s.n, s.path, LateProblem(s.answer), {}});
            CloseComPort(s.port);
        }
    }
    std::stable_sort(
        m_attempts.begin(), m_attempts.end(),
        [](const PortAttempt &a, const PortAttempt &b) { return a.number < b.number; });
    return found;
}

int BoardLink::FindBoardPort()
{
    Close();
    refreshPorts();
    m_attempts.clear();
    std::vector<int> numbers;
    for (int n = 1; n <= portCount(); ++n)
        numbers.push_back(n);
    return searchPorts(numbers);
}

int BoardLink::ProbePaths(const std::vector<std::string> &paths)
{
    Close();
    refreshPorts();
    m_attempts.clear();
    std::vector<int> numbers;
    for (int n = 1; n <= portCount(); ++n) {
        const std::string path = PortPath(n);
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) != paths.end())
            numbers.push_back(n);
    }
    return searchPorts(numbers);
}

void BoardLink::letLineGoQuiet()
{
    const Unsettled u = m_unsettled;
    m_unsettled = {};
    if (!u.pending || !isOpen() || comPort.gone())
        return;
    const auto start = Clock::now();
    const auto stopBy = std::max(start, u.until) + kQuietBound;
    auto lastByte = start - kQuietTime;
    int owed = u.bytes;
    char chunk[256];
    for (;;) {
        auto quietAt = lastByte + kQuietTime;
        if (owed > 0)
            quietAt = std::max(quietAt, u.until);
        if (WaitComPortInput(comPort, std::min(quietAt, stopBy)) != WaitResult::Ready)
            return;
        const int n = ReadComPort(comPort, chunk, static_cast<int>(sizeof chunk));
        if (n < 0)
            return;
        if (n > 0) {
            owed -= n;
            lastByte = Clock::now();
        }
        if (Clock::now() >= stopBy)
            return;
    }
}

bool BoardLink::readQueued()
{
    char chunk[256];
    for (;;) {
        const int n = ReadComPort(comPort, chunk, static_cast<int>(sizeof chunk));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        m_ledger.arrived(std::string_view(chunk, static_cast<std::size_t>(n)), Clock::now());
    }
}

bool BoardLink::NoteArrivals()
{
    if (!isOpen())
        return false;
    if (!readQueued() && comPort.gone())
        return false;
    return !comPort.gone();
}

void BoardLink::WatchLine(Clock::time_point until)
{
    while (isOpen() && !comPort.gone() && !ComPortStopRequested()) {
        if (WaitComPortInput(comPort, until) != WaitResult::Ready || !readQueued())
            return;
    }
}

bool BoardLink::owesReply() const
{
    return isOpen() && m_ledger.owes();
}

Clock::time_point BoardLink::owedUntil() const
{
    return m_ledger.owedUntil(Clock::now());
}

void BoardLink::letOwedRepliesCome()
{
    if (!m_ledger.owes() || !isOpen() || comPort.gone())
        return;
    // Bounded: a close must not hold up the program's end for long.
    const auto stopBy = Clock::now() + kOwedCloseBound;
    for (;;) {
        if (!readQueued() || !m_ledger.owes() || ComPortStopRequested())
            return;
        const auto until = std::min(m_ledger.owedUntil(Clock::now()), stopBy);
        if (Clock::now() >= until)
            return;
        if (WaitComPortInput(comPort, until) != WaitResult::Ready && Clock::now() >= until)
            return;
    }
}

Detection BoardLink::RunErrorDetection(int waitMs, std::string &replyText, LedFlags &flags)
{
    m_exchange = {};
    if (!isOpen())
        return Detection::NotValid;
    // The answer to a second probe may still be on its way: it is not the reply either.
    letLineGoQuiet();
    // What came meanwhile: late replies to earlier requests, or noise. Never waited for.
    readQueued();
    if (comPort.gone()) {
        Close();
        return Detection::BoardGone;
    }
    const auto wait = std::chrono::milliseconds(waitMs) + m_replySlack;
    if (m_ledger.beginTick(Clock::now()) == ReplyLedger::Turn::Watch) {
        // Another request now could not be told from the one whose reply may still come: this
        // tick sends nothing and watches the line for its own wait, timing what arrives.
        m_exchange.awaitingEarlier = true;
        WatchLine(Clock::now() + wait);
        if (comPort.gone()) {
            Close();
            return Detection::BoardGone;
        }
        m_exchange.lateBy = m_ledger.lateBy();
        return Detection::NotValid;
    }
    // While an earlier byte still waits to go out, another would only pile up behind it: the
    // board would get them all at once when its line moves again.
    if (PendingComPortOutput(comPort) == 0)
        m_exchange.requestSent = writeByte(kDetectCommand, kWriteTimeout);
    if (m_exchange.requestSent) {
        const auto sent = Clock::now();
        const auto deadline = sent + wait;
        m_ledger.requestSent(sent, wait);
        while (!comPort.gone()) {
            if (m_ledger.complete()) {
                // A reply followed at once by another, while earlier ones are owed, was one of
                // theirs: look a moment longer before taking it.
                if (!m_ledger.owesEarlier())
                    break;
                const auto look = std::min(deadline, Clock::now() + kQuietTime);
                if (WaitComPortInput(comPort, look) != WaitResult::Ready)
                    break;
            } else if (WaitComPortInput(comPort, deadline) != WaitResult::Ready) {
                break;
            }
            if (!readQueued())
                break;
        }
        m_exchange.received = m_ledger.endWait();
    }
    if (comPort.gone()) {
        Close();
        return Detection::BoardGone;
    }
    const Detection d = DecodeStatusReply(m_exchange.received, replyText, flags);
    if (d != Detection::Valid)
        m_exchange.lateBy = m_ledger.lateBy();
    return d;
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
    // The next program to open the port must find it quiet too.
    letLineGoQuiet();
    letOwedRepliesCome();
    m_ledger.reset();
    m_openPort = 0;
    return CloseComPort(comPort);
}
