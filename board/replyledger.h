#pragma once

// Which request the board's bytes answer, decided from the bytes and the times they arrived. It
// keeps no clock: the link tells it when each tick begins, when a request went out and when bytes
// became readable, so that its timelines can be played in virtual time.
//
// The rule:
// - A tick asks, unless the reply to an earlier request has not begun and can still be arriving:
//   that is the one tick right after its request, and any later one while less than twice its
//   wait (and at least 250 ms, a whole reply's time at a real 2400 baud) has passed since it; for
//   a board already seen answering late, twice the longest lateness it has shown since a reply was
//   last taken in time. Such a tick sends nothing and only watches the line.
// - A request whose reply has not begun within its wait stays owed. A reply ("START") that begins
//   outside every wait answers the oldest request owed: the board's lateness is measured from that
//   request to the reply's arrival. With nothing owed, it is a stray copy and is dropped.
// - A reply that begins within the current request's wait is that request's, unless another reply
//   follows it at once while earlier requests are owed (replies queued behind a slow one, answered
//   in order): then the last of them is the current request's.
// - A reply taken in time answers every request before it: the board answers in order, so what is
//   still owed was lost. Bytes that are neither a reply nor the rest of one are dropped.
// What no rule can tell from the bytes alone, since the protocol has no request number: a reply
// that comes after the tick left unasked, alone and within a later request's wait, looks exactly
// like the answer to that request from a board that lost the earlier one; and a board that sends
// a reply twice.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

class ReplyLedger
{
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    enum class Turn { Ask, Watch };

    // A tick begins at `now`: Ask, or Watch when an earlier request's reply can still be arriving.
    Turn beginTick(Time now);
    // The request went out at `at`: its reply is what begins arriving within `wait`.
    void requestSent(Time at, Clock::duration wait);
    // Bytes that became readable at `at` (in order; `at` never goes back).
    void arrived(std::string_view bytes, Time at);
    // The current request's reply is in, whole.
    bool complete() const;
    // Earlier requests are owed: a reply that is followed at once by another was one of theirs.
    bool owesEarlier() const { return !m_owed.empty(); }
    // The current request's wait is over: the bytes that are its reply, as far as they came. What
    // did not come is owed from now on.
    std::string endWait();

    // How late the board's latest reply that came after its wait began arriving; zero once a
    // reply is taken in time again.
    std::chrono::milliseconds lateBy() const { return m_lateBy; }
    // A reply (or the rest of one) is still owed and can still be arriving.
    bool owes() const;
    // Until when what is owed can still be arriving (no later than `now` when nothing is).
    Time owedUntil(Time now) const;
    void reset();

private:
    struct Owed {
        Time sent;
        Clock::duration wait{};
        bool watched = false; // a tick went unasked for it
        bool lapsed = false;  // no longer expected; remembered to place a reply that comes anyway
    };
    Clock::duration patience(const Owed &owed) const;
    // A reply began at `at` outside the current request's: it answers the oldest request owed.
    void lateReplyBegan(Time at);
    void byte(char c, Time at);
    void replyBegins(Time at);

    std::deque<Owed> m_owed;
    int m_tail = 0; // bytes still to come of a reply that began (dropped as they come)
    Time m_tailSent{};
    Time m_lastByte{};
    std::string m_startSoFar; // bytes that may be the beginning of "START"
    Time m_startAt{};         // when the first of them arrived

    bool m_inWait = false;
    Time m_sent{};
    Time m_deadline{};
    std::string m_mine;       // the current request's bytes
    bool m_replyCame = false; // a reply began within the wait, spoilt by what came before it
    Time m_mineBegan{};

    Clock::duration m_longest{}; // the longest lateness since a reply was last taken in time
    std::chrono::milliseconds m_lateBy{0};
};
