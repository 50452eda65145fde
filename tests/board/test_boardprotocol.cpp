// The board protocol against the simulated board on pseudo-terminals: the probe, the search,
// the status exchange under the faults a real line shows, and the decoding rule itself.
#include "boardlink.h"
#include "flagtext.h"
#include "loadallowance.h"
#include "portkinds.h"
#include "simboard.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::string)

namespace
{

// Bytes queued for the link to read.
int Queued(const BoardLink &link)
{
    int n = -1;
    ioctl(int(link.comPort.nativeHandle()), FIONREAD, &n);
    return n;
}

// Runs `body` in a child process, as nobody when this process is root (which passes every
// permission check), and returns its exit status.
template <typename F> int AsOrdinaryUser(F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A board whose replies come `delay` after their request, each numbered by the request.
SimFaults NumberedRepliesLate(std::chrono::milliseconds delay)
{
    SimFaults f;
    f.replyDelay = delay;
    f.countReplies = true;
    return f;
}

} // namespace

class TestBoardProtocol : public QObject
{
    Q_OBJECT
private slots:
    void channelOrder()
    {
        // Two blocks of 24: eight red, eight green, eight blue, position by position.
        QCOMPARE(LedFlagIndex(0, 0), 0);
        QCOMPARE(LedFlagIndex(0, 1), 8);
        QCOMPARE(LedFlagIndex(0, 2), 16);
        QCOMPARE(LedFlagIndex(7, 2), 23);
        QCOMPARE(LedFlagIndex(8, 0), 24);
        QCOMPARE(LedFlagIndex(15, 1), 39);
        QCOMPARE(LedFlagIndex(15, 2), 47);
        std::vector<bool> seen(48);
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 3; ++c)
                seen[size_t(LedFlagIndex(p, c))] = true;
        QVERIFY(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    }

    void decodeStatusReply_data()
    {
        QTest::addColumn<std::string>("received");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<std::string>("flags");
        QTest::addColumn<std::string>("text");
        const std::string ones(48, '1'), zeros(48, '0'), tail("\r\nab\n");
        QTest::newRow("48 good") << "START" + ones + tail << true << ones << "START" + ones + tail;
        QTest::newRow("48 failed")
            << "START" + zeros + tail << true << zeros << "START" + zeros + tail;
        std::string odd = ones;
        odd[0] = '2';
        odd[1] = ' ';
        odd[2] = '\x01';
        odd[47] = 'I';
        std::string oddFlags = ones;
        oddFlags[0] = oddFlags[1] = oddFlags[2] = oddFlags[47] = '0';
        QTest::newRow("only the character 1 is good")
            << "START" + odd + tail << true << oddFlags << "START" + odd + tail;
        QTest::newRow("flags complete, trailer missing")
            << "START" + ones << true << ones << "START" + ones;
        QTest::newRow("one flag missing")
            << "START" + ones.substr(1) << false << std::string() << std::string();
        QTest::newRow("START alone")
            << std::string("START") << false << std::string() << std::string();
        QTest::newRow("STARX") << "STARX" + ones + tail << false << std::string() << std::string();
        QTest::newRow("nothing") << std::string() << false << std::string() << std::string();
        QTest::newRow("zero byte ends the text") << "START" + ones + std::string("\r\n\0xy", 5)
                                                 << true << ones << "START" + ones + "\r\n";
        QTest::newRow("zero among the flags: cleared, and ends the text")
            << "START" + std::string(1, '\0') + ones.substr(1) + tail << true
            << "0" + ones.substr(1) << std::string("START");
    }
    void decodeStatusReply()
    {
        QFETCH(std::string, received);
        QFETCH(bool, valid);
        QFETCH(std::string, flags);
        QFETCH(std::string, text);
        std::string replyText = "untouched";
        LedFlags decoded = Marker();
        QCOMPARE(DecodeStatusReply(received, replyText, decoded),
                 valid ? Detection::Valid : Detection::NotValid);
        if (valid) {
            QCOMPARE(FlagText(decoded), flags);
            QCOMPARE(replyText, text);
        } else {
            QCOMPARE(replyText, std::string("untouched"));
            QVERIFY(decoded == Marker());
        }
    }

