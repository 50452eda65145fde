// Random byte sequences as probe answers and status replies, mostly near-valid ones, checked
// against a plain restatement of the acceptance rule: first on the decoding functions, then
// through a real pseudo-terminal with the bytes written whole, in chunks or cut short.
// The seed is printed; GLIMTRACE_PROPERTY_SEED=<n> repeats a run.
#include "boardlink.h"
#include "flagtext.h"

#include <QTest>

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace
{

constexpr std::uint64_t kDefaultSeed = 20240611;

std::uint64_t Seed()
{
    const char *env = std::getenv("GLIMTRACE_PROPERTY_SEED");
    if (env != nullptr && *env != '\0')
        return std::strtoull(env, nullptr, 10);
    return kDefaultSeed;
}

// The rule, written out byte by byte.
struct Expected {
    bool valid = false;
    std::string text;
    std::string flags; // '1' on, '0' off
};

Expected ReferenceStatus(const std::string &arrived)
{
    Expected e;
    const char start[] = {'S', 'T', 'A', 'R', 'T'};
    if (arrived.size() < 5 + 48)
        return e;
    for (int i = 0; i < 5; ++i)
        if (arrived[size_t(i)] != start[i])
            return e;
    e.valid = true;
    for (size_t i = 0; i < arrived.size() && i < 58 && arrived[i] != '\0'; ++i)
        e.text.push_back(arrived[i]);
    for (size_t j = 0; j < 48; ++j)
        e.flags.push_back(arrived[5 + j] == '1' ? '1' : '0');
    return e;
}

bool ReferenceProbe(const std::string &arrived)
{
    return arrived.size() >= 3 && arrived[0] == 'L' && arrived[1] == 'E' && arrived[2] == 'D';
}

class Generator
{
public:
    explicit Generator(std::uint64_t seed) : m_rng(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    bool chance(int percent) { return below(100) < percent; }
    char anyByte() { return static_cast<char>(below(256)); }

    // Mostly '1' and '0', sometimes a zero byte or anything else.
    char flagByte()
    {
        const int r = below(100);
        if (r < 45)
            return '1';
        if (r < 80)
            return '0';
        if (r < 88)
            return '\0';
        return anyByte();
    }

    // A prefix that is right, or right but for one byte.
    std::string nearly(const std::string &word)
    {
        std::string s = word;
        if (chance(25)) {
            const size_t at = size_t(below(int(s.size())));
            s[at] = chance(30) ? '\0' : anyByte();
        }
        return s;
    }

    int lengthAround(std::initializer_list<int> centres, int maxLength)
    {
        if (chance(15))
            return below(maxLength + 1);
        const int centre = *(centres.begin() + below(int(centres.size())));
        return std::max(0, centre + below(5) - 2);
    }

    std::string statusReply()
    {
        const int length = lengthAround({3, 5, 53, 58, 58, 58}, 90);
        std::string s = chance(85) ? nearly("START") : std::string();
        while (int(s.size()) < length)
            s.push_back(s.size() < 53 ? flagByte() : (chance(10) ? '\0' : anyByte()));
        s.resize(size_t(length));
        return s;
    }

    std::string probeAnswer()
    {
        const int length = lengthAround({2, 3, 5}, 8);
        std::string s = chance(80) ? nearly("LED") : std::string();
        while (int(s.size()) < length)
            s.push_back(chance(50) ? "LED\r\n"[below(5)] : anyByte());
        s.resize(size_t(length));
        return s;
    }

    // Random cut points: the chunks the bytes are written in.
    std::vector<std::string> chunks(const std::string &bytes)
    {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t len = std::min(bytes.size() - at, size_t(1 + below(20)));
            out.push_back(bytes.substr(at, len));
            at += len;
        }
        return out;
    }

private:
    std::mt19937_64 m_rng;
};

// A pseudo-terminal whose master side the test holds: the slave is the "device" the link opens.
class Pty
{
public:
    Pty()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        char name[128];
        if (ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_path = name;
        // Holding the slave keeps the line up between the link's opens.
        m_slaveHold = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        tcgetattr(m_slaveHold, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_slaveHold, TCSANOW, &tio);
    }
    ~Pty()
    {
        if (m_slaveHold >= 0)
            close(m_slaveHold);
        if (m_master >= 0)
            close(m_master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return m_slaveHold >= 0; }
    const std::string &path() const { return m_path; }

    // Bytes that reached the device and nobody has read yet.
    int unread() const
    {
        int n = 0;
        return ioctl(m_slaveHold, FIONREAD, &n) == 0 ? n : -1;
    }

    // The board pulled: a link closed after this has no owed reply to wait for, which would cost
    // every case up to a second and prove nothing here.
    void hangUp()
    {
        if (m_master >= 0)
            close(m_master);
        m_master = -1;
    }

    // Waits for `command` from the link, then writes `chunks` with `gap` between them.
    // Returns false if the command never came. `finished`: when the last chunk was written.
    bool answer(char command, const std::vector<std::string> &chunks, std::chrono::microseconds gap,
                std::chrono::steady_clock::time_point *finished = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        for (;;) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char c;
                if (read(m_master, &c, 1) == 1 && c == command)
                    break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (i > 0 && gap > 0us)
                std::this_thread::sleep_for(gap);
            if (write(m_master, chunks[i].data(), chunks[i].size()) != ssize_t(chunks[i].size()))
                return false;
        }
        if (finished != nullptr)
            *finished = std::chrono::steady_clock::now();
        return true;
    }

private:
    int m_master = -1;
    int m_slaveHold = -1;
    std::string m_path;
};

enum class Delivery { Whole, Chunks, CutShort };

const char *Name(Delivery d)
{
    switch (d) {
    case Delivery::Whole:
        return "whole";
    case Delivery::Chunks:
        return "chunks";
    case Delivery::CutShort:
        return "cut short";
    }
    return "";
}

// Quoted with escapes, for failure messages.
QByteArray Show(const std::string &bytes)
{
    QByteArray out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out += char(c);
        else
            out += QByteArray("\\x") + QByteArray::number(c, 16).rightJustified(2, '0');
    }
    return out + "\"";
}

} // namespace

