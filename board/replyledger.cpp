#include "replyledger.h"

#include "boardprotocol.h"

#include <algorithm>

namespace
{

constexpr std::string_view kReplyStart = "START";
constexpr auto kReplyRest = static_cast<int>(kReplySize - kReplyStart.size());
// A reply that never began is not waited for on a later tick once this long has passed since its
// request, unless the board has been seen answering later than that.
constexpr std::chrono::milliseconds kUnwatchedPatience{2000};
// The rest of a reply that began comes within this (a whole reply at a real 2400 baud: 242 ms);
// and a reply that has not begun can still be arriving for at least this long after its request,
// however short the wait (a USB-UART bridge at a real 2400 baud is the usual late board).
constexpr std::chrono::milliseconds kTailBound{250};
// Requests remembered to place a reply that comes after all: a board silent for hours costs no
// more than this.
constexpr std::size_t kRemembered = 64;

bool BeginsReply(const std::string &bytes)
{
    const std::size_t n = std::min(bytes.size(), kReplyStart.size());
    return n > 0 && bytes.compare(0, n, kReplyStart, 0, n) == 0;
}

} // namespace

ReplyLedger::Clock::duration ReplyLedger::patience(const Owed &owed) const
{
    return std::max<Clock::duration>(2 * std::max(owed.wait, m_longest), kTailBound);
}

ReplyLedger::Turn ReplyLedger::beginTick(Time now)
{
    Turn turn = Turn::Ask;
    for (Owed &o : m_owed) {
        if (o.lapsed)
            continue;
        const auto since = now - o.sent;
        if ((o.watched || since >= kUnwatchedPatience) && since >= patience(o)) {
            o.lapsed = true;
            continue;
        }
        o.watched = true;
        turn = Turn::Watch;
    }
    return turn;
}

void ReplyLedger::requestSent(Time at, Clock::duration wait)
{
    m_inWait = true;
    m_sent = at;
    m_deadline = at + wait;
    m_mine.clear();
    m_replyCame = false;
}

bool ReplyLedger::complete() const
{
    return m_mine.size() == static_cast<std::size_t>(kReplySize) && BeginsReply(m_mine);
}

void ReplyLedger::arrived(std::string_view bytes, Time at)
{
    for (char c : bytes)
        byte(c, at);
}

void ReplyLedger::byte(char c, Time at)
{
    // "START" is looked for everywhere: no byte of a reply's flags or trailer is an 'S'.
    if (!m_startSoFar.empty() || c == kReplyStart[0]) {
        const std::size_t n = m_startSoFar.size();
        if (c == kReplyStart[n]) {
            if (n == 0)
                m_startAt = at;
            m_startSoFar += c;
            if (m_startSoFar.size() == kReplyStart.size()) {
                m_startSoFar.clear();
                replyBegins(m_startAt);
            }
            return;
        }
        // Not a reply's beginning after all: those bytes count as they are, then this one.
        const std::string held = std::move(m_startSoFar);
        m_startSoFar.clear();
        for (char h : held) {
            if (m_tail > 0) {
                --m_tail;
            } else if (m_inWait && m_startAt >= m_sent &&
                       m_mine.size() < static_cast<std::size_t>(kReplySize)) {
                m_mine += h;
            }
        }
        byte(c, at);
        return;
    }
    m_lastByte = at;
    if (m_tail > 0) {
        // The rest of a reply that began: when the current request's comes in full only after
        // its wait, that tells how late the board is.
        if (--m_tail == 0 && m_tailSent != Time{}) {
            const auto late = at - m_tailSent;
            m_longest = std::max(m_longest, late);
            m_lateBy = std::chrono::ceil<std::chrono::milliseconds>(late);
            m_tailSent = {};
        }
        return;
    }
    if (m_inWait && m_mine.size() < static_cast<std::size_t>(kReplySize)) {
        if (m_mine.empty())
            m_mineBegan = at;
        m_mine += c;
    }
    // Anything else is noise, dropped.
}

void ReplyLedger::lateReplyBegan(Time at)
{
    const Owed o = m_owed.front();
    m_owed.pop_front();
    const auto late = at - o.sent;
    m_longest = std::max(m_longest, late);
    m_lateBy = std::chrono::ceil<std::chrono::milliseconds>(late);
}

void ReplyLedger::replyBegins(Time at)
{
    m_lastByte = at;
    m_tail = 0; // whatever had not come of an earlier reply was cut short
    m_tailSent = {};
    // A reply whose first bytes came before the request went out is not its answer.
    if (m_inWait && at >= m_sent) {
        if (m_mine.empty() || (BeginsReply(m_mine) && !m_owed.empty())) {
            // The first reply within the wait; or one follows another at once while earlier
            // requests are owed: the one before answered the oldest of them.
            if (!m_mine.empty())
                lateReplyBegan(m_mineBegan);
            m_mine = kReplyStart;
            m_mineBegan = at;
            return;
        }
        if (!BeginsReply(m_mine)) {
            // Noise came first: the reply is spoilt, but its bytes are what arrived, and the
            // request has had its answer.
            m_replyCame = true;
            for (char c : kReplyStart)
                if (m_mine.size() < static_cast<std::size_t>(kReplySize))
                    m_mine += c;
            return;
        }
        // Another reply behind the current one, with nothing owed: a copy, dropped.
        m_tail = kReplyRest;
        return;
    }
    // Outside every wait: the oldest request owed is answered late; with none, a stray copy.
    if (!m_owed.empty())
        lateReplyBegan(at);
    m_tail = kReplyRest;
}

std::string ReplyLedger::endWait()
{
    if (!m_inWait)
        return {};
    m_inWait = false;
    if (!m_startSoFar.empty() && m_mine.empty()) {
        // The reply's first bytes came; the rest of "START" is counted as its tail.
        m_mine = std::move(m_startSoFar);
        m_startSoFar.clear();
    }
    std::string mine = std::move(m_mine);
    m_mine.clear();
    if (mine.size() == static_cast<std::size_t>(kReplySize) && BeginsReply(mine)) {
        // Taken in time: the board answers in order, so whatever was still owed was lost.
        m_owed.clear();
        m_longest = {};
        m_lateBy = std::chrono::milliseconds(0);
    } else if (BeginsReply(mine)) {
        m_tail = kReplySize - static_cast<int>(mine.size());
        m_tailSent = m_sent;
        m_lastByte = std::max(m_lastByte, m_deadline);
    } else if (!m_replyCame) {
        m_owed.push_back({m_sent, m_deadline - m_sent});
        if (m_owed.size() > kRemembered)
            m_owed.pop_front();
    }
    return mine;
}

bool ReplyLedger::owes() const
{
    if (m_tail > 0)
        return true;
    return std::any_of(m_owed.begin(), m_owed.end(), [](const Owed &o) { return !o.lapsed; });
}

ReplyLedger::Time ReplyLedger::owedUntil(Time now) const
{
    Time until = now;
    if (m_tail > 0)
        until = std::max(until, m_lastByte + kTailBound);
    for (const Owed &o : m_owed)
        if (!o.lapsed)
            until = std::max(until, o.sent + patience(o));
    return until;
}

void ReplyLedger::reset()
{
    *this = ReplyLedger();
}
