// The reply rule in virtual time: timelines of requests, a board's replies (whole, split, twice,
// never, late by N ms) and stray bytes, played in milliseconds through ReplyLedger as the link
// drives it, with the verdict expected of every tick.
#include "boardprotocol.h"
#include "replyledger.h"

#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Time = ReplyLedger::Time;
using ms = std::chrono::milliseconds;

Time At(long msSinceStart)
{
    return Time(ms(1000000 + msSinceStart));
}

// How the board answers one request.
struct Answer {
    int delay = 5;      // from taking the request up to the reply; below 0: never answered
    int chunk = 0;      // > 0: sent in chunks of this many bytes...
    int gap = 0;        // ...this far apart
    int copyAfter = -1; // >= 0: the whole reply again, this long after it
};

struct Tick {
    long at;
    int wait;
};

struct Timeline {
    const char *name;
    std::vector<Tick> ticks;
    std::function<Answer(int request)> board;
    std::vector<std::pair<long, std::string>> stray; // unasked bytes and when they arrive
    std::string expect; // per tick: V valid with its own reply, N not asked, - no reply,
                        // L<n> no reply and the board told n ms late, x anything but valid,
                        // ? anything; "T*n" repeats T
};

std::vector<Tick> Paced(int interval, int wait, int count, long from = 0)
{
    std::vector<Tick> ticks;
    for (int i = 0; i < count; ++i)
        ticks.push_back({from + long(i) * interval, wait});
    return ticks;
}

std::vector<Tick> operator+(std::vector<Tick> a, const std::vector<Tick> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::function<Answer(int)> Always(int delay)
{
    return [delay](int) { return Answer{delay}; };
}

// `delays[request]` for the requests named, `otherwise` for the rest.
std::function<Answer(int)> Mostly(int otherwise, std::map<int, int> delays)
{
    return [otherwise, delays](int request) {
        const auto it = delays.find(request);
        return Answer{it == delays.end() ? otherwise : it->second};
    };
}

std::string Reply(int request)
{
    char number[8];
    std::snprintf(number, sizeof number, "%03d", request % 1000);
    return "START" + std::string(48, '1') + "\r\n" + number;
}

std::vector<std::string> Expected(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        const auto star = token.find('*');
        const int times = star == std::string::npos ? 1 : std::stoi(token.substr(star + 1));
        for (int i = 0; i < times; ++i)
            out.push_back(token.substr(0, star));
    }
    return out;
}

// The board as the simulator is: one request taken up at a time, in order.
class VirtualBoard
{
public:
    explicit VirtualBoard(std::function<Answer(int)> answer) : m_answer(std::move(answer)) {}

    void request(int number, long at)
    {
        const Answer a = m_answer(number);
        if (a.delay < 0)
            return; // lost on the way
        const long start = std::max(at, m_busyUntil) + a.delay;
        const std::string reply = Reply(number);
        long t = start;
        if (a.chunk > 0) {
            for (std::size_t i = 0; i < reply.size(); i += std::size_t(a.chunk)) {
                m_out.push_back({t, reply.substr(i, std::size_t(a.chunk))});
                t += a.gap;
            }
            t -= a.gap;
        } else {
            m_out.push_back({t, reply});
        }
        m_busyUntil = t;
        if (a.copyAfter >= 0)
            m_out.push_back({start + a.copyAfter, reply});
        std::stable_sort(m_out.begin(), m_out.end(),
                         [](const auto &x, const auto &y) { return x.first < y.first; });
    }
    void inject(long at, const std::string &bytes)
    {
        m_out.push_back({at, bytes});
        std::stable_sort(m_out.begin(), m_out.end(),
                         [](const auto &x, const auto &y) { return x.first < y.first; });
    }
    // The next bytes due by `until` (inclusive), if any.
    bool next(long until, std::pair<long, std::string> &out)
    {
        if (m_out.empty() || m_out.front().first > until)
            return false;
        out = m_out.front();
        m_out.erase(m_out.begin());
        return true;
    }
    bool nextBefore(long until, std::pair<long, std::string> &out)
    {
        return m_out.empty() || m_out.front().first >= until ? false : next(until, out);
    }

private:
    std::function<Answer(int)> m_answer;
    std::vector<std::pair<long, std::string>> m_out;
    long m_busyUntil = 0;
};