class TestProperty : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_seed = Seed();
        qInfo("seed %llu (set GLIMTRACE_PROPERTY_SEED to repeat another)",
              static_cast<unsigned long long>(m_seed));
    }

    void decodingMatchesTheRule()
    {
        Generator gen(m_seed);
        int validSeen = 0;
        for (int i = 0; i < 20000; ++i) {
            const std::string arrived = gen.statusReply();
            const Expected want = ReferenceStatus(arrived);
            std::string text = "untouched";
            LedFlags flags = Marker();
            const Detection got = DecodeStatusReply(arrived, text, flags);
            const QByteArray where = "case " + QByteArray::number(i) + ": " + Show(arrived);
            QVERIFY2((got == Detection::Valid) == want.valid, where);
            if (want.valid) {
                ++validSeen;
                QVERIFY2(text == want.text, where);
                QVERIFY2(FlagText(flags) == want.flags, where);
            } else {
                QVERIFY2(text == "untouched", where);
                QVERIFY2(flags == Marker(), where);
            }
        }
        // The generator must reach both outcomes often, or the comparison proves little.
        QVERIFY2(validSeen > 2000 && validSeen < 18000, QByteArray::number(validSeen));
    }

    void probeAnswerMatchesTheRule()
    {
        Generator gen(m_seed + 1);
        int accepted = 0;
        for (int i = 0; i < 20000; ++i) {
            const std::string arrived = gen.probeAnswer();
            const bool want = ReferenceProbe(arrived);
            accepted += want;
            QVERIFY2(IsProbeAnswer(arrived) == want,
                     "case " + QByteArray::number(i) + ": " + Show(arrived));
        }
        QVERIFY2(accepted > 2000 && accepted < 18000, QByteArray::number(accepted));
    }

    // What the link makes of bytes that really crossed a line: whole, in chunks with short gaps,
    // or cut short (the rest never comes, so the wait runs out).
    // Where the bytes can decide the outcome, a reply that does not complete ends only when the
    // wait runs out, and the answering thread may be scheduled late on a loaded machine. So the
    // wait is short first and longer only when it proved too short for this run: the attempt
    // counts when the last byte was written well before the link stopped waiting and none was
    // left unread. The longest is checked whatever happened, so a link that loses bytes still
    // fails. Where the bytes cannot decide (too few to count), the short wait keeps it quick.
    void exchangeThroughAPty()
    {
        Generator gen(m_seed + 2);
        constexpr int kShortWaitMs = 40;
        constexpr std::array<int, 3> kLongWaitsMs{300, 1500, 6000};
        constexpr auto kMargin = 100ms;
        for (int i = 0; i < 150; ++i) {
            const Delivery how = Delivery(gen.below(3));
            std::string sent = gen.statusReply();
            if (how == Delivery::CutShort)
                sent.resize(size_t(gen.below(int(sent.size()) + 1)));
            const std::vector<std::string> chunks =
                how == Delivery::Whole ? std::vector<std::string>{sent} : gen.chunks(sent);
            // The link reads no more than a reply's worth.
            const Expected want = ReferenceStatus(sent.substr(0, 58));
            // Gaps of up to 1.5 ms, at most 15 ms in all: well within the wait.
            const auto gap = std::chrono::microseconds(
                std::min<int>(gen.below(1500), 15000 / int(std::max<size_t>(1, chunks.size()))));
            const bool decisive = sent.size() >= size_t(kReplyMinimum);
            const QByteArray where = "case " + QByteArray::number(i) + " (" + Name(how) + ", " +
                                     QByteArray::number(int(chunks.size())) +
                                     " chunks): " + Show(sent);

            Detection got = Detection::NotValid;
            std::string text;
            LedFlags flags{};
            bool answered = false;
            for (size_t attempt = 0;; ++attempt) {
                const int waitMs = decisive ? kLongWaitsMs[attempt] : kShortWaitMs;
                Pty pty;
                QVERIFY(pty.ok());
                BoardLink link({pty.path()});
                QCOMPARE(link.OpenBoardPort(1), 1);
                std::chrono::steady_clock::time_point finished;
                std::thread board(
                    [&] { answered = pty.answer(kDetectCommand, chunks, gap, &finished); });
                text = "untouched";
                flags = Marker();
                got = link.RunErrorDetection(waitMs, text, flags);
                const auto returned = std::chrono::steady_clock::now();
                board.join();
                const bool complete = link.lastExchange().received.size() == size_t(kReplySize);
                // A complete reply ends the wait at once: no wait decides it.
                const bool inTime =
                    answered && (complete || (finished + kMargin <= returned && pty.unread() == 0));
                pty.hangUp();
                if (!decisive || inTime || attempt + 1 == kLongWaitsMs.size())
                    break;
                qInfo("%s: the bytes came late for a %d ms wait, again with a longer one",
                      where.constData(), waitMs);
            }
            QVERIFY2(answered, where);
            QVERIFY2(got != Detection::BoardGone, where);
            QVERIFY2((got == Detection::Valid) == want.valid, where);
            if (want.valid) {
                QVERIFY2(text == want.text, where);
                QVERIFY2(FlagText(flags) == want.flags, where);
            } else {
                QVERIFY2(text == "untouched", where);
                QVERIFY2(flags == Marker(), where);
            }
        }
    }

    void probeThroughAPty()
    {
        Generator gen(m_seed + 3);
        for (int i = 0; i < 150; ++i) {
            const Delivery how = Delivery(gen.below(3));
            std::string sent = gen.probeAnswer();
            if (how == Delivery::CutShort)
                sent.resize(size_t(gen.below(int(sent.size()) + 1)));
            // The probe waits only 10 ms: chunks go out back to back.
            const std::vector<std::string> chunks =
                how == Delivery::Whole ? std::vector<std::string>{sent} : gen.chunks(sent);
            Pty pty;
            QVERIFY(pty.ok());
            BoardLink link({pty.path()});
            bool answered = false;
            std::thread board([&] { answered = pty.answer(kProbeCommand, chunks, 0us); });
            link.setProbeWait(sent.size() >= 3 ? std::chrono::milliseconds(1000) : kProbeWait);
            const int got = link.ProbeBoard(1);
            board.join();
            const QByteArray where =
                "case " + QByteArray::number(i) + " (" + Name(how) + "): " + Show(sent);
            QVERIFY2(answered, where);
            QVERIFY2(got == (ReferenceProbe(sent) ? 1 : 0), where);
            QVERIFY2(link.isOpen() == (got == 1), where);
        }
    }

private:
    std::uint64_t m_seed = kDefaultSeed;
};

QTEST_GUILESS_MAIN(TestProperty)
#include "test_property.moc"