    void probeAnswers_data()
    {
        QTest::addColumn<std::string>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("problem");
        QTest::addColumn<std::string>("sent");
        const int none = -1;
        QTest::newRow("LED") << std::string("LED") << true << none << std::string("?");
        QTest::newRow("LED and two more")
            << std::string("LED\r\n") << true << none << std::string("?");
        // The start of the answer is waited for, not asked again.
        QTest::newRow("LE only") << std::string("LE") << false << int(PortProblem::AnsweredLate)
                                 << std::string("?");
        QTest::newRow("LEX") << std::string("LEX") << false << int(PortProblem::WrongAnswer)
                             << std::string("?");
        QTest::newRow("xLED") << std::string("xLED") << false << int(PortProblem::WrongAnswer)
                              << std::string("?");
        // Silence gets a second chance, and no third.
        QTest::newRow("silence") << std::string() << false << int(PortProblem::NoAnswer)
                                 << std::string("??");
    }
    void probeAnswers()
    {
        QFETCH(std::string, answer);
        QFETCH(bool, accepted);
        QFETCH(int, problem);
        QFETCH(std::string, sent);
        SimFaults f;
        f.probeAnswer = answer;
        SimBoard board(f);
        QVERIFY(board.start());
        BoardLink link({board.path()});
        AllowForLoad(link, true);
        QCOMPARE(link.ProbeBoard(1), accepted ? 1 : 0);
        QCOMPARE(link.isOpen(), accepted);
        if (!accepted) {
            QCOMPARE(link.lastSearch().size(), size_t(1));
            QCOMPARE(int(link.lastSearch()[0].problem), problem);
        }
        // A device that stays silent may take the probe only after the wait is over.
        QTRY_COMPARE(board.receivedLog(), sent);
    }

    void lateProbeAnswerIsFound_data()
    {
        // The board answers each "?" this late; the ports in front of it, as in search().
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<bool>("plugIn"); // probed as a device that just appeared
        QTest::newRow("30 ms late, alone") << 30 << QStringList{"board"} << false;
        QTest::newRow("30 ms late, behind silent and wrong")
            << 30 << QStringList{"silent", "wrong", "board", "silent"} << false;
        QTest::newRow("30 ms late, at plug-in") << 30 << QStringList{"silent", "board"} << true;
    }
    void lateProbeAnswerIsFound()
    {
        QFETCH(int, delayMs);
        QFETCH(QStringList, ports);
        QFETCH(bool, plugIn);
        std::vector<std::unique_ptr<SimBoard>> sims;
        std::vector<std::string> paths;
        int boardAt = 0;
        for (const QString &kind : ports) {
            SimFaults f;
            f.probeDelay = std::chrono::milliseconds(delayMs);
            sims.push_back(std::make_unique<SimBoard>(f, kind == "silent" ? SimPersonality::Silent
                                                         : kind == "wrong"
                                                             ? SimPersonality::WrongAnswer
                                                             : SimPersonality::Board));
            QVERIFY(sims.back()->start());
            paths.push_back(sims.back()->path());
            if (kind == "board")
                boardAt = int(sims.size());
        }
        // The board's own first wait, which a late board misses; the second one gets time for a
        // loaded machine.
        BoardLink link(paths);
        link.setLateProbeWait(kLoadedProbeWait);
        link.setReplySlack(kLoadedReplySlack);
        const int found =
            plugIn ? link.ProbePaths({paths[size_t(boardAt - 1)]}) : link.FindBoardPort();
        QCOMPARE(found, boardAt);
        // No port got more than two "?", and at plug-in only the device that appeared was asked.
        for (size_t i = 0; i < sims.size(); ++i) {
            const std::string log = sims[i]->receivedLog();
            if (plugIn && int(i) + 1 != boardAt)
                QCOMPARE(log, std::string());
            else
                QVERIFY2(log == "?" || log == "??", log.c_str());
        }
        // The answer to a second "?" is not taken for the first reply.
        std::string text;
        LedFlags flags{};
        QCOMPARE(link.RunErrorDetection(200, text, flags), Detection::Valid);
        QVERIFY2(text.compare(0, 5, "START") == 0, text.c_str());
    }