// Plays a timeline as the link drives the ledger; one verdict a tick: "V<n>" valid with reply
// n, "N" not asked, "-" or "L<ms>" no reply. `requestOf` gets each tick's request (0 unasked).
std::vector<std::string> Play(const Timeline &t, std::vector<int> &requestOf)
{
    ReplyLedger ledger;
    VirtualBoard board(t.board);
    for (const auto &s : t.stray)
        board.inject(s.first, s.second);
    std::vector<std::string> verdicts;
    int requests = 0;
    std::pair<long, std::string> bytes;
    for (const Tick &tick : t.ticks) {
        // Between ticks the line is watched: bytes are timed as they come.
        while (board.nextBefore(tick.at, bytes))
            ledger.arrived(bytes.second, At(bytes.first));
        const long deadline = tick.at + tick.wait;
        if (ledger.beginTick(At(tick.at)) == ReplyLedger::Turn::Watch) {
            while (board.next(deadline, bytes))
                ledger.arrived(bytes.second, At(bytes.first));
            requestOf.push_back(0);
            verdicts.push_back("N");
            continue;
        }
        const int n = ++requests;
        requestOf.push_back(n);
        board.request(n, tick.at);
        ledger.requestSent(At(tick.at), ms(tick.wait));
        long now = tick.at;
        for (;;) {
            if (ledger.complete()) {
                // Replies queued behind a slow one come at once: looked for a moment longer.
                if (!ledger.owesEarlier() || !board.next(std::min(deadline, now + 20), bytes))
                    break;
            } else if (!board.next(deadline, bytes)) {
                break;
            }
            now = std::max(now, bytes.first);
            ledger.arrived(bytes.second, At(now));
        }
        const std::string mine = ledger.endWait();
        if (mine.size() == std::size_t(kReplySize) && mine.compare(0, 5, "START") == 0)
            verdicts.push_back("V" + std::to_string(std::stoi(mine.substr(mine.size() - 3))));
        else if (ledger.lateBy().count() > 0)
            verdicts.push_back("L" + std::to_string(ledger.lateBy().count()));
        else
            verdicts.push_back("-");
    }
    return verdicts;
}

std::vector<Timeline> Timelines()
{
    const auto at1000 = [](int n) { return Paced(1000, 200, n); };
    const auto at500 = [](int n) { return Paced(500, 100, n); };
    return {
        {"on time, at 1000/200", at1000(5), Always(5), {}, "V*5"},
        {"on time, at 500/100", at500(5), Always(5), {}, "V*5"},
        {"within the wait, split in chunks",
         at500(4),
         [](int) {
             return Answer{5, 7, 10};
         },
         {},
         "V*4"},
        {"chunks outlast the wait: the rest is dropped, the next reply taken",
         at500(4),
         [](int r) {
             return r == 2 ? Answer{5, 10, 40} : Answer{5};
         },
         {},
         "V - V V"},
        // A click answered 250 ms late, the next click 5 s later, then the 500 ms rate with one
        // request lost: the lateness is the board's, and the lost request costs one tick.
        {"late click, a click 5 s later, then a lost request at 500/100",
         std::vector<Tick>{{0, 200}, {5000, 200}} + Paced(500, 100, 14, 5500),
         Mostly(5, {{1, 250}, {4, -1}}),
         {},
         "- V V - N V*11"},
        {"a lost request, then a stray byte every tick, at 500/100",
         at500(9),
         Mostly(5, {{2, -1}}),
         {{300, "x"},
          {800, "x"},
          {1300, "~"},
          {1800, "x"},
          {2300, "x"},
          {2800, "\n"},
          {3300, "x"},
          {3800, "S"}},
         "V - N V*6"},
        {"noise before the reply within its wait: spoilt, but answered",
         at500(4),
         Always(30),
         {{510, "garbage"}},
         "V - V V"},
        {"stray bytes inside the waits too",
         at500(6),
         Mostly(30, {{2, -1}}),
         {{1510, "x"}, {2010, "\r"}, {2520, "ST"}},
         "V - N ? ? V"},
        // Lateness told as the board's, measured at arrival.
        {"250 ms late every time, at 500/100", at500(8), Always(250), {}, "- L250*7"},
        {"250 ms late every time, at 1000/200", at1000(6), Always(250), {}, "- L250*5"},
        {"150 ms late every time, at 500/100", at500(6), Always(150), {}, "- L150*5"},
        {"1001 ms late every time, at 1000/200", at1000(8), Always(1001), {}, "- N x*6"},
        // Replies seconds late, queued one behind the other: none taken for another request's.
        {"3050 ms late, at 1000/200", at1000(12), Always(3050), {}, "x*12"},
        {"3000 ms late, at 1000/200", at1000(12), Always(3000), {}, "x*12"},
        {"3100 ms late, at 1000/200", at1000(12), Always(3100), {}, "x*12"},
        {"150 ms late once, later 2630 ms late, at 100/100",
         Paced(100, 100, 60),
         Mostly(5, {{3, 150}, {8, 2630}}),
         {},
         "?*50 V*10"},
        {"150, 700 and 2550 ms late on requests 4, 8, 12, at 500/100",
         at500(24),
         Mostly(5, {{4, 150}, {8, 700}, {12, 2550}}),
         {},
         "?*18 V*6"},
        // Each reply sent twice, the copy 190 ms later: it comes between the waits, dropped.
        {"every reply twice, the copy 190 ms later, at 200/100",
         Paced(200, 100, 6),
         [](int) {
             return Answer{5, 0, 0, 190};
         },
         {},
         "V*6"},
        // An adversary's timelines.
        {"a copy 10 ms behind every reply",
         at500(6),
         [](int) {
             return Answer{5, 0, 0, 10};
         },
         {},
         "V*6"},
        {"a lost request, then a copy behind every reply",
         at500(8),
         [](int r) {
             return r == 2 ? Answer{-1} : Answer{5, 0, 0, 10};
         },
         {},
         "V - N V*5"},
        {"a stray START while a reply is owed",
         at500(8),
         Mostly(5, {{2, -1}}),
         {{700, "START"}},
         "V - V*6"},
        {"five requests lost in a row",
         at500(14),
         Mostly(5, {{3, -1}, {4, -1}, {5, -1}, {6, -1}, {7, -1}}),
         {},
         "V V - N - N - N - N - N V V"},
        {"600 ms late every time, at 500/100",
         at500(10),
         Always(600),
         {},
         "- N L600 N L600*1 N x*4"},
        // Last round's timelines.
        {"250 late, wait 100, every 200", Paced(200, 100, 6), Always(250), {}, "- N L250 N L250 N"},
        {"550 late, wait 100, every 500", at500(4), Always(550), {}, "- N L550 N"},
        {"300 late, wait 200, at once", Paced(200, 200, 5), Always(300), {}, "- N L300 N L300"},
        {"late once, in the quiet", at500(4), Mostly(0, {{2, 300}}), {}, "V - V V"},
        {"late once, inside the next wait",
         Paced(400, 200, 4),
         Mostly(0, {{2, 500}}),
         {},
         "V - N V"},
        {"late now and then",
         Paced(400, 200, 7),
         Mostly(0, {{2, 500}, {4, 500}}),
         {},
         "V - N V - N V"},
        {"one request never answered, at 500/100",
         at500(10),
         Mostly(0, {{2, -1}}),
         {},
         "V - N V*7"},
        {"one request never answered, at 100/100",
         Paced(100, 100, 8),
         Mostly(0, {{2, -1}}),
         {},
         "V - N N V*4"},
        {"150 late, wait 50, at once", Paced(50, 50, 8), Always(150), {}, "- N N L150 N N L150 N"},
    };
}

} // namespace

