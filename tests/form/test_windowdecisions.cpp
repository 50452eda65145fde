// What both windows decide, decided once below them: the buttons' meanings, the diagram's menu,
// where it opens, saving the fault log and when the board counts as lost. A fake front-end records
// what it was asked to do; the simulated board stands behind decoys.
#include "controltables.h"
#include "diagrammenu.h"
#include "drawboard.h"
#include "fakeview.h"
#include "formlayout.h"
#include "simbench.h"
#include "simboard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

// Reads the whole file as bytes, without text translation, so the CSV's CR LF line ends are
// compared as written. A file that can't be opened gives a marker text, which makes the caller's
// comparison fail visibly.
std::string Read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    return file.readAll().toStdString();
}

} // namespace

// The tests fall into two kinds. Some check the constant tables and the menu's geometry directly,
// with no board. The others build a Form, send it a click by component name or menu command, and
// read back what the fake view was told. A Form with an empty port list is enough where no reply
// is needed; otherwise a Bench supplies the board and has to be started first and outlive the
// Form.
class TestWindowDecisions : public QObject
{
    Q_OBJECT
private slots:
    // Every key and rate button is a button of the window, each named once.
    void tablesNameTheWindowsButtons()
    {
        // One set serves both loops, so a key button and a rate button can't share a name either;
        // insert reports a repeat as false.
        std::set<std::string_view> names;
        for (const KeyButton &b : kKeyButtons) {
            const Component *c = FindComponent(kMainFormComponents, b.name);
            QVERIFY2(c && c->kind == ComponentKind::PushButton, b.name.data());
            QVERIFY(names.insert(b.name).second);
        }
        for (const RateChoice &b : kRateButtons) {
            const Component *c = FindComponent(kMainFormComponents, b.name);
            QVERIFY2(c && c->kind == ComponentKind::RadioButton, b.name.data());
            QVERIFY(names.insert(b.name).second);
            // The way back from rate to button name must agree with the table, or selecting a rate
            // would mark the wrong button.
            QCOMPARE(RateButtonName(b.rate), b.name);
        }
    }

    void keyButtonSendsItsByteAndSaysItsName_data()
    {
        // These names are lookup keys and must match the tables letter for letter, bthRight
        // included.
        QTest::addColumn<QString>("button");
        QTest::addColumn<char>("byte");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("->") << "bthRight" << 'd' << "Right key";
        QTest::newRow("<-") << "btnLeft" << 'a' << "Left key";
        QTest::newRow("ok") << "btnOk" << 's' << "OK key";
        QTest::newRow("Esc") << "btnEsc" << 'q' << "Escape key";
    }
    void keyButtonSendsItsByteAndSaysItsName()
    {
        QFETCH(QString, button);
        QFETCH(char, byte);
        QFETCH(QString, spoken);
        const std::string name = button.toStdString();
        // Stays null if the table has no such button, and the check after the loop then ends the
        // row before the pointer is used.
        const KeyButton *key = nullptr;
        for (const KeyButton &k : kKeyButtons)
            if (k.name == name)
                key = &k;
        QVERIFY(key);
        // The spoken name is a string view, which need not end in a zero byte, so its length is
        // passed along.
        QCOMPARE(QString::fromUtf8(key->spokenName.data(), qsizetype(key->spokenName.size())),
                 spoken);
        QCOMPARE(QString::fromStdString(KeyToolTip(*key)), "Sends the board its " + spoken);

        Bench bench;
        QVERIFY(bench.start());
        Form form(bench.ports());
        form.logic.ComponentClick(name);
        // The search has already sent '?', so the right key must leave "?d". The byte is added to
        // a std::string, since adding a char to a literal would move the pointer.
        QTRY_COMPARE(bench.board.receivedLog(), std::string("?") + byte);
    }