    void lateReplyIsNeverTheNextRequestsAnswer()
    {
        // The board answers 250 ms late; the link waits 200 ms.
        SimFaults f = NumberedRepliesLate(250ms);
        SimBoard board(f);
        QVERIFY(board.start());
        BoardLink link({board.path()});
        AllowForLoad(link);
        QCOMPARE(link.FindBoardPort(), 1);
        std::string text;
        LedFlags flags{};
        // Turn after turn, at once: no reply may pass for the one to the request after it. A turn
        // while a reply is owed asks nothing; it only watches for that reply.
        int sent = 0;
        for (int turn = 1; turn <= 4; ++turn) {
            const Detection d = link.RunErrorDetection(200, text, flags);
            sent += link.lastExchange().requestSent ? 1 : 0;
            const std::string taken = "turn " + std::to_string(turn) + " took reply " +
                                      (text.size() >= 3 ? text.substr(text.size() - 3) : text);
            QVERIFY2(d == Detection::NotValid, taken.c_str());
        }
        QVERIFY(sent >= 2);
        // Once the board is on time again, the next request gets its own reply, not the late one.
        QTRY_COMPARE(board.statusRequests(), sent);
        f.replyDelay = 0ms;
        board.setFaults(f);
        link.setReplySlack(kLoadedReplySlack);
        QCOMPARE(link.RunErrorDetection(200, text, flags), Detection::Valid);
        char number[16];
        std::snprintf(number, sizeof number, "\r\n%03d", sent + 1);
        QCOMPARE(text.substr(text.size() - 5), std::string(number));
    }

    void replyBelongsToItsRequest_data()
    {
        // The I/O around the reply rule (its timelines are played in virtual time by
        // test_replyledger). The board's delay before each reply (the last one repeats), the
        // link's wait, the interval from request to request, how many requests; the ticks whose
        // reply must be taken, and the first tick from which every reply that is not taken must
        // be told as late.
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QList<int>>("taken");
        QTest::addColumn<int>("lateFrom");
        QTest::newRow("on time") << QList<int>{0} << 100 << 0 << 4 << QList<int>{1, 2, 3, 4} << 0;
        QTest::newRow("250 late, wait 100, every 200")
            << QList<int>{250} << 100 << 200 << 6 << QList<int>{} << 2;
        // A request the board never answered, then replies on time again: one tick goes unasked,
        // and every reply after is taken.
        QTest::newRow("one request never answered")
            << QList<int>{0, -1, 0} << 100 << 500 << 8 << QList<int>{1, 4, 5, 6, 7, 8} << 0;
    }
    void replyBelongsToItsRequest()
    {
        QFETCH(QList<int>, delays);
        QFETCH(int, waitMs);
        QFETCH(int, intervalMs);
        QFETCH(int, requests);
        QFETCH(QList<int>, taken);
        QFETCH(int, lateFrom);
        auto delayOf = [&](int request) {
            return std::chrono::milliseconds(delays[std::min(request, int(delays.size())) - 1]);
        };
        SimBoard board(NumberedRepliesLate(delayOf(1)));
        QVERIFY(board.start());
        BoardLink link({board.path()});
        AllowForLoad(link);
        QCOMPARE(link.FindBoardPort(), 1);
        const auto start = std::chrono::steady_clock::now();
        QStringList seen;
        int sent = 0;
        for (int request = 1; request <= requests; ++request) {
            // Start to start, as the window's timer and --interval pace them.
            std::this_thread::sleep_until(start +
                                          (request - 1) * std::chrono::milliseconds(intervalMs));
            SimFaults f = board.faults();
            // A delay below 0: the board never answers that request.
            f.replyDelay = std::max(delayOf(request), std::chrono::milliseconds(0));
            f.truncateTo = delayOf(request).count() < 0 ? 0 : -1;
            board.setFaults(f);
            std::string text;
            LedFlags flags{};
            const Detection d = link.RunErrorDetection(waitMs, text, flags);
            if (link.lastExchange().requestSent)
                ++sent;
            const std::string number = text.size() >= 3 ? text.substr(text.size() - 3) : text;
            seen << QString::asprintf("%d:%s", request,
                                      d == Detection::Valid ? number.c_str() : "-");
            // Never the answer to another request: the board numbers the requests it received.
            if (d == Detection::Valid)
                QVERIFY2(std::stoi(number) == sent, qPrintable(seen.join(' ')));
            else
                QVERIFY2(!taken.contains(request), qPrintable(seen.join(' ')));
            if (d != Detection::Valid && lateFrom > 0 && request >= lateFrom)
                QVERIFY2(link.lastExchange().lateBy.count() > 0, qPrintable(seen.join(' ')));
        }
        qInfo("%s", qPrintable(seen.join(' ')));
    }

