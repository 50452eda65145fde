// The board's record: counts, times and changes per channel, the gaps when the board was away,
// the bound on its rows, the fault log's CSV, and the counts against what a flickering simulated
// board says it sent, through the link and through the window's logic.
#include "fakeview.h"
#include "faultrecord.h"
#include "loadallowance.h"
#include "mainformlogic.h"
#include "simbench.h"
#include "simboard.h"

#include <QTest>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>

Q_DECLARE_METATYPE(std::string)

namespace
{

using namespace std::chrono_literals;

// 2024-05-01 14:03:07 UTC, then a detection every 500 ms.
const RecordTime kStart = RecordTime(1714572187s);
RecordTime At(int detection)
{
    return kStart + detection * 500ms;
}

LedFlags FailedOnly(const std::string &channels)
{
    LedFlags flags = AllLedsOn();
    std::stringstream list(channels);
    std::string item;
    while (std::getline(list, item, ','))
        if (!item.empty())
            flags[std::stoi(item)] = 0;
    return flags;
}

// One detection per element, each a comma-separated list of the channels reported failed.
FaultRecord Recorded(const std::vector<std::string> &detections)
{
    FaultRecord record;
    record.BoardFound("/dev/ttyACM0", At(0));
    for (std::size_t i = 0; i < detections.size(); ++i)
        record.RecordValid(FailedOnly(detections[i]), At(static_cast<int>(i)));
    return record;
}

} // namespace

