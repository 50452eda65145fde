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
// Before a close, a reply still owed is waited for once more as long as its wait (but no more than
// kOwedAtClose more) when no reply of the board has yet been seen late, as long as the latest late
// one took once one has, and never longer than kOwedCloseBound in all: a close must not hold up
// the program's end for long.
constexpr std::chrono::milliseconds kOwedAtClose{1000};
constexpr std::chrono::milliseconds kOwedCloseBound{1000};
// A reply that never began is owed this long once the line is quiet, while no reply of the board
// has been seen late yet (after that, as long as the latest late one took): long past anything a
// board that is there answers in, short enough that a board that missed one request is heard
// again within a few turns.
constexpr std::chrono::milliseconds kFirstLateBound{2000};
constexpr std::string_view kReplyStart = "START";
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

std::chrono::milliseconds WholeMs(Clock::duration d)
{
    return std::chrono::ceil<std::chrono::milliseconds>(d);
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
    case PortProblem::AnsweredLate:
        return "The board may still be starting up: search again in a moment.";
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
        m_attempts.push_back({s.n, s.path, problem});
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
            m_attempts.push_back({s.n, s.path, LateProblem(s.answer)});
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

void BoardLink::forgetOwedReplies()
{
    m_owed.clear();
    m_owedTail = 0;
    m_startSoFar.clear();
}

void BoardLink::sortBytes(const char *bytes, std::size_t count, std::string *mine, std::size_t want)
{
    if (count == 0)
        return;
    const auto now = Clock::now();
    m_lastByte = now;
    std::string in = m_startSoFar;
    m_startSoFar.clear();
    in.append(bytes, count);
    std::size_t i = 0;
    while (i < in.size()) {
        if (nothingOwed()) {
            if (mine && mine->size() < want)
                mine->append(in, i, want - mine->size());
            return;
        }
        const std::size_t left = std::min(in.size() - i, kReplyStart.size());
        if (in.compare(i, left, kReplyStart, 0, left) == 0) {
            if (left < kReplyStart.size()) {
                m_startSoFar = in.substr(i); // the next bytes tell whether a reply begins
                return;
            }
            if (m_owed.empty()) {
                // Only the rest of a reply was owed, and a new one begins: that one was cut short.
                m_owedTail = 0;
                continue;
            }
            // The oldest reply owed begins: it is that request's, however late.
            m_lateness = now - m_owed.front();
            m_lateBy = WholeMs(m_lateness);
            m_owed.pop_front();
            m_owedTail = kReplySize - static_cast<int>(kReplyStart.size());
            i += kReplyStart.size();
            continue;
        }
        // The rest of an earlier reply, or noise while one is owed: dropped.
        if (m_owedTail > 0)
            --m_owedTail;
        ++i;
    }
}

bool BoardLink::readQueued(std::string *mine, std::size_t want)
{
    char chunk[256];
    for (;;) {
        const int n = ReadComPort(comPort, chunk, static_cast<int>(sizeof chunk));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        sortBytes(chunk, static_cast<std::size_t>(n), mine, want);
    }
}

void BoardLink::lapseOwedReplies()
{
    if (nothingOwed())
        return;
    const auto now = Clock::now();
    // The rest of a reply that began: a whole reply at a real 2400 baud takes less than this.
    if (m_owed.empty() && now - m_lastByte > kQuietBound) {
        forgetOwedReplies();
        return;
    }
    // A reply that never began: a board seen answering late tells how long one may take; until
    // one has, a bound well beyond any board that is there.
    if (m_owed.empty())
        return;
    const Clock::duration patience =
        m_lateness > Clock::duration::zero() ? m_lateness : Clock::duration(kFirstLateBound);
    const auto quietSince = std::max(m_lastByte, m_owed.back());
    if (now - quietSince > patience + kQuietTime)
        forgetOwedReplies();
}

void BoardLink::letOwedRepliesCome()
{
    if (nothingOwed() || !isOpen() || comPort.gone())
        return;
    const auto start = Clock::now();
    const auto stopBy = start + kOwedCloseBound;
    for (;;) {
        if (!readQueued(nullptr, 0))
            return;
        if (nothingOwed() || ComPortStopRequested())
            return;
        // Until the latest owed reply could have come, or the rest of a begun one.
        const Clock::duration allowance =
            m_lateness > Clock::duration::zero()
                ? m_lateness
                : m_lastWait + std::min<Clock::duration>(m_lastWait, kOwedAtClose);
        auto until = std::max(m_lastByte, m_owed.empty() ? m_lastByte : m_owed.back()) + allowance +
                     kQuietTime;
        if (m_owed.empty())
            until = m_lastByte + kQuietBound;
        until = std::min(until, stopBy);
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
    // What came meanwhile: the replies owed to earlier requests, or noise. Never waited for.
    readQueued(nullptr, 0);
    if (comPort.gone()) {
        Close();
        return Detection::BoardGone;
    }
    lapseOwedReplies();
    if (!m_owed.empty())
        return awaitEarlierReply(waitMs);
    // Whatever is queued while nothing is owed (line noise, bytes beyond a reply) is not the
    // answer either; while the rest of a reply that began is owed, its bytes are needed to tell
    // it from the next reply, which begins with "START".
    if (nothingOwed())
        FlushComPortInput(comPort);
    // While an earlier byte still waits to go out, another would only pile up behind it: the
    // board would get them all at once when its line moves again.
    if (PendingComPortOutput(comPort) == 0)
        m_exchange.requestSent = writeByte(kDetectCommand, kWriteTimeout);
    const auto sent = Clock::now();
    const auto wait = std::chrono::milliseconds(waitMs) + m_replySlack;
    m_lastWait = wait;
    std::string &received = m_exchange.received;
    bool gone = false;
    if (m_exchange.requestSent) {
        const auto deadline = sent + wait;
        char chunk[256];
        while (received.size() < static_cast<std::size_t>(kReplySize)) {
            const WaitResult w = WaitComPortInput(comPort, deadline);
            if (w == WaitResult::Gone) {
                gone = true;
                break;
            }
            if (w == WaitResult::Timeout)
                break;
            // Once nothing earlier is owed, no byte beyond the reply is taken: it stays queued
            // for the next drain.
            const int room = nothingOwed() ? kReplySize - static_cast<int>(received.size())
                                           : static_cast<int>(sizeof chunk);
            const int n = ReadComPort(comPort, chunk, room);
            if (n < 0) {
                gone = comPort.gone();
                break;
            }
            sortBytes(chunk, static_cast<std::size_t>(n), &received, kReplySize);
        }
    }
    if (gone || comPort.gone()) {
        Close();
        return Detection::BoardGone;
    }
    if (m_exchange.requestSent && received.size() < static_cast<std::size_t>(kReplySize)) {
        // The reply is still owed: the rest of one that began, or all of it.
        const std::size_t start = std::min(received.size(), kReplyStart.size());
        if (!received.empty() && received.compare(0, start, kReplyStart, 0, start) == 0)
            m_owedTail = kReplySize - static_cast<int>(received.size());
        else
            m_owed.push_back(sent);
    }
    const Detection d = DecodeStatusReply(received, replyText, flags);
    if (d == Detection::Valid)
        m_lateBy = std::chrono::milliseconds(0);
    else
        m_exchange.lateBy = m_lateBy;
    return d;
}

Detection BoardLink::awaitEarlierReply(int waitMs)
{
    // A reply that never began is owed. Another request now would leave two outstanding, and the
    // board's next reply could not be told from the late one: a board that missed one request would
    // be taken for one that is late by a whole interval, or the other way round. So this turn sends
    // nothing and only watches the line, within its own wait, for the owed reply to come or lapse.
    m_exchange.awaitingEarlier = true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs) + m_replySlack;
    while (!m_owed.empty()) {
        const WaitResult w = WaitComPortInput(comPort, deadline);
        if (w != WaitResult::Ready || !readQueued(nullptr, 0))
            break;
    }
    if (comPort.gone()) {
        Close();
        return Detection::BoardGone;
    }
    lapseOwedReplies();
    m_exchange.lateBy = m_lateBy;
    return Detection::NotValid;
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
    forgetOwedReplies();
    m_lateness = {};
    m_lateBy = std::chrono::milliseconds(0);
    m_openPort = 0;
    return CloseComPort(comPort);
}