    void lineIsQuietForTheNextProgramAfterALateReply()
    {
        // The board answers 300 ms late; the first program waits 200 ms and ends.
        SimBoard board(NumberedRepliesLate(300ms));
        QVERIFY(board.start());
        {
            BoardLink first({board.path()});
            AllowForLoad(first);
            QCOMPARE(first.FindBoardPort(), 1);
            std::string text;
            LedFlags flags{};
            QCOMPARE(first.RunErrorDetection(200, text, flags), Detection::NotValid);
        }
        // The next one finds the board at once, its probe not lost behind the late reply.
        BoardLink next({board.path()});
        AllowForLoad(next);
        QCOMPARE(next.FindBoardPort(), 1);
        QCOMPARE(board.receivedLog(), std::string("?T?"));
    }

    void search_data()
    {
        // Each port in front of the board: "absent", "silent", "wrong", "held" (a board that
        // another open holds), "board".
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<int>("found");
        QTest::newRow("board on COM1") << QStringList{"board", "board"} << 1;
        QTest::newRow("six absent, board on COM7")
            << QStringList{"absent", "absent", "absent", "absent", "absent", "absent", "board"}
            << 7;
        QTest::newRow("behind silent and wrong")
            << QStringList{"silent", "wrong", "absent", "board"} << 4;
        QTest::newRow("held board is passed over") << QStringList{"held", "board"} << 2;
        QTest::newRow("no board") << QStringList{"silent", "wrong", "absent"} << 0;
        QTest::newRow("no ports") << QStringList{} << 0;
    }
    void search()
    {
        QFETCH(QStringList, ports);
        QFETCH(int, found);
        QTemporaryDir dir;
        std::vector<std::unique_ptr<SimBoard>> sims;
        std::vector<std::string> paths;
        ComPort holder;
        for (const QString &kind : ports) {
            if (kind == "absent") {
                paths.push_back(dir.filePath("ttyGONE").toStdString());
                sims.push_back(nullptr);
                continue;
            }
            auto personality = kind == "silent"  ? SimPersonality::Silent
                               : kind == "wrong" ? SimPersonality::WrongAnswer
                                                 : SimPersonality::Board;
            sims.push_back(std::make_unique<SimBoard>(SimFaults{}, personality));
            QVERIFY(sims.back()->start());
            paths.push_back(sims.back()->path());
            if (kind == "held")
                QCOMPARE(OpenComPort(holder, paths.back().c_str(), 1600, 1600, 2400), 1);
        }
        BoardLink link(paths);
        AllowForLoad(link, true);
        QCOMPARE(link.FindBoardPort(), found);
        QCOMPARE(link.isOpen(), found > 0);
        QCOMPARE(link.openPortNumber(), found);
        // Every port before the board was asked, none after it was opened.
        for (size_t i = 0; i < sims.size(); ++i) {
            if (!sims[i] || ports[int(i)] == "held")
                continue;
            // With no board found, silent ports are asked a second time.
            const bool asked = found == 0 || int(i) < found;
            const bool twice = found == 0 && ports[int(i)] == "silent";
            QTRY_COMPARE(sims[i]->receivedLog(), std::string(twice ? "??" : asked ? "?" : ""));
        }
        // Searching again while connected closes the port first and finds the same board.
        if (found > 0) {
            QCOMPARE(link.FindBoardPort(), found);
            QCOMPARE(link.PortPath(found), paths[size_t(found - 1)]);
        }
        CloseComPort(holder);
    }

    void searchSaysWhyEachPortWasPassedOver_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("problem");
        QTest::newRow("empty entry") << "empty" << int(PortProblem::NoDevice);
        QTest::newRow("missing path") << "missing" << int(PortProblem::NoSuchDevice);
        QTest::newRow("regular file") << "file" << int(PortProblem::NotATerminal);
        QTest::newRow("owner-only device") << "denied" << int(PortProblem::PermissionDenied);
        QTest::newRow("held by another open") << "held" << int(PortProblem::InUse);
        QTest::newRow("silent") << "silent" << int(PortProblem::NoAnswer);
        QTest::newRow("wrong answer") << "wrong" << int(PortProblem::WrongAnswer);
        QTest::newRow("answered late") << "late" << int(PortProblem::AnsweredLate);
    }
    void searchSaysWhyEachPortWasPassedOver()
    {
        QFETCH(QString, kind);
        QFETCH(int, problem);
        PortKinds kinds;
        const std::vector<std::string> paths{kinds.make(kind), kinds.make("missing"),
                                             kinds.make("board")};
        // The search runs as an ordinary user would run it; its findings come back as the
        // child's exit status: the board's number, then the problems recorded.
        const int status = AsOrdinaryUser([&] {
            BoardLink link(paths);
            AllowForLoad(link, true);
            if (link.FindBoardPort() != 3 || link.lastSearch().size() != 2)
                return 1;
            const PortAttempt &first = link.lastSearch()[0];
            if (first.number != 1 || first.path != paths[0] || int(first.problem) != problem)
                return 2;
            if (link.lastSearch()[1].problem != PortProblem::NoSuchDevice)
                return 3;
            // A port where something can be done outweighs one with nothing behind it.
            const PortAttempt *telling = MostTellingAttempt(link.lastSearch());
            const bool firstTells = kind != "empty";
            return telling == &link.lastSearch()[firstTells ? 0 : 1] ? 0 : 4;
        });
        QCOMPARE(status, 0);
    }

