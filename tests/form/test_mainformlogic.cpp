// The main window's logic with a fake front-end that records what it was asked to show, and the
// simulated board behind decoys.
#include "fakeusbsysfs.h"
#include "fakeview.h"
#include "formlayout.h"
#include "mainformlogic.h"
#include "portlist.h"
#include "simbench.h"
#include "simboard.h"

#include <QTest>

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <vector>

// The replyTextBecomesMemoText table has std::string columns, and addColumn and QFETCH work only
// with types known to Qt's meta-type system.
Q_DECLARE_METATYPE(std::string)

class TestMainFormLogic : public QObject
{
    Q_OBJECT
private slots:
    void startsWithoutBoard()
    {
        // With an empty port list the search has nothing to try, so the tooltip must give that as
        // the reason.
        Form form({});
        QCOMPARE(form.view.label, std::string("Board not found"));
        QVERIFY(!form.view.found);
        QCOMPARE(form.view.tooltip, std::string("No serial ports were found."));
        QVERIFY(!form.view.detectionEnabled);
        QCOMPARE(form.logic.rate(), Rate::None);
        QVERIFY(!form.view.timerRunning);
        // The interval is already set although no rate is chosen and the timer stands still; the
        // None row of rateSetsTimerAndWait expects the same 1000 ms.
        QCOMPARE(form.view.interval, kRate1000);
        // Dim with every flag on is the waiting diagram: nothing has been detected yet, so no LED
        // may look failed.
        QVERIFY(!form.logic.diagramBright());
        QCOMPARE(form.logic.diagramFlags(), AllLedsOn());
    }

    void startsWithBoardBehindDecoysAndSearchesAgain()
    {
        Bench bench;
        QVERIFY(bench.start());
        // Nothing is called between this line and the first check, so building the Form must
        // already have run the start-up search.
        Form form(bench.ports());
        QCOMPARE(form.view.label, std::string("Board found on COM3"));
        QVERIFY(form.view.found);
        QCOMPARE(form.view.tooltip, bench.board.path());
        QVERIFY(form.view.detectionEnabled);
        // Searching again closes the port first, so the same board is found on the same port.
        form.logic.findBoardClick();
        QCOMPARE(form.view.label, std::string("Board found on COM3"));
        // The label is only text; this asks the link itself whether it holds port 3.
        QCOMPARE(form.logic.link().openPortNumber(), 3);
    }

    void rateSetsTimerAndWait_data()
    {
        // The rate travels as an int, so the enum needs no meta-type of its own; the test casts it
        // back.
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("running");
        // The wait is a fifth of the interval: 1000 ms gives 200 and 500 ms gives 100. None keeps
        // the slower pair but leaves the timer stopped.
        QTest::addColumn<int>("waitMs");
        QTest::newRow("1000 ms") << int(Rate::Every1000) << 1000 << true << 200;
        QTest::newRow("500 ms") << int(Rate::Every500) << 500 << true << 100;
        QTest::newRow("None") << int(Rate::None) << 1000 << false << 200;
    }
    void rateSetsTimerAndWait()
    {
        QFETCH(int, rate);
        QFETCH(int, interval);
        QFETCH(bool, running);
        QFETCH(int, waitMs);
        Bench bench;
        QVERIFY(bench.start());
        Form form(bench.ports());
        form.logic.RateClick(Rate(rate));
        QCOMPARE(form.view.interval, std::chrono::milliseconds(interval));
        QCOMPARE(form.view.timerRunning, running);
        // The tick is called by hand, so no timer has to fire, and the None row can check its wait
        // too.
        form.logic.Timer1Timer();
        QCOMPARE(form.logic.lastWaitMs(), waitMs);
    }