class TestFaultRecord : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The log's times in a fixed zone, so its text can be compared.
        qputenv("TZ", "UTC");
        tzset();
    }

    void countsTimesAndChanges_data()
    {
        QTest::addColumn<QStringList>("detections"); // channel 5's state, '1' failed
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("first"); // detection number of the first failure, -1 none
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("changes"); // 'F' to failed, 'G' to good, in order
        QTest::newRow("never fails") << QStringList{"", "", ""} << 0 << -1 << -1 << "";
        QTest::newRow("fails once") << QStringList{"", "5", ""} << 1 << 1 << 1 << "FG";
        QTest::newRow("failed from the start") << QStringList{"5", "5", ""} << 2 << 0 << 1 << "FG";
        QTest::newRow("comes and goes")
            << QStringList{"5", "", "5", "", ""} << 2 << 0 << 2 << "FGFG";
        QTest::newRow("still failed at the end")
            << QStringList{"", "5,20", "5"} << 2 << 1 << 2 << "F";
    }
    void countsTimesAndChanges()
    {
        QFETCH(QStringList, detections);
        QFETCH(int, failures);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, changes);
        std::vector<std::string> list;
        for (const QString &d : detections)
            list.push_back(d.toStdString());
        const FaultRecord record = Recorded(list);

        QCOMPARE(record.validDetections(), static_cast<int>(list.size()));
        const ChannelRecord &c = record.channel(5);
        QCOMPARE(c.failures, failures);
        QCOMPARE(record.everFailed(5), failures > 0);
        QCOMPARE(c.firstFailure.has_value(), first >= 0);
        if (first >= 0) {
            QVERIFY(*c.firstFailure == At(first));
            QVERIFY(*c.lastFailure == At(last));
        }
        QString seen;
        for (const RecordEvent &e : record.events())
            if (e.channel == 5)
                seen += e.kind == RecordEvent::Failed ? 'F' : 'G';
        QCOMPARE(seen, changes);
        // Channels that never failed have no record but their count of detections.
        QCOMPARE(record.channel(0).failures, 0);
        QCOMPARE(ChannelRecordText(record, 0),
                 "no failure in " + std::to_string(list.size()) + " detections");
    }

    void invalidRepliesCountApart()
    {
        FaultRecord record = Recorded({"5"});
        record.RecordInvalid();
        record.RecordInvalid();
        QCOMPARE(record.validDetections(), 1);
        QCOMPARE(record.invalidReplies(), 2);
        QCOMPARE(record.channel(5).failures, 1);
    }

    void sameBoardKeepsItsRecordAcrossAGap()
    {
        FaultRecord record = Recorded({"5", ""});
        record.BoardLost(At(2));
        record.BoardLost(At(3)); // lost once, however often it is said
        record.BoardFound("/dev/ttyACM0", At(4));
        record.RecordValid(FailedOnly("5"), At(5));
        QCOMPARE(record.validDetections(), 3);
        QCOMPARE(record.channel(5).failures, 2);
        // Without an identity the board is known by its path.
        QCOMPARE(FaultLogCsv(record),
                 std::string("time,board,channel,position,colour,state\r\n"
                             "2024-05-01T14:03:07.000+00:00,/dev/ttyACM0,5,5,red,failed\r\n"
                             "2024-05-01T14:03:07.500+00:00,/dev/ttyACM0,5,5,red,good\r\n"
                             "2024-05-01T14:03:08.000+00:00,/dev/ttyACM0,,,,board lost\r\n"
                             "2024-05-01T14:03:09.000+00:00,/dev/ttyACM0,,,,board found "
                             "again\r\n"
                             "2024-05-01T14:03:09.500+00:00,/dev/ttyACM0,5,5,red,failed\r\n"));

        // Another board's record starts afresh.
        record.BoardLost(At(6));
        record.BoardFound("/dev/ttyACM1", At(7));
        QCOMPARE(record.validDetections(), 0);
        QCOMPARE(record.channel(5).failures, 0);
        QVERIFY(record.events().empty());
        QCOMPARE(record.board(), std::string("/dev/ttyACM1"));
    }

    void channelNamesFollowTheReplyOrder_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<std::string>("csvTail");
        QTest::newRow("first red") << 0 << std::string(",K-0042,0,0,red,failed\r\n");
        QTest::newRow("position 4 blue") << 20 << std::string(",20,4,blue,failed\r\n");
        QTest::newRow("position 8 red") << 24 << std::string(",24,8,red,failed\r\n");
        QTest::newRow("position 15 green") << 39 << std::string(",39,15,green,failed\r\n");
        QTest::newRow("last blue") << 47 << std::string(",47,15,blue,failed\r\n");
    }
    void channelNamesFollowTheReplyOrder()
    {
        QFETCH(int, channel);
        QFETCH(std::string, csvTail);
        const std::string row = FaultLogCsvRow({At(0), channel, RecordEvent::Failed}, "K-0042");
        QVERIFY2(row.ends_with(csvTail), row.c_str());
        // The same channel as the protocol's index of that position and colour.
        const int colour = std::string(ChannelColourName(channel)) == "red"     ? 0
                           : std::string(ChannelColourName(channel)) == "green" ? 1
                                                                                : 2;
        QCOMPARE(LedFlagIndex(ChannelPosition(channel), colour), channel);
    }

    // The board column: the identity given when the board was found, as a CSV reader reads it
    // back whatever bytes it holds.
    void boardColumnNamesTheBoard_data()
    {
        QTest::addColumn<std::string>("board");
        QTest::addColumn<std::string>("field");
        QTest::newRow("serial number") << std::string("K-0042") << std::string("K-0042");
        QTest::newRow("comma") << std::string("usb-1-1.3,2") << std::string("\"usb-1-1.3,2\"");
        QTest::newRow("quote") << std::string("say \"x\"") << std::string("\"say \"\"x\"\"\"");
        QTest::newRow("line end") << std::string("/tmp/a\nb") << std::string("\"/tmp/a\nb\"");
    }
    void boardColumnNamesTheBoard()
    {
        QFETCH(std::string, board);
        QFETCH(std::string, field);
        FaultRecord record;
        record.BoardFound(board, At(0));
        record.RecordValid(FailedOnly("7"), At(1));
        QCOMPARE(FaultLogCsv(record), "time,board,channel,position,colour,state\r\n" +
                                          IsoTime(At(1)) + "," + field + ",7,7,red,failed\r\n");
    }

    void tooltipTextSaysCountAndLatest()
    {
        const FaultRecord record = Recorded({"", "7", "", "7", ""});
        QCOMPARE(ChannelRecordText(record, 7),
                 std::string("failed in 2 of 5 detections, last at 14:03:08.500"));
    }

    void oldestRowsGoWhenTheLogIsFull()
    {
        FaultRecord record(10);
        record.BoardFound("/dev/ttyACM0", At(0));
        for (int i = 0; i < 100; ++i)
            record.RecordValid(FailedOnly(i % 2 ? "3" : ""), At(i));
        // 99 changes (the first detection is good, as every channel starts).
        QCOMPARE(record.events().size(), std::size_t(10));
        QCOMPARE(record.droppedEvents(), std::size_t(89));
        QVERIFY(record.events().back().when == At(99));
        // The counts are not the log's: they keep everything.
        QCOMPARE(record.channel(3).failures, 50);
    }

    void resetStartsAfresh()
    {
        FaultRecord record = Recorded({"5", "5"});
        record.Reset(At(2));
        QCOMPARE(record.validDetections(), 0);
        QVERIFY(!record.everFailed(5));
        QVERIFY(record.events().empty());
        // Still failed on the board: the next detection is a change again.
        record.RecordValid(FailedOnly("5"), At(3));
        QCOMPARE(record.events().size(), std::size_t(1));
    }

    void flickerIsReproducedBySeed()
    {
        auto pattern = [](std::uint32_t seed) {
            SimFaults faults;
            faults.flicker[9] = 4;
            faults.flickerSeed = seed;
            SimBoard board(faults);
            std::string seen;
            if (!board.start())
                return seen;
            BoardLink link({board.path()});
            AllowForLoad(link, true);
            if (link.FindBoardPort() != 1)
                return seen;
            for (int i = 0; i < 40; ++i) {
                std::string text;
                LedFlags flags{};
                if (link.RunErrorDetection(200, text, flags) != Detection::Valid)
                    return std::string("invalid");
                seen += flags[9] ? '1' : '0';
            }
            return seen;
        };
        const std::string a = pattern(11), b = pattern(11), c = pattern(12);
        QCOMPARE(a.size(), std::size_t(40));
        QCOMPARE(a, b);
        QVERIFY(a != c);
        QVERIFY(a.find('0') != std::string::npos);
    }

    // The window's logic records every detection it shows: its counts are what the board sent.
    void windowLogicCountsWhatTheBoardSent()
    {
        SimFaults faults;
        faults.flicker[20] = 5;
        faults.flicker[33] = 3;
        faults.failedChannels = {7};
        faults.flickerSeed = 2026;
        Bench bench(faults);
        QVERIFY(bench.start());
        FakeView view; // no logic: selecting a rate does nothing
        MainFormLogic logic(view, std::make_unique<BoardLink>(bench.ports()));
        AllowForLoad(logic.link(), true);
        logic.FormCreate();
        QVERIFY(logic.boardFound());

        const int runs = 120;
        for (int i = 0; i < runs; ++i) {
            logic.RefreshLEDsClick();
            if (i == runs / 2)
                logic.findBoardClick(); // a new search on the same board keeps the record
        }
        const FaultRecord &record = logic.record();
        QCOMPARE(record.validDetections() + record.invalidReplies(), runs);
        QCOMPARE(record.validDetections(), bench.board.repliesBuilt());
        QCOMPARE(record.channel(20).failures, bench.board.flickered(20));
        QCOMPARE(record.channel(33).failures, bench.board.flickered(33));
        QVERIFY(bench.board.flickered(20) > 0);
        QCOMPARE(record.channel(7).failures, record.validDetections());
        QCOMPARE(record.channelsEverFailed(), 3);
        int gaps = 0;
        for (const RecordEvent &e : record.events())
            gaps += e.kind == RecordEvent::BoardLost || e.kind == RecordEvent::BoardBack;
        QCOMPARE(gaps, 2);

        logic.ResetRecord();
        QCOMPARE(logic.record().validDetections(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFaultRecord)
#include "test_faultrecord.moc"