    void repeatedSearchesAsAnOrdinaryUser()
    {
        // The simulator holds its side open, as ModemManager or a terminal program may: a device
        // left exclusive by one search would refuse every later open but root's.
        SimBoard board;
        QVERIFY(board.start());
        chmod(board.path().c_str(), 0666);
        const int status = AsOrdinaryUser([&] {
            for (int i = 0; i < 10; ++i) {
                BoardLink link({board.path()});
                AllowForLoad(link, true);
                if (link.FindBoardPort() != 1 || link.SendKey(BoardKey::Ok) != 1)
                    return 10 + i;
            }
            return 0;
        });
        QCOMPARE(status, 0);
    }

    void boardThatStopsTakingBytesCostsOneWriteBound()
    {
        SimFaults f;
        f.stallAfter = 1;
        SimBoard board(f);
        QVERIFY(board.start());
        BoardLink link({board.path()});
        AllowForLoad(link, true);
        QCOMPARE(link.FindBoardPort(), 1);
        std::string text;
        LedFlags flags{};
        QCOMPARE(link.RunErrorDetection(100, text, flags), Detection::Valid);
        QTRY_VERIFY(!board.takingBytes());
        // The first request waits out the write bound; after that, requests and keys only try.
        QCOMPARE(link.RunErrorDetection(100, text, flags), Detection::NotValid);
        QVERIFY(!link.lastExchange().requestSent);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(link.RunErrorDetection(100, text, flags), Detection::NotValid);
            QCOMPARE(link.SendKey(BoardKey::Ok), 0);
        }
        QVERIFY(std::chrono::steady_clock::now() - start < kWriteTimeout);
        // Once the line moves again, so does the link.
        board.setFaults(SimFaults{});
        board.setTakingBytes(true);
        QCOMPARE(link.RunErrorDetection(200, text, flags), Detection::Valid);
        QCOMPARE(link.SendKey(BoardKey::Ok), 1);
    }

    void searchPassesOverPortsThatTakeNoBytes()
    {
        std::vector<std::unique_ptr<SimBoard>> stuck;
        std::vector<std::string> paths;
        for (int i = 0; i < 4; ++i) {
            stuck.push_back(std::make_unique<SimBoard>());
            QVERIFY(stuck.back()->start());
            stuck.back()->setTakingBytes(false);
            paths.push_back(stuck.back()->path());
        }
        SimBoard board;
        QVERIFY(board.start());
        paths.push_back(board.path());
        BoardLink link(paths);
        AllowForLoad(link, true);
        const auto start = std::chrono::steady_clock::now();
        QCOMPARE(link.FindBoardPort(), 5);
        // Each stuck port costs the probe's own wait, not the write bound.
        QVERIFY(std::chrono::steady_clock::now() - start < kWriteTimeout);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int(link.lastSearch()[size_t(i)].problem), int(PortProblem::ProbeNotTaken));
    }

    void openingAnotherPortReleasesTheFirst()
    {
        SimBoard first, second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        BoardLink link({first.path(), second.path()});
        AllowForLoad(link, true);
        QCOMPARE(link.ProbeBoard(1), 1);
        QCOMPARE(link.ProbeBoard(2), 1);
        QCOMPARE(link.openPortNumber(), 2);
        ComPort other;
        QCOMPARE(OpenComPort(other, first.path().c_str(), 1600, 1600, 2400), 1);
        CloseComPort(other);
    }

    void searchTriesAtMost32Ports()
    {
        QTemporaryDir dir;
        std::vector<std::string> paths(32, dir.filePath("absent").toStdString());
        SimBoard board;
        QVERIFY(board.start());
        paths.push_back(board.path()); // COM33: never tried
        BoardLink link(paths);
        AllowForLoad(link, true);
        QCOMPARE(link.FindBoardPort(), 0);
        QCOMPARE(board.receivedLog(), std::string());
    }

    void exchangeUnderFaults_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("truncate");
        QTest::addColumn<int>("extra");
        QTest::addColumn<int>("flood");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("valid");
        // chunk gap delay truncate extra flood wait valid
        QTest::newRow("whole") << 0 << 0 << 0 << -1 << 0 << 0 << 200 << true;
        QTest::newRow("split in chunks") << 7 << 10 << 0 << -1 << 0 << 0 << 200 << true;
        QTest::newRow("late but within the wait") << 0 << 0 << 50 << -1 << 0 << 0 << 200 << true;
        QTest::newRow("later than the wait") << 0 << 0 << 150 << -1 << 0 << 0 << 100 << false;
        QTest::newRow("chunks outlast the wait") << 10 << 40 << 0 << -1 << 0 << 0 << 100 << false;
        QTest::newRow("START only") << 0 << 0 << 0 << 5 << 0 << 0 << 200 << false;
        QTest::newRow("cut inside the flags") << 0 << 0 << 0 << 40 << 0 << 0 << 200 << false;
        QTest::newRow("flags complete, trailer cut") << 0 << 0 << 0 << 53 << 0 << 0 << 200 << true;
        QTest::newRow("longer than 58 bytes") << 0 << 0 << 0 << -1 << 30 << 0 << 200 << true;
        QTest::newRow("garbage before the reply") << 0 << 0 << 0 << -1 << 0 << 300 << 200 << false;
    }
    void exchangeUnderFaults()
    {
        QFETCH(int, chunk);
        QFETCH(int, gapMs);
        QFETCH(int, delayMs);
        QFETCH(int, truncate);
        QFETCH(int, extra);
        QFETCH(int, flood);
        QFETCH(int, waitMs);
        QFETCH(bool, valid);
        SimFaults f;
        f.failedChannels = {0, 17, 47};
        f.chunkSize = chunk;
        f.chunkGap = std::chrono::milliseconds(gapMs);
        f.replyDelay = std::chrono::milliseconds(delayMs);
        f.truncateTo = truncate;
        f.extraBytes = extra;
        f.floodBefore = flood;
        SimBoard board(f);
        QVERIFY(board.start());
        BoardLink link({board.path()});
        AllowForLoad(link); // the reply's timing is what this test is about
        QCOMPARE(link.FindBoardPort(), 1);

        std::string text = "untouched";
        LedFlags flags = Marker();
        QCOMPARE(link.RunErrorDetection(waitMs, text, flags),
                 valid ? Detection::Valid : Detection::NotValid);
        if (valid) {
            QCOMPARE(FlagText(flags), board.flagString());
            const size_t sent = truncate >= 0 ? size_t(truncate) : 58;
            QCOMPARE(text, ("START" + board.flagString() + "\r\n0\r\n").substr(0, sent));
        } else {
            QCOMPARE(text, std::string("untouched"));
            QVERIFY(flags == Marker());
        }

        // Whatever of this reply is still on its way or queued must not pass for the next one:
        // wait until the board has sent all of it.
        QTRY_COMPARE_WITH_TIMEOUT(board.statusReplies(), 1, 5000);
        board.setChannelFailed(5, true);
        board.setFaults(SimFaults{});
        link.setReplySlack(kLoadedReplySlack);
        QCOMPARE(link.RunErrorDetection(200, text, flags), Detection::Valid);
        QCOMPARE(FlagText(flags), board.flagString());
        QCOMPARE(text.size(), size_t(58));
    }

    void drainDiscardsEverythingQueued()
    {
        SimBoard board;
        QVERIFY(board.start());
        BoardLink link({board.path()});
        AllowForLoad(link, true);
        QCOMPARE(link.FindBoardPort(), 1);
        // More than one reply's worth of stale bytes, shaped like a reply with every flag good.
        const std::string stale =
            "START" + std::string(48, '1') + "\r\n0\r\nSTART" + std::string(200, '1');
        board.inject(stale);
        board.setChannelFailed(9, true);
        QTRY_COMPARE(Queued(link), int(stale.size()));
        std::string text;
        LedFlags flags{};
        QCOMPARE(link.RunErrorDetection(200, text, flags), Detection::Valid);
        QCOMPARE(flags[9], std::uint8_t(0));
        QCOMPARE(FlagText(flags), board.flagString());
    }

    void hangUpInTheMiddleOfAnExchange()
    {
        SimFaults f;
        f.hangUpAfter = 1; // the second request gets half a reply, then the line drops
        SimBoard board(f);
        QVERIFY(board.start());
        BoardLink link({board.path()});
        AllowForLoad(link, true);
        QCOMPARE(link.FindBoardPort(), 1);
        std::string text;
        LedFlags flags{};
        QCOMPARE(link.RunErrorDetection(200, text, flags), Detection::Valid);
        const std::string firstText = text;
        QCOMPARE(link.RunErrorDetection(200, text, flags), Detection::BoardGone);
        QVERIFY(!link.isOpen());
        QCOMPARE(text, firstText);
        // Gone stays gone: nothing more goes out, nothing is claimed.
        QCOMPARE(link.RunErrorDetection(200, text, flags), Detection::NotValid);
        QCOMPARE(link.SendKey(BoardKey::Ok), 0);
        QCOMPARE(link.FindBoardPort(), 0);
    }

    void keysReachTheBoard()
    {
        SimBoard board;
        QVERIFY(board.start());
        BoardLink link({board.path()});
        AllowForLoad(link, true);
        QCOMPARE(link.SendKey(BoardKey::Ok), 0); // not connected: the key is lost
        QCOMPARE(link.FindBoardPort(), 1);
        for (BoardKey k : {BoardKey::Right, BoardKey::Left, BoardKey::Ok, BoardKey::Escape})
            QCOMPARE(link.SendKey(k), 1);
        QTRY_COMPARE(board.receivedLog(), std::string("?dasq"));

        board.hangUp();
        QTRY_VERIFY(!board.connected());
        QCOMPARE(link.SendKey(BoardKey::Ok), -1);
        QVERIFY(!link.isOpen());
    }

    void boardComesBackOnTheSamePath()
    {
        QTemporaryDir dir;
        SimFaults f;
        f.comeBackAfter = 50ms;
        SimBoard board(f);
        const std::string link = dir.filePath("kestrola").toStdString();
        QVERIFY(board.start(link));
        BoardLink boardLink({link});
        AllowForLoad(boardLink, true);
        QCOMPARE(boardLink.FindBoardPort(), 1);
        board.hangUp();
        std::string text;
        LedFlags flags{};
        QTRY_COMPARE(board.hangUps(), 1);
        QCOMPARE(boardLink.RunErrorDetection(200, text, flags), Detection::BoardGone);
        QTRY_VERIFY(board.connected());
        QCOMPARE(boardLink.FindBoardPort(), 1);
        QCOMPARE(boardLink.RunErrorDetection(200, text, flags), Detection::Valid);
    }

    void hangUpAfterRepeatsOnEveryComeBack()
    {
        // A board that drops off every third request and comes back: the periodic unplug that
        // scripts/window-load.sh puts the window program through. While it is away its link is
        // gone too, as a udev link is: nothing can open a stranger's terminal through it.
        QTemporaryDir dir;
        SimFaults f;
        f.hangUpAfter = 2;
        f.comeBackAfter = 300ms;
        SimBoard board(f);
        const std::string link = dir.filePath("kestrola").toStdString();
        QVERIFY(board.start(link));
        BoardLink boardLink({link});
        AllowForLoad(boardLink, true);
        std::string text;
        LedFlags flags{};
        for (int round = 1; round <= 3; ++round) {
            QTRY_COMPARE(boardLink.FindBoardPort(), 1);
            QCOMPARE(boardLink.RunErrorDetection(200, text, flags), Detection::Valid);
            QCOMPARE(boardLink.RunErrorDetection(200, text, flags), Detection::Valid);
            QCOMPARE(boardLink.RunErrorDetection(200, text, flags), Detection::BoardGone);
            QTRY_COMPARE(board.hangUps(), round);
            QVERIFY(!QFileInfo(QString::fromStdString(link)).isSymLink());
        }
    }
};

QTEST_GUILESS_MAIN(TestBoardProtocol)
#include "test_boardprotocol.moc"