    void rateButtonSetsTheTimerOnceSelected_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("running");
        QTest::newRow("1000 ms") << "RadioButton1000" << int(Rate::Every1000) << 1000 << true;
        QTest::newRow("500 ms") << "RadioButton500" << int(Rate::Every500) << 500 << true;
    }
    void rateButtonSetsTheTimerOnceSelected()
    {
        QFETCH(QString, button);
        QFETCH(int, rate);
        QFETCH(int, interval);
        QFETCH(bool, running);
        // No board is needed: the choice sets rate, interval and timer all the same.
        Form form({});
        form.logic.ComponentClick(button.toStdString());
        QCOMPARE(form.logic.rate(), Rate(rate));
        QCOMPARE(form.view.interval, std::chrono::milliseconds(interval));
        QCOMPARE(form.view.timerRunning, running);
        // A click on the button already selected selects nothing new: the timer is left alone.
        const int sets = form.view.timerSets;
        // The running flag would look the same after a restart, so the number of times the timer
        // was set is compared instead.
        form.logic.ComponentClick(button.toStdString());
        QCOMPARE(form.view.timerSets, sets);
        form.logic.ComponentClick("RadioButtonNone");
        QVERIFY(!form.view.timerRunning);
    }

    void menuItemsHaveDistinctLetters()
    {
        std::set<QChar> letters;
        for (const DiagramMenuItem &item : kDiagramMenu) {
            const QString text = QString::fromUtf8(item.text.data(), qsizetype(item.text.size()));
            const qsizetype amp = text.indexOf(QLatin1Char('&'));
            // An '&' marks the next character as the item's shortcut letter, so it must be present
            // and must not come last.
            QVERIFY2(amp >= 0 && amp + 1 < text.size(), qPrintable(text));
            // Shortcut letters ignore case, so they are lowered before the test for repeats: &Save
            // and re&set would clash.
            QVERIFY2(letters.insert(text.at(amp + 1).toLower()).second, qPrintable(text));
        }
        QCOMPARE(kDiagramMenu.size(), std::size_t(4));
    }

    void holdFailuresIsCheckedWhileHeld()
    {
        // Holding failures is a setting of the display, so it works without a board.
        Form form({});
        QVERIFY(!form.logic.diagramMenuState(DiagramCommand::HoldFailures).checked);
        form.logic.DiagramMenuClick(DiagramCommand::HoldFailures);
        QVERIFY(form.logic.holdFailures());
        QVERIFY(form.logic.diagramMenuState(DiagramCommand::HoldFailures).checked);
        // The check mark belongs to the hold command and must not spread to another item.
        QVERIFY(!form.logic.diagramMenuState(DiagramCommand::ResetRecord).checked);
        // Every command stays available even with no board and nothing recorded.
        for (const DiagramMenuItem &item : kDiagramMenu)
            QVERIFY(form.logic.diagramMenuState(item.command).enabled);
        // The same command switches the hold off again.
        form.logic.DiagramMenuClick(DiagramCommand::HoldFailures);
        QVERIFY(!form.logic.diagramMenuState(DiagramCommand::HoldFailures).checked);
    }

    void copyPutsTheFaultLogOnTheClipboard()
    {
        Bench bench;
        QVERIFY(bench.start());
        Form form(bench.ports());
        form.logic.RefreshLEDsClick();
        form.logic.DiagramMenuClick(DiagramCommand::CopyFaultLog);
        // Two empty strings would pass the comparison below, so the clipboard must first be shown
        // to hold something.
        QVERIFY(!form.view.clipboard.empty());
        QCOMPARE(form.view.clipboard, form.logic.faultLog());
    }

    void resetStartsAFreshRecord()
    {
        Bench bench;
        QVERIFY(bench.start());
        Form form(bench.ports());
        form.logic.RefreshLEDsClick();
        // Without a count of 1 here, the zero after the reset would prove nothing.
        QCOMPARE(form.logic.record().validDetections(), 1);
        form.logic.DiagramMenuClick(DiagramCommand::ResetRecord);
        QCOMPARE(form.logic.record().validDetections(), 0);
    }

    void saveWritesTheLogWhereTheDialogSays()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Form form({});
        const QString path = dir.filePath(QStringLiteral("faults.csv"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // A log of just the header line has 42 bytes and this text has 45, so a save that
        // overwrote the start without cutting the file would leave three old bytes behind.
        old.write("an older, longer file that the save replaces\n");
        // Closing flushes the old text now; otherwise it could reach the file after the save.
        old.close();
        // The fake dialog answers with this path, so it has to be set before the click.
        form.view.savePath = path.toStdString();
        form.logic.DiagramMenuClick(DiagramCommand::SaveFaultLog);
        QCOMPARE(form.view.askedTitle, std::string("Save fault log"));
        QCOMPARE(form.view.askedName, std::string("glimtrace-faults.csv"));
        QCOMPARE(FileTypeText(kFaultLogFileTypes[0]), std::string("CSV files (*.csv)"));
        QCOMPARE(Read(path), form.logic.faultLog());
        QVERIFY(form.view.warning.empty());
    }

    void saveCancelledWritesNothing()
    {
        Form form({});
        // An empty path is the fake dialog's answer for a cancelled save.
        form.view.savePath.clear();
        form.logic.DiagramMenuClick(DiagramCommand::SaveFaultLog);
        // The dialog was shown, and cancelling it is a choice rather than a failure, so there is
        // no warning.
        QCOMPARE(form.view.askedName, std::string("glimtrace-faults.csv"));
        QVERIFY(form.view.warning.empty());
    }

    void saveFailureWarnsWithItsReason_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder")
            << "no/such/folder.csv" << int(SaveFailure::NoSuchFolder) << "no such folder.";
        // An empty relative path stands for the temporary folder itself, which exists but can't be
        // written as a file.
        QTest::newRow("a folder") << "" << int(SaveFailure::IsFolder) << "that is a folder.";
    }
    void saveFailureWarnsWithItsReason()
    {
        QFETCH(QString, relative);
        QFETCH(int, failure);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path =
            relative.isEmpty() ? dir.path().toStdString() : dir.filePath(relative).toStdString();
        Form form({});
        // The direct call gives the kind of failure; the menu click below takes the same path
        // through the dialog to the warning's text.
        QCOMPARE(int(form.logic.SaveFaultLog(path).failure), failure);
        form.view.savePath = path;
        form.logic.DiagramMenuClick(DiagramCommand::SaveFaultLog);
        QCOMPARE(form.view.warningTitle, std::string("Save fault log"));
        QCOMPARE(QString::fromStdString(form.view.warning), "The fault log could not be saved to " +
                                                                QString::fromStdString(path) +
                                                                ": " + reason);
    }

    void menuOpensOnTheBoardOnly_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("opens");
        // The board covers x from 290 to 509 and y from 10 to 339, 220 by 330 pixels. The rows
        // test both corners inside and the first pixel outside on the left, right and bottom.
        QTest::newRow("top left of the board") << 290 << 10 << true;
        QTest::newRow("bottom right of the board") << 509 << 339 << true;
        QTest::newRow("left of the board") << 289 << 100 << false;
        QTest::newRow("right of the board") << 510 << 100 << false;
        QTest::newRow("below the board") << 400 << 340 << false;
        QTest::newRow("a key button") << 560 << 300 << false;
    }
    void menuOpensOnTheBoardOnly()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(bool, opens);
        QCOMPARE(OpensDiagramMenuAt(x, y), opens);
    }

    void keyboardOpensTheMenuAtTheBoardsCentre()
    {
        // The centre is rounded down: (290 + 509) / 2 gives 399 and (10 + 339) / 2 gives 174. The
        // extra parentheses keep the macro from splitting its arguments at the comma inside the
        // braces.
        QCOMPARE(kDiagramMenuAnchor, (PixelPoint{399, 174}));
        QVERIFY(OpensDiagramMenuAt(kDiagramMenuAnchor.x, kDiagramMenuAnchor.y));
    }

    // Only a board that was shown as found is announced as lost: not a search that finds none at
    // the start, nor one that finds none again.
    void boardLostIsAnnouncedOnceWhenAFoundBoardGoes()
    {
        Form empty({});
        // A second search that again finds nothing must stay as silent as the first.
        empty.logic.findBoardClick();
        QCOMPARE(empty.view.lostAnnounced, 0);

        Bench bench;
        QVERIFY(bench.start());
        Form form(bench.ports());
        QCOMPARE(form.view.lostAnnounced, 0);
        form.logic.BoardLost();
        QCOMPARE(form.view.lostAnnounced, 1);
        // The label is recorded at the moment of the announcement, so it must already have changed
        // by then.
        QCOMPARE(form.view.lostAfter.back(), std::string("Board not found"));
        // The board is no longer shown as found, so a second report of the loss announces nothing.
        form.logic.BoardLost();
        QCOMPARE(form.view.lostAnnounced, 1);
    }

    void foundAndNotFoundColoursAreTheDiagramsGreenAndRed()
    {
        QCOMPARE(kFoundColour, (Rgb{0, 255, 0}));
        QCOMPARE(kNotFoundColour, (Rgb{255, 0, 0}));
        // Index 1 is green and index 0 is red, the colour order of the channels. Changing either
        // table alone breaks these checks.
        QCOMPARE(kFoundColour, FixedColour(kLedBrightColours[1]));
        QCOMPARE(kNotFoundColour, FixedColour(kLedBrightColours[0]));
    }
};

// The clipboard, dialog and warnings are plain members of the fake view, so no GUI application or
// display is needed.
QTEST_GUILESS_MAIN(TestWindowDecisions)
#include "test_windowdecisions.moc"