    void detectionShowsTheReplyAndTheResult()
    {
        // The list takes in both ends of the 48 flags, 0 and 47, so a copy that is off by one
        // shows up.
        Bench bench(SimFaults{{0, 30, 47}});
        QVERIFY(bench.start());
        Form form(bench.ports());
        // Start-up may already have counted changes, so only the difference is checked: one
        // detection adds exactly one.
        const int changes = form.view.changes;
        form.logic.RefreshLEDsClick();
        // The waiting diagram was on screen while the board was asked, the result after.
        QCOMPARE(form.view.brightAtPaint.back(), false);
        QVERIFY(form.logic.diagramBright());
        QCOMPARE(form.view.changes, changes + 1);
        // The logic keeps numbers and the board sends characters, so both sides are reduced to a
        // bool: nonzero and '1' both mean the LED is good.
        for (int j = 0; j < 48; ++j)
            QCOMPARE(form.logic.diagramFlags()[size_t(j)] != 0,
                     bench.board.flagString()[size_t(j)] == '1');
        QCOMPARE(form.view.memo, "START" + bench.board.flagString() + "\n0\n");

        // A reply that does not count leaves the memo and goes back to the waiting diagram.
        SimFaults cut;
        // START and 48 flags need 53 characters, so a reply cut to 20 can't be complete.
        cut.truncateTo = 20;
        // The faults change on the running board, so the link stays open and no new search is
        // involved.
        bench.board.setFaults(cut);
        const std::string memo = form.view.memo;
        form.logic.RefreshLEDsClick();
        QCOMPARE(form.view.memo, memo);
        QVERIFY(!form.logic.diagramBright());
        // A bad reply is not a lost board: the board still counts as found.
        QVERIFY(form.view.found);
    }

    void boardThatAnswersLateIsToldOnTheLabel()
    {
        // The board answers 550 ms late, each reply numbered; at the 500 ms rate the window
        // waits 100 ms for a reply.
        SimFaults late;
        late.replyDelay = std::chrono::milliseconds(550);
        // The numbers show which reply was taken. Reply 1 misses the first tick and is dropped at
        // the second, reply 2 misses the second and is dropped at the third, and reply 3 is on
        // time, so the memo must end in 003.
        late.countReplies = true;
        Bench bench(late);
        QVERIFY(bench.start());
        Form form(bench.ports());
        QVERIFY(form.view.found);
        const std::string path = form.view.tooltip;
        // Without slack the wait is the rate's own 100 ms; a generous allowance could let the 550
        // ms reply arrive in time.
        form.logic.link().setReplySlack(std::chrono::milliseconds(0));
        // The rate is selected in the view, which passes it on to the logic as a user's click
        // would.
        form.view.selectRate(Rate::Every500);
        // At the first tick nothing has arrived yet, not even late, so there is no delay to report
        // and the tooltip stays the plain path.
        form.logic.Timer1Timer();
        QVERIFY(!form.logic.diagramBright());
        QCOMPARE(form.view.tooltip, path);
        // Its reply comes after the wait: dropped at the next tick, and the label says why.
        QTRY_COMPARE(bench.board.statusReplies(), 1);
        form.logic.Timer1Timer();
        QVERIFY(!form.logic.diagramBright());
        QCOMPARE(form.view.memo, std::string("No data received"));
        QCOMPARE(form.view.label, std::string("Board found on COM3"));
        QVERIFY(form.view.found);
        // The measured delay varies from run to run, so only the text around the number is
        // compared.
        const std::string said = form.view.tooltip;
        QVERIFY2(said.starts_with(path + "\nThe board answers ") &&
                     said.ends_with(" ms late, after its wait."),
                 said.c_str());
        // On time again: the late reply is dropped, the next one taken, and the label is plain.
        late.replyDelay = std::chrono::milliseconds(0);
        bench.board.setFaults(late);
        // Reply 2 must have been sent before the third tick; otherwise that tick would have no
        // late reply to drop.
        QTRY_COMPARE_WITH_TIMEOUT(bench.board.statusReplies(), 2, 5000);
        form.logic.Timer1Timer();
        QVERIFY(form.logic.diagramBright());
        QVERIFY2(form.view.memo.ends_with("\n003"), form.view.memo.c_str());
        QCOMPARE(form.view.tooltip, path);
    }