class TestReplyLedger : public QObject
{
    Q_OBJECT
private slots:
    void timelines_data()
    {
        QTest::addColumn<int>("row");
        const std::vector<Timeline> all = Timelines();
        for (std::size_t i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].name) << int(i);
    }
    void timelines()
    {
        QFETCH(int, row);
        const Timeline t = Timelines()[std::size_t(row)];
        std::vector<int> requestOf;
        const std::vector<std::string> got = Play(t, requestOf);
        const std::vector<std::string> want = Expected(t.expect);
        std::string seen;
        for (std::size_t i = 0; i < got.size(); ++i)
            seen += (i ? " " : "") + got[i];
        qInfo("%s", seen.c_str());
        QVERIFY2(want.size() == got.size(), seen.c_str());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::string &g = got[i];
            const std::string &w = want[i];
            // Never another request's reply, whatever the row expects.
            if (g[0] == 'V')
                QVERIFY2(std::stoi(g.substr(1)) == requestOf[i], seen.c_str());
            if (w == "?")
                continue;
            if (w == "x")
                QVERIFY2(g[0] != 'V', seen.c_str());
            else if (w == "V")
                QVERIFY2(g[0] == 'V', seen.c_str());
            else
                QVERIFY2(g == w, seen.c_str());
        }
    }

    void closeWaitsOnlyWhileAReplyCanStillBeArriving()
    {
        ReplyLedger ledger;
        QVERIFY(!ledger.owes());
        QCOMPARE(ledger.owedUntil(At(0)), At(0));
        QCOMPARE(ledger.beginTick(At(0)), ReplyLedger::Turn::Ask);
        ledger.requestSent(At(0), ms(200));
        QVERIFY(ledger.endWait().empty());
        QVERIFY(ledger.owes());
        QCOMPARE(ledger.owedUntil(At(200)), At(400));
        // Seen 900 ms late once: a reply owed since may take twice that.
        ledger.arrived(Reply(1), At(900));
        QVERIFY(!ledger.owes());
        QCOMPARE(ledger.lateBy(), ms(900));
        QCOMPARE(ledger.beginTick(At(1000)), ReplyLedger::Turn::Ask);
        ledger.requestSent(At(1000), ms(200));
        ledger.endWait();
        QCOMPARE(ledger.owedUntil(At(1200)), At(2800));
        // The rest of a reply that began is owed only for as long as a reply's bytes take.
        ledger.arrived(Reply(2).substr(0, 20), At(2900));
        QVERIFY(ledger.owes());
        ledger.arrived(Reply(2).substr(20), At(2950));
        QVERIFY(!ledger.owes());
    }
};

QTEST_APPLESS_MAIN(TestReplyLedger)
#include "test_replyledger.moc"