    void boardGoneDuringAnExchangeOrAKeyOrWhileIdle_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("exchange") << "exchange";
        QTest::newRow("key") << "key";
        QTest::newRow("idle") << "idle";
    }
    void boardGoneDuringAnExchangeOrAKeyOrWhileIdle()
    {
        QFETCH(QString, when);
        Bench bench;
        QVERIFY(bench.start());
        Form form(bench.ports());
        // The hang-up takes effect only after a while. Without the wait below, the exchange or the
        // key could still meet a connected board.
        bench.board.hangUp();
        QTRY_VERIFY(!bench.board.connected());
        // The loss is noticed by a failed detection, by a failed key or by a direct call to
        // BoardLost, and all three must end in the same state.
        if (when == "exchange")
            form.logic.RefreshLEDsClick();
        else if (when == "key")
            form.logic.KeyClick(BoardKey::Ok);
        else
            form.logic.BoardLost();
        QCOMPARE(form.view.label, std::string("Board not found"));
        QVERIFY(!form.view.found);
        QVERIFY(!form.view.detectionEnabled);
        QCOMPARE(form.view.tooltip, "COM3 " + bench.board.path() +
                                        ": the board went away (unplugged?). It is found again "
                                        "when it is plugged back in.");
        QVERIFY(!form.logic.link().isOpen());
    }

    // The record follows the board, not the port: a board that comes back under another name
    // (unplugged while its port was held open) keeps it; another board on the same port starts
    // its own. Each board is known by the serial number of a fake USB device behind its pty.
    void recordFollowsTheBoard_data()
    {
        QTest::addColumn<bool>("sameBoard");
        QTest::newRow("the same board back on another port") << true;
        QTest::newRow("another board on the same port") << false;
    }
    void recordFollowsTheBoard()
    {
        QFETCH(bool, sameBoard);
        // Two simulated boards stand for one or two real ones: with equal serial numbers, the
        // second is the first board come back under another name.
        SimBoard first, second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        FakeUsbSysfs sysfs;
        sysfs.addBoard(first.path(), "GT-0001");
        sysfs.addBoard(second.path(), sameBoard ? "GT-0001" : "GT-0002");
        // Another board on the same port: one link, pointing at the first board, then the second.
        QTemporaryDir linkDir;
        const std::string port = linkDir.filePath("board").toStdString();
        // For the same board the list holds both paths, COM1 and COM2. For another board it holds
        // one link, so both boards appear as COM1.
        const std::vector<std::string> ports =
            sameBoard ? std::vector<std::string>{first.path(), second.path()}
                      : std::vector<std::string>{port};
        if (!sameBoard)
            std::filesystem::create_symlink(first.path(), port);

        FakeView view;
        MainFormLogic logic(view, std::make_unique<BoardLink>(ports));
        AllowForLoad(logic.link(), true);
        // The logic needs the view in its constructor, so the way back is set afterwards, but
        // before FormCreate starts using the view.
        view.logic = &logic;
        // This has to exist before FormCreate and outlive the second search, because both searches
        // look up the board's serial number.
        const SysfsClassTtyFor sysfsRoot(sysfs.classTtyPath());
        logic.FormCreate();
        // In the same-board row both ports have a board that answers; the first in the list is
        // taken.
        QCOMPARE(view.label, std::string("Board found on COM1"));
        logic.RefreshLEDsClick();
        QCOMPARE(logic.record().validDetections(), 1);
        QCOMPARE(logic.record().board(), std::string("GT-0001"));

        first.hangUp();
        QTRY_VERIFY(!first.connected());
        logic.BoardLost();
        if (!sameBoard) {
            // create_symlink fails if the name already exists, so the old link has to go first.
            std::filesystem::remove(port);
            std::filesystem::create_symlink(second.path(), port);
        }
        // Just one port is passed, yet the label below may say COM2: the number comes from the
        // port's place in the link's own list.
        logic.SearchAppeared({ports.back()});
        QCOMPARE(view.label,
                 std::string(sameBoard ? "Board found on COM2" : "Board found on COM1"));
        logic.RefreshLEDsClick();
        if (sameBoard) {
            QCOMPARE(logic.record().validDetections(), 2);
            QCOMPARE(logic.record().board(), std::string("GT-0001"));
            const auto &events = logic.record().events();
            // No LED failed, so the log has no channel rows, only the loss and the return.
            QCOMPARE(events.size(), std::size_t(2));
            QCOMPARE(events[0].kind, RecordEvent::BoardLost);
            QCOMPARE(events[1].kind, RecordEvent::BoardBack);
        } else {
            // The count is 1 and not 2: the first board's detection doesn't carry over to the
            // second board.
            QCOMPARE(logic.record().validDetections(), 1);
            QCOMPARE(logic.record().board(), std::string("GT-0002"));
            QVERIFY(logic.record().events().empty());
        }
    }

    void keysReachTheBoardAndCloseReleasesThePort()
    {
        Bench bench;
        QVERIFY(bench.start());
        Form form(bench.ports());
        for (BoardKey k : {BoardKey::Right, BoardKey::Left, BoardKey::Ok, BoardKey::Escape})
            form.logic.KeyClick(k);
        // The '?' is the search's own request; the keys follow in click order as d, a, s and q.
        // The bytes arrive asynchronously, hence the retrying compare.
        QTRY_COMPARE(bench.board.receivedLog(), std::string("?dasq"));
        form.logic.btnhelpaboutClick();
        QCOMPARE(form.view.helpShown, 1);
        // ExitappClick only asks the view to close. The fake view has no window to close, so
        // FormClose is called by hand, and the port must be released after it.
        form.logic.ExitappClick();
        QVERIFY(form.view.closed);
        form.logic.FormClose();
        QVERIFY(!form.logic.link().isOpen());
    }

    void replyTextBecomesMemoText_data()
    {
        QTest::addColumn<std::string>("reply");
        QTest::addColumn<std::string>("memo");
        QTest::newRow("CR LF") << std::string("a\r\nb") << std::string("a\nb");
        QTest::newRow("lone CR and LF") << std::string("a\rb\nc") << std::string("a\nb\nc");
        QTest::newRow("CR CR LF") << std::string("a\r\r\nb") << std::string("a\n\nb");
        // Each byte becomes the code point of the same number in UTF-8: E9 turns into C3 A9 and 80
        // into C2 80.
        QTest::newRow("high bytes as Latin-1")
            << std::string("\xe9\x80") << std::string("\xc3\xa9\xc2\x80");
        // Where char is signed, byte 255 is -1, so a conversion that widens it without going
        // through unsigned char would fail here.
        QTest::newRow("byte 255 as Latin-1")
            << std::string("START\xff") << std::string("START\xc3\xbf");
    }
    void replyTextBecomesMemoText()
    {
        QFETCH(std::string, reply);
        QFETCH(std::string, memo);
        QCOMPARE(MemoTextOfReply(reply), memo);
    }

    void layoutNamesEveryComponentOnceInTabOrder()
    {
        std::vector<int> tabs;
        for (const Component &c : kMainFormComponents) {
            // The addresses are compared, so of two components with one name at least one would
            // fail.
            QCOMPARE(FindComponent(kMainFormComponents, c.name), &c);
            // A negative tab order means the component is not a tab stop.
            if (c.tabOrder >= 0)
                tabs.push_back(c.tabOrder);
        }
        std::sort(tabs.begin(), tabs.end());
        for (size_t i = 0; i < tabs.size(); ++i)
            QCOMPARE(tabs[i], int(i));
        // The loop proves the numbers run from 0 without gap or repeat; the count also catches a
        // stop added or dropped at the end.
        QCOMPARE(tabs.size(), size_t(13));
    }
};

QTEST_GUILESS_MAIN(TestMainFormLogic)
#include "test_mainformlogic.moc"
