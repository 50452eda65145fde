// glimtrace-cli as a user runs it, detect, find, ports, the exit statuses, --help and the manual,
// the simulator program, and how a board that is late, wrong or silent is told.
#include "boardlinktext.h"
#include "clirun.h"

// Runs the command-line program as a child process against simulated boards, then compares its
// exit status, its two outputs and the bytes the board received. A test builds a colon-separated
// port list whose order sets the COM numbers, counted from 1, so a board appended after three
// decoys is COM4. On the wire '?' asks whether a board is there and 'T' asks for a detection,
// whose reply is START, 48 flags and a 5-byte trailer. A few tests call the parser, the port
// formatter or the reason table directly, or hold the manual against them. The class has no data
// members, so no test relies on another having run.
class TestCliCommands : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in _data first, then the slot of the same name once for each
    // row it added. The pairing goes by name alone, so the two must be renamed together.
    void exitStatus_data();
    void exitStatus();
    void detectFindsTheBoardBehindDecoys();
    void repeatKeepsTheWorstStatusAndStopsWhenTheBoardGoesAway();
    void replyBytesNeverReachTheTerminalRaw_data();
    void replyBytesNeverReachTheTerminalRaw();
    void keysReachTheBoard_data();
    void keysReachTheBoard();
    void findAndPortsPrintComLines();
    void portLineShowsUsbDetailsSafely_data();
    void portLineShowsUsbDetailsSafely();
    void versionAndHelp();
    void manualListsEveryCodeOnce();
    void simulatorProgramServesTheCli();
    void simulatorServesAnExistingDevice();
    void lateReplyIsNeverTakenForAnotherRequest();
    void boardLaterThanItsWaitIsTold_data();
    void boardLaterThanItsWaitIsTold();
    void lateProbeAnswerGetsASecondChance();
    void failureLineSaysWhy_data();
    void failureLineSaysWhy();
    void ownTerminalReceivesNothing();
    void invalidReplySaysHowMuchArrived_data();
    void invalidReplySaysHowMuchArrived();
    void outputThatCannotBeWrittenIsAFailure();
    void simulatorLeavesOtherFilesAlone_data();
    void simulatorLeavesOtherFilesAlone();
    void portPathOutsideTheListIsShownByItsPath();
    void manualGivesEachOptionItsCommands();
    void closedStandardDescriptorsTakeNothing_data();
    void closedStandardDescriptorsTakeNothing();
};

void TestCliCommands::exitStatus_data()
{
    // Rows carry only an index into CliCases(), so CliCase needs no registration as a Qt metatype.
    // The test calls CliCases() again, which therefore has to return the same cases in the same
    // order both times.
    QTest::addColumn<int>("row");
    const std::vector<CliCase> cases = CliCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name.c_str()) << int(i);
}

void TestCliCommands::exitStatus()
{
    QFETCH(int, row);
    const CliCase c = CliCases()[std::size_t(row)];

    // Declared outside the condition so that started decoys stay alive until the test ends, not
    // just until the list of their paths is made.
    Decoys decoyPorts;
    QStringList ports;
    if (c.decoys) {
        QVERIFY(decoyPorts.start());
        ports = decoyPorts.paths();
    }
    // The faults are fixed before the board is constructed, since SimBoard takes them in its
    // constructor. The object exists even in rows without a board, where it is never started and
    // adds no port.
    SimFaults faults;
    faults.failedChannels = c.failed;
    faults.truncateTo = c.truncateTo;
    faults.hangUpAfter = c.hangUpAfter;
    SimBoard sim(faults);
    if (c.board) {
        QVERIFY(sim.start());
        // The board goes last in the list, and the expected COM number below is simply the length
        // of that list. Adding another port after it would break that check.
        ports << Path(sim);
    }
    // Files and folders named by a row live in a directory of this run, which QTemporaryDir
    // removes at the end. Rows therefore cannot see each other's output files.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string at = folder.path().toStdString();
    for (const std::string &f : c.folders)
        QVERIFY(std::filesystem::create_directory(at + "/" + f));
    // The arguments in the table stand for paths that are known only now: the board's, a missing
    // one and the temporary folder. They are filled in here, once the board may have been started.
    QStringList args;
    for (const std::string &a : WithPaths(c.args, sim.path(), kMissingPath.toStdString(), at))
        args << QString::fromStdString(a);

    // This branch drives QProcess itself because it needs the process id while the program is
    // still running, whereas RunCli hands back a run that has already ended.
    if (!c.interruptAt.empty()) {
        // Interrupted once the board has seen what the row says: SIGINT, as Ctrl-C sends it.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GLIMTRACE_PORTS"), ports.join(QLatin1Char(':')));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(GLIMTRACE_CLI_PATH), WithLoadAllowance(args));
        QVERIFY(p.waitForStarted());
        // rfind with position 0 tests for a prefix, so bytes received beyond those in the row do
        // not matter. Waiting for the board's log, not for a fixed time, ensures the signal
        // arrives after the program has begun talking to it.
        QTRY_VERIFY_WITH_TIMEOUT(sim.receivedLog().rfind(c.interruptAt, 0) == 0, kProcessTimeoutMs);
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(kProcessTimeoutMs));
        // A process killed by the signal would report CrashExit. NormalExit shows that the program
        // caught the interrupt and chose its own exit status.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), c.expected);
        const QByteArray out = p.readAllStandardOutput();
        // The leading newline requires at least one line of output before the summary, so a
        // summary alone would not pass.
        QVERIFY2(out.contains("\nsummary: "), out.constData());
        QCOMPARE(p.readAllStandardError(), QByteArray());
        // The port was put back: the next run takes it.
        const CliRun again = RunCli({"detect", "--port", Path(sim)}, ports.join(QLatin1Char(':')));
        // The second run is a complete detection, so its status depends on the flags only: 0 when
        // no channel is set to fail, otherwise 1.
        QCOMPARE(again.exitCode, c.failed.empty() ? 0 : 1);
        return;
    }

    const CliRun run = RunCli(args, ports.join(QLatin1Char(':')));
    QCOMPARE(run.exitCode, c.expected);
    // The command may exit before the simulated board has logged the last byte sent to it, so the
    // log is polled and not compared once.
    if (!c.boardSees.empty())
        QTRY_VERIFY2(BoardSawWhatTheRowSays(sim.receivedLog(), c.boardSees),
                     sim.receivedLog().c_str());
    // file_size throws if the file is missing, which also fails the test; an empty file fails the
    // comparison.
    for (const std::string &f : c.written)
        QVERIFY2(std::filesystem::file_size(at + "/" + f) > 0, f.c_str());
    // Only the start of the error text is compared, so a row can leave out an ending that varies.
    if (!c.errorLine.empty()) {
        const std::string err = run.err.toStdString();
        QVERIFY2(err.rfind(WithPaths(c.errorLine, at), 0) == 0, err.c_str());
    }

    // With --quiet, statuses 0 and 1 must print nothing at all, even when channels failed. Higher
    // statuses fall through, because --quiet does not silence the error line checked at the end.
    if (c.expected <= 1 && args.contains(QLatin1String("--quiet"))) {
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
        return;
    }
    // Statuses 0 and 1 both mean the command did its work; 1 says that a detection found failed
    // channels. Standard error must be empty in both cases.
    if (c.expected <= 1) {
        QCOMPARE(run.err, QByteArray());
        const QStringList lines = Lines(run.out);
        QVERIFY(!lines.isEmpty());
        // With three decoys in front of the board the list has four entries, so this expects
        // "COM4" and the board's path.
        const QString where = QStringLiteral("COM%1 %2").arg(ports.size()).arg(Path(sim));
        // A key command prints one confirmation and no table, so it returns before the checks on
        // cells and flags. Its key name is expected as the last argument.
        if (c.args.front() == "key") {
            QCOMPARE(lines.first(), QStringLiteral("key %1 sent to %2").arg(args.last(), where));
            return;
        }
        QCOMPARE(lines.first(), where);
        QStringList failedCells;
        for (const std::string &cell : c.failedCells)
            failedCells << QString::fromStdString(cell);
        int rows = 0;
        // FailedCells returns the failed cells and also counts the table's rows through its second
        // argument. Checking for 16 rows stops a missing or cut table from passing as one without
        // failures.
        QCOMPARE(FailedCells(run.out, rows), failedCells);
        QCOMPARE(rows, 16);
        // The board is asked for its own flags, so the printed line is compared with what was
        // simulated and not with a second copy in the table.
        QCOMPARE(FlagsLine(run.out), QString::fromStdString(sim.flagString()));
        return;
    }
    // Every failure is one line that names the program.
    const QStringList errLines = Lines(run.err);
    QCOMPARE(errLines.size(), 1);
    QVERIFY2(errLines.first().startsWith(QLatin1String("glimtrace-cli: ")), run.err.constData());
    // Status 64 is given for a command line that is refused, so no part of a result may have been
    // printed.
    if (c.expected == 64)
        QCOMPARE(run.out, QByteArray());
    // Output from before the failure is allowed for the other statuses, but never a flags line,
    // since that would present a detection as complete.
    QVERIFY2(!run.out.contains("flags:"), run.out.constData());
}

void TestCliCommands::detectFindsTheBoardBehindDecoys()
{
    Decoys decoys;
    QVERIFY(decoys.start());
    // Colours lie eight channels apart within a block of 24: channel 2 is position 2 red, 2 + 8 =
    // 10 is its green and 2 + 16 = 18 its blue.
    SimBoard board(SimFaults{{2, 10, 18}}); // position 2 in all three colours
    QVERIFY(board.start());

    const CliRun run = RunCli({"detect"}, (decoys.paths() << Path(board)).join(QLatin1Char(':')));
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = Lines(run.out);
    QCOMPARE(lines.value(0), QStringLiteral("COM4 ") + Path(board));
    QVERIFY(lines.value(1).startsWith(QLatin1String("reply: START")));
    int rows = 0;
    QCOMPARE(FailedCells(run.out, rows), (QStringList{"2 red", "2 green", "2 blue"}));
    QCOMPARE(rows, 16);
    QCOMPARE(FlagsLine(run.out), QString::fromStdString(board.flagString()));
    // Each decoy was asked once whether it is the board and never asked for a detection.
    // A silent decoy may take the probe only after the wait is over.
    QTRY_COMPARE(decoys.silent.receivedLog(), std::string("?"));
    QTRY_COMPARE(decoys.wrong.receivedLog(), std::string("?"));
    // No polling is needed for the board: the program has printed the reply to 'T', so both
    // requests had been received before it ended. The exact string also shows that neither was
    // sent twice.
    QCOMPARE(board.receivedLog(), std::string("?T"));
}

// Three blocks set the failures apart. Failed channels and an invalid reply let the remaining runs
// go on, while a board that disappears ends the command early.
void TestCliCommands::repeatKeepsTheWorstStatusAndStopsWhenTheBoardGoesAway()
{
    {
        SimBoard board(SimFaults{{7}});
        QVERIFY(board.start());
        const CliRun run = RunCli({"detect", "--repeat", "3", "--interval", "20"}, Path(board));
        QCOMPARE(run.exitCode, 1);
        QTRY_COMPARE(board.statusReplies(), 3); // counted once written, maybe after the read
        QCOMPARE(run.out.count("flags: "), 3);
        QCOMPARE(run.err, QByteArray());
    }
    {
        // Two good detections, then the board is unplugged halfway through the third reply.
        SimFaults faults;
        faults.hangUpAfter = 2;
        SimBoard board(faults);
        QVERIFY(board.start());
        const CliRun run = RunCli({"detect", "--repeat", "5", "--interval", "20"}, Path(board));
        // Two detections succeeded, yet the status is 4: the later and worse result replaces the
        // earlier ones. Five runs were asked for, and the single error line shows that the last
        // two were not attempted.
        QCOMPARE(run.exitCode, 4);
        QCOMPARE(run.out.count("flags: "), 2);
        QCOMPARE(Lines(run.err).size(), 1);
        QVERIFY2(run.err.contains("went away"), run.err.constData());
    }
    {
        SimFaults faults;
        // 30 bytes of the 58 make the reply invalid without closing the port, so the second run
        // still takes place and reports its own error. The options are also written with '=' here,
        // the form the blocks above do not use.
        faults.truncateTo = 30;
        SimBoard board(faults);
        QVERIFY(board.start());
        const CliRun run =
            RunCli({"detect", "--repeat=2", "--interval=0", "--wait=500"}, Path(board));
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(Lines(run.err).size(), 2); // one line for each failed detection
    }
}

void TestCliCommands::replyBytesNeverReachTheTerminalRaw_data()
{
    // Each row pairs the five raw bytes that follow the flags with the text a user should see for
    // them.
    QTest::addColumn<QByteArray>("trailer");
    QTest::addColumn<QString>("shownTrailer");

    QTest::newRow("escape, tab, high byte, backslash, CR")
        << QByteArray("\x1b\t\x80\\\r", 5) << QStringLiteral("\\x1b\\x09\\x80\\\\\\r");
    // The explicit length of 5 keeps the zero byte and the two letters after it in the QByteArray;
    // without it the literal would end at the zero. The reply still has its full 58 bytes, but the
    // shown text stops after the line end.
    QTest::newRow("text ends at the first zero byte")
        << QByteArray("\r\n\0zz", 5) << QStringLiteral("\\r\\n");
    QTest::newRow("printable trailer as is") << QByteArray("ab~ Z", 5) << QStringLiteral("ab~ Z");
}

void TestCliCommands::replyBytesNeverReachTheTerminalRaw()
{
    QFETCH(QByteArray, trailer);
    QFETCH(QString, shownTrailer);

    SimFaults faults;
    // toStdString keeps embedded zero bytes, so the simulator gets the trailer at its full length.
    faults.trailer = trailer.toStdString();
    SimBoard board(faults);
    QVERIFY(board.start());

    // No channel fails, so the status is 0 and the expected text has 48 ones. An odd trailer does
    // not make the reply invalid.
    const CliRun run = RunCli({"detect"}, Path(board));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Lines(run.out).value(1),
             QStringLiteral("reply: START") + QString(48, QLatin1Char('1')) + shownTrailer);
    // This checks the whole output, not only the reply line: newline is the only control byte
    // allowed, and nothing from 0x7f upwards may appear. The conversion to unsigned keeps a byte
    // such as 0x80 from turning negative where char is signed.
    for (char c : run.out) {
        const auto b = static_cast<unsigned char>(c);
        QVERIFY2(b == '\n' || (b >= 0x20 && b < 0x7f), qPrintable(QString::number(b)));
    }
}

void TestCliCommands::keysReachTheBoard_data()
{
    QTest::addColumn<QStringList>("args");
    // The single byte the board must receive for the key, after the '?' that comes first in each
    // run.
    QTest::addColumn<char>("sent");

    QTest::newRow("left") << QStringList{"key", "left"} << 'a';
    QTest::newRow("right") << QStringList{"key", "right"} << 'd';
    QTest::newRow("ok") << QStringList{"key", "ok"} << 's';
    QTest::newRow("esc") << QStringList{"key", "esc"} << 'q';
    // Three decoys come before the board in the list, which makes it COM4. Choosing the port does
    // not skip the probe, so the same bytes are expected as in the search.
    QTest::newRow("ok on --port") << QStringList{"key", "--port", "4", "ok"} << 's';
}

void TestCliCommands::keysReachTheBoard()
{
    QFETCH(QStringList, args);
    QFETCH(char, sent);

    Decoys decoys;
    QVERIFY(decoys.start());
    SimBoard board;
    QVERIFY(board.start());

    // Run after run: a key sent just before the program ends must still reach the board.
    constexpr int kRuns = 9;
    std::string expected;
    for (int i = 0; i < kRuns; ++i) {
        const CliRun run = RunCli(args, (decoys.paths() << Path(board)).join(QLatin1Char(':')));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        // For "left" the log grows to "?a?a?a" and so on. Comparing the whole string catches a
        // lost key, a doubled one and one that arrives after the next run's probe.
        expected += std::string("?") + sent;
    }
    QTRY_COMPARE(board.receivedLog(), expected);
    if (sent == 's')
        QTRY_COMPARE(board.flagString().front(), kRuns % 2 ? '0' : '1'); // ok toggles channel 0
}

void TestCliCommands::findAndPortsPrintComLines()
{
    Decoys decoys;
    QVERIFY(decoys.start());
    SimBoard board;
    QVERIFY(board.start());
    const QStringList paths = decoys.paths() << Path(board);
    const QString ports = paths.join(QLatin1Char(':'));

    CliRun run = RunCli({"find"}, ports);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Lines(run.out), QStringList{QStringLiteral("COM4 ") + Path(board)});
    // One '?' and nothing more: find asks whether the board is there and does not start a
    // detection.
    QCOMPARE(board.receivedLog(), std::string("?"));

    run = RunCli({"ports"}, ports);
    QCOMPARE(run.exitCode, 0);
    // The list is expected in the order given and numbered from 1, decoys included, since listing
    // does not judge what is behind a port.
    QStringList expected;
    for (int i = 0; i < paths.size(); ++i)
        expected << QStringLiteral("COM%1 %2").arg(i + 1).arg(paths[i]);
    QCOMPARE(Lines(run.out), expected);
    // Listing opens nothing.
    QCOMPARE(board.receivedLog(), std::string("?"));

    // With only decoys in the list the search ends with status 3, an empty standard output and one
    // line on standard error.
    run = RunCli({"find"}, decoys.paths().join(QLatin1Char(':')));
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(Lines(run.err).size(), 1);

    // An empty port list is a failure of its own, also with status 3, and not an empty listing
    // that succeeds.
    run = RunCli({"ports"}, QString());
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(Lines(run.err).size(), 1);

    // Ports past COM32 are counted in a remark, in words that agree with their number.
    for (const auto &[extra, remark] :
         {std::pair{1, "glimtrace-cli: 1 further port comes after COM32 and is never searched"},
          std::pair{2, "glimtrace-cli: 2 further ports come after COM32 and are never searched"}}) {
        // 33 and 34 ports test the singular and the plural of the remark. The paths need not exist
        // because listing does not open them, and the remark on standard error leaves the status
        // at 0.
        QStringList many;
        for (int i = 0; i < 32 + extra; ++i)
            many << QStringLiteral("/nonexistent/port%1").arg(i);
        run = RunCli({"ports"}, many.join(QLatin1Char(':')));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(Lines(run.out).size(), 32);
        QCOMPARE(Lines(run.err), QStringList{QString::fromLatin1(remark)});
    }
}

void TestCliCommands::portLineShowsUsbDetailsSafely_data()
{
    // The columns are the fields of a PortInfo followed by the line expected for it, so these rows
    // need no USB device.
    QTest::addColumn<bool>("usb");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");

    QTest::newRow("usb with ids and name") << true << "1d50"
                                           << "6018"
                                           << "Kestrola Demo"
                                           << "COM2 /dev/ttyACM0 1d50:6018 Kestrola Demo";
    QTest::newRow("usb, ids only") << true << "0403"
                                   << "6001"
                                   << ""
                                   << "COM2 /dev/ttyACM0 0403:6001";
    // Without ids or a name the line ends right after the path: no lone colon and no trailing
    // space.
    QTest::newRow("usb, sysfs says nothing") << true << ""
                                             << ""
                                             << ""
                                             << "COM2 /dev/ttyACM0";
    QTest::newRow("not usb: details ignored") << false << "0403"
                                              << "6001"
                                              << "x"
                                              << "COM2 /dev/ttyACM0";
    // A product name comes from the device, so it is escaped like reply bytes: the escape
    // character becomes \x1b and the newline \n, and the entry stays on one line.
    QTest::newRow("control bytes in the product name")
        << true << "0403"
        << "6001"
        << "Evil\x1b[2J\n"
        << "COM2 /dev/ttyACM0 0403:6001 Evil\\x1b[2J\\n";
}

void TestCliCommands::portLineShowsUsbDetailsSafely()
{
    QFETCH(bool, usb);
    QFETCH(QString, vendor);
    QFETCH(QString, product);
    QFETCH(QString, name);
    QFETCH(QString, line);

    PortInfo info;
    info.path = "/dev/ttyACM0";
    info.name = "ttyACM0";
    info.usb = usb;
    info.vendorId = vendor.toStdString();
    info.productId = product.toStdString();
    info.productName = name.toStdString();
    // The number is passed in and not taken from the path, so 2 gives COM2 although the device is
    // ttyACM0.
    QCOMPARE(QString::fromStdString(FormatPortLine(2, info)), line);
}

void TestCliCommands::versionAndHelp()
{
    // The GNU form: name and version, then the copyright and the licence.
    const QByteArray notice("Copyright (C) 2026 The Glimtrace developers\nLicense: MIT ");
    CliRun run = RunCli({"--version"}, QString());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith("glimtrace-cli " GLIMTRACE_VERSION "\n" + notice),
             run.out.constData());
    QCOMPARE(run.err, QByteArray());
    QProcess sim;
    sim.start(QStringLiteral(GLIMTRACE_SIM_PATH), {"--version"});
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(sim.readAllStandardOutput().startsWith("glimtrace-board-sim " GLIMTRACE_VERSION "\n" +
                                                   notice));

    for (const char *help : {"--help", "-h"}) {
        // The port list is empty, which would make a real detection fail. Status 0 therefore shows
        // that help is handled before any port is looked for, even after a command name.
        run = RunCli({"detect", help}, QString());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith("Usage: glimtrace-cli COMMAND"));
        // Each status once.
        for (const char *status :
             {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  64 ", "\n  74 "})
            QVERIFY2(run.out.count(status) == 1, status);
    }
}

void TestCliCommands::manualListsEveryCodeOnce()
{
    QFile page(QStringLiteral(GLIMTRACE_CLI_MANUAL));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    // Collects the codes seen so far, so that a code shared by two reasons is caught in the table
    // itself and not only in the manual.
    QSet<QString> codes;
    for (const ReasonCode &c : ReasonCodes()) {
        const QString code = QString::fromLatin1(c.code);
        QVERIFY2(!codes.contains(code), c.code); // one reason, one code
        codes << code;
        // The table and the lookup must agree in both directions: the code listed for a reason is
        // the one CodeOf returns for that reason.
        QVERIFY2(CodeOf(c.reason) == std::string(c.code), c.code);
        // The list of codes: ".B code" as a paragraph's tag, hyphens escaped.
        QString tagged = QStringLiteral(".B ") + code;
        // The page writes a hyphen as a backslash and a hyphen, so "no-answer" is searched for as
        // ".B no\-answer". The newlines on both sides make it a whole line, which keeps a code
        // from matching inside a longer one.
        tagged.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        QVERIFY2(text.count(QLatin1Char('\n') + tagged + QLatin1Char('\n')) == 1, c.code);
    }
    // Each exit status once.
    static const QRegularExpression statusTag(QStringLiteral("\\n\\.TP\\n\\.B (\\d+)\\n"));
    QStringList statuses;
    for (auto m = statusTag.globalMatch(text); m.hasNext();)
        statuses << m.next().captured(1);
    // A set drops duplicates, so equal sizes mean that no status is tagged twice. The loop below
    // then checks that the expected ones are present.
    QCOMPARE(QSet<QString>(statuses.begin(), statuses.end()).size(), statuses.size());
    for (const char *status : {"0", "1", "2", "3", "4", "5", "64", "74"})
        QVERIFY2(statuses.contains(QLatin1String(status)), status);
}

// Each option, in the manual's SYNOPSIS and in its OPTIONS entry ("For find, watch and
// monitor:"), goes with exactly the commands that take it.
void TestCliCommands::manualGivesEachOptionItsCommands()
{
    QFile page(QStringLiteral(GLIMTRACE_CLI_MANUAL));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    // The first call keeps what follows the SYNOPSIS heading, the second cuts that at the next
    // heading. If the heading were missing the text would be empty, and the comparisons further
    // down would fail for the options a command takes.
    const QString synopsis =
        text.section(QStringLiteral(".SH SYNOPSIS\n"), 1).section(QStringLiteral(".SH "), 0, 0);
    std::map<QString, QSet<QString>> inSynopsis; // command -> its options
    // Matches an option as the page writes it, backslashes included. For \-\-probe\-wait the
    // captured part is probe\-wait, and the loop below removes the backslash to get probe-wait.
    static const QRegularExpression optionName(QStringLiteral("\\\\-\\\\-([a-z\\\\-]+)"));
    for (const QString &block : synopsis.split(QStringLiteral(".br\n"))) {
        const QStringList lines = block.split('\n');
        // Blocks are separated by .br, and the command is the first word after ".B " on a block's
        // second line. A block of another shape names no command and is passed over.
        if (lines.size() < 2 || !lines[1].startsWith(".B "))
            continue;
        const QString command = lines[1].mid(3).section(' ', 0, 0);
        for (auto m = optionName.globalMatch(block); m.hasNext();)
            inSynopsis[command] << m.next().captured(1).replace(QStringLiteral("\\-"), "-");
    }
    const QString options =
        text.section(QStringLiteral(".SH OPTIONS\n"), 1).section(QStringLiteral(".SH "), 0, 0);
    // Each option comes with a value the parser accepts, or none for a plain switch. A rejected
    // value would look just like a command that does not take the option, so a new row needs a
    // valid one.
    const struct {
        const char *option;
        QStringList value;
    } table[] = {{"port", {"1"}},
                 {"wait", {"100"}},
                 {"probe-wait", {"10"}},
                 {"repeat", {"2"}},
                 {"interval", {"100"}},
                 {"count", {"1"}},
                 {"timeout", {"1"}},
                 {"json", {}},
                 {"quiet", {}},
                 {"log", {"/tmp/x.csv"}},
                 {"svg", {"/tmp/x.svg"}},
                 {"metrics", {"127.0.0.1:9"}},
                 {"listen", {"127.0.0.1:9"}}};
    const QStringList commands{"ports", "find", "detect", "watch", "monitor", "key"};
    for (const auto &row : table) {
        const QString option = QString::fromLatin1(row.option);
        // The entry's "For ...:" names the commands.
        QString escaped = option;
        escaped.replace('-', QStringLiteral("\\-"));
        // Finds the tag line of the entry, .B or .BI. The space or newline required after the name
        // makes the match end with it, so a longer option that begins the same way is not taken.
        const int at = options.indexOf(QRegularExpression(
            "\\n\\.BI? \\\\-\\\\-" + QRegularExpression::escape(escaped) + "[ \\n]"));
        QVERIFY2(at >= 0, row.option);
        QSet<QString> inEntry;
        const QStringList lines = options.mid(at + 1).split('\n');
        int i = 1;
        while (i < lines.size() && lines[i] != "For")
            ++i;
        for (++i; i < lines.size(); ++i) {
            static const QRegularExpression word(QStringLiteral("^\\.BR? ([a-z]+)"));
            if (auto m = word.match(lines[i]); m.hasMatch())
                inEntry << m.captured(1);
            // Tested after the match, because the last command stands on the same line as the
            // closing colon. Stopping here keeps bold words in the description from being read as
            // commands.
            if (lines[i].endsWith(':'))
                break;
        }
        for (const QString &command : commands) {
            QStringList args{command};
            // key needs the name of a key; without one, parsing would fail whatever the option and
            // hide the answer sought.
            if (command == "key")
                args << "ok";
            args << "--" + option << row.value;
            std::vector<QByteArray> bytes{"glimtrace-cli"};
            for (const QString &a : args)
                bytes.push_back(a.toUtf8());
            // The pointers refer into the byte arrays above, so these are all added first and must
            // stay unchanged until Parse returns.
            std::vector<const char *> argv;
            for (const QByteArray &b : bytes)
                argv.push_back(b.constData());
            Options o;
            // Parse returns an empty optional when it accepts the command line. The parser is thus
            // the authority, and both parts of the manual are held against it, for options a
            // command refuses as well as for those it takes.
            const bool takes = !Parse(int(argv.size()), argv.data(), o).has_value();
            const QString where = option + " for " + command;
            QVERIFY2(inSynopsis[command].contains(option) == takes,
                     qPrintable(where + " (SYNOPSIS)"));
            // --json and --quiet are the ones whose entries name every command they go with too.
            QVERIFY2(inEntry.contains(command) == takes || option == "quiet",
                     qPrintable(where + " (OPTIONS)"));
        }
    }
}

void TestCliCommands::simulatorProgramServesTheCli()
{
    QProcess sim;
    sim.start(QStringLiteral(GLIMTRACE_SIM_PATH), {"--decoys", "--fail", "5,46"});
    QVERIFY2(sim.waitForStarted(), qPrintable(sim.errorString()));
    QStringList lines;
    QDeadlineTimer deadline(kProcessTimeoutMs);
    // One wake-up may bring half a line or both lines, so the loop waits only while no whole line
    // is buffered and stops reading at two. The deadline covers the loop as a whole, not each
    // wait.
    while (lines.size() < 2 && !deadline.hasExpired()) {
        if (!sim.canReadLine() && !sim.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (sim.canReadLine() && lines.size() < 2)
            lines << QString::fromLocal8Bit(sim.readLine()).trimmed();
    }
    QCOMPARE(lines.size(), 2);
    const QString boardPath = lines[0];
    QVERIFY(lines[1].startsWith(QLatin1String("GLIMTRACE_PORTS=")));
    // "GLIMTRACE_PORTS=" is 16 characters long; the rest is the list as the command takes it, with
    // the board last.
    const QString ports = lines[1].mid(16);
    QVERIFY(ports.endsWith(QLatin1Char(':') + boardPath));

    const CliRun run = RunCli({"detect"}, ports);
    QCOMPARE(run.exitCode, 1);
    // COM3, as the simulator program puts two decoys before its board, unlike the three of the
    // Decoys helper.
    QCOMPARE(Lines(run.out).value(0), QStringLiteral("COM3 ") + boardPath);
    int rows = 0;
    // Channel 5 is in the first block of 24: position 5, red. Channel 46 is in the second, which
    // starts at position 8: 46 - 24 = 22, and 22 = 2 * 8 + 6 gives blue at 8 + 6 = 14.
    QCOMPARE(FailedCells(run.out, rows), (QStringList{"5 red", "14 blue"}));
    QCOMPARE(rows, 16);

    sim.terminate(); // SIGTERM
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

// The simulator program started with `args`; returns the board's path, or "" if it did not start.
QString StartSimProgram(QProcess &sim, const QStringList &args)
{
    sim.start(QStringLiteral(GLIMTRACE_SIM_PATH), args);
    if (!sim.waitForStarted() || !sim.waitForReadyRead(kProcessTimeoutMs))
        return {};
    // The first wake-up may deliver only part of the line, so this waits on until a newline has
    // arrived. It ends as well when nothing more comes within the time limit.
    while (!sim.canReadLine() && sim.waitForReadyRead(kProcessTimeoutMs)) {
    }
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
}

// --device: the simulator as the firmware on a terminal that exists (a USB gadget's /dev/ttyGS0
// in the real-driver guest; here a pseudo-terminal's slave, the test playing the host on its
// master). The line is set raw: nothing the host sends comes back as an echo.
void TestCliCommands::simulatorServesAnExistingDevice()
{
    // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal, and O_CLOEXEC
    // keeps the master out of the simulator process, so that closing it below really hangs up the
    // line.
    const int host = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(host >= 0);
    // The slave side cannot be opened until it has been granted and unlocked, so both calls come
    // before its name is handed to the simulator.
    QVERIFY(grantpt(host) == 0 && unlockpt(host) == 0);
    const QString device = QString::fromLocal8Bit(ptsname(host));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString received = dir.filePath("received");
    QProcess sim;
    QCOMPARE(StartSimProgram(sim, {"--device", device, "--received", received, "--fail", "9"}),
             device);
    // Sends one request byte and collects the answer until it has the expected size or the time is
    // up. On failure it returns what it has, so the comparison shows the partial answer.
    auto ask = [&](char request, std::size_t size) {
        std::string answer;
        if (write(host, &request, 1) != 1)
            return answer;
        QDeadlineTimer deadline(kProcessTimeoutMs);
        while (answer.size() < size && !deadline.hasExpired()) {
            pollfd p{host, POLLIN, 0};
            char buf[128];
            // Waiting in slices of 100 ms lets the loop look at the deadline even if nothing ever
            // arrives; a plain read could block for good.
            if (poll(&p, 1, 100) > 0) {
                const ssize_t n = read(host, buf, sizeof buf);
                if (n > 0)
                    answer.append(buf, std::size_t(n));
            }
        }
        return answer;
    };
    // This is also the echo check: on a line that echoes, the '?' would come back too and the
    // answer would not be exactly LED.
    QCOMPARE(ask('?', 3), std::string("LED"));
    std::string flags(48, '1');
    flags[9] = '0';
    // 5 bytes of START, 48 flags and the 5-byte trailer make the 58 asked for. Flag 9 is '0'
    // because of --fail 9.
    QCOMPARE(ask('T', 58), "START" + flags + "\r\n0\r\n");
    QFile log(received);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("?T"));
    // The host goes away (an unplug): the simulator waits for the device and ends as asked.
    close(host);
    sim.terminate();
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);

    // Not a terminal: refused, and said why.
    QProcess refused;
    // The log file is used as the device: it exists and can be opened, but it is a regular file
    // and not a terminal.
    refused.start(QStringLiteral(GLIMTRACE_SIM_PATH), {"--device", received});
    QVERIFY(refused.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY2(refused.readAllStandardError().contains("cannot serve the device"), "no reason given");
}

void TestCliCommands::lateReplyIsNeverTakenForAnotherRequest()
{
    // Every reply comes 300 ms after its request, numbered by the request it answers.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString received = dir.filePath(QStringLiteral("received"));
    QProcess sim;
    const QString board =
        StartSimProgram(sim, {"--delay", "300", "--counter", "--received", received});
    QVERIFY(!board.isEmpty());

    // A detection that gave up leaves the line quiet: the next program finds the board.
    CliRun run = RunCli({"detect", "--wait", "200"}, board);
    QCOMPARE(run.exitCode, 2);
    // Started straight after the failed detection, while its reply may still be on the way. The
    // search must not take those bytes for a wrong answer to its own probe.
    run = RunCli({"find"}, board);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, (QStringLiteral("COM1 ") + board + QLatin1Char('\n')).toLocal8Bit());

    // Request after request at once: no run takes the reply to the one before.
    run = RunCli({"detect", "--wait", "200", "--interval", "0", "--repeat", "6"}, board);
    QCOMPARE(run.exitCode, 2);
    // A stale reply has the right form, so accepting one would print a flags line. None may appear
    // in the six runs, and each run reports its own failure.
    QCOMPARE(run.out.count("flags: "), 0);
    QCOMPARE(Lines(run.err).size(), 6);

    // A run while a reply is owed asks nothing, so the board counts its requests itself.
    QFile log(received);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const int requests = int(log.readAll().count('T'));
    // Seven detections have been started so far, but some may have sent nothing. The lower bound
    // shows that most still reached the board, so the test cannot pass merely by asking nothing.
    QVERIFY(requests >= 4);

    // Given time, the next run gets its own reply: the one after all those.
    run = RunCli({"detect", "--wait", "1000"}, board);
    QCOMPARE(run.exitCode, 0);
    // The counter takes the last three bytes of the trailer, padded with zeros. If the log holds 5
    // requests, this run's is the sixth and the shown reply must end in \r\n006; a smaller number
    // would belong to an earlier request.
    const QByteArray own = "\\r\\n" + QByteArray::number(requests + 1).rightJustified(3, '0');
    QVERIFY2(run.out.contains(own + "\n"), run.out.constData());

    sim.terminate();
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
}

void TestCliCommands::boardLaterThanItsWaitIsTold_data()
{
    // The reply rule's timelines through the command on a pseudo-terminal, with a board that
    // numbers its replies: the board's delay, the command's wait, interval and runs; the runs
    // that must be valid, and the lateness every run that was asked and not answered in time
    // must tell from the second on (0: none to tell), at least and below.
    QTest::addColumn<QString>("delay");
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("lateAtLeast");
    QTest::addColumn<int>("lateBelow");
    QTest::newRow("on time, every 200") << "0"
                                        << "100"
                                        << "200" << 4 << true << 0 << 0;
    // The lower bound is the board's delay, as no reply can come sooner. The upper one leaves 200
    // ms for a loaded machine: 250 and 450 here, 150 and 350 in the row with a wait of 50.
    QTest::newRow("250 late, wait 100, every 500") << "250"
                                                   << "100"
                                                   << "500" << 5 << false << 250 << 450;
    QTest::newRow("250 late, wait 100, every 200") << "250"
                                                   << "100"
                                                   << "200" << 6 << false << 250 << 450;
    QTest::newRow("150 late, wait 50, at once") << "150"
                                                << "50"
                                                << "0" << 6 << false << 150 << 350;
    // Bounds of 0 switch the lateness check off, so this row only requires that no run is reported
    // valid when the reply takes longer than three whole intervals.
    QTest::newRow("3050 late, at the defaults") << "3050"
                                                << "200"
                                                << "1000" << 6 << false << 0 << 0;
}

void TestCliCommands::boardLaterThanItsWaitIsTold()
{
    QFETCH(QString, delay);
    QFETCH(QString, wait);
    QFETCH(QString, interval);
    QFETCH(int, runs);
    QFETCH(bool, valid);
    QFETCH(int, lateAtLeast);
    QFETCH(int, lateBelow);
    QProcess sim;
    const QString board = StartSimProgram(sim, {"--delay", delay, "--counter"});
    QVERIFY(!board.isEmpty());
    const CliRun run = RunCli({"detect", "--wait", wait, "--interval", interval, "--repeat",
                               QString::number(runs), "--json"},
                              board);
    sim.terminate();
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
    const QList<QJsonObject> objects = JsonLines(run.out);
    QCOMPARE(objects.size(), runs + 1); // the runs and the summary
    // Both patterns expect a single digit for the run and for the total, so a row with ten runs or
    // more would not match.
    const QRegularExpression late(" \\(run \\d of \\d\\): the board answers (\\d+) ms late, "
                                  "after its wait$");
    const QRegularExpression notAsked(" \\(run \\d of \\d\\): not asked: ");
    // Counts the requests that reached the board, which can be fewer than the runs. It is what the
    // board's own counter must show.
    int asked = 0;
    QStringList seen;
    for (int i = 0; i < runs; ++i) {
        const QJsonObject &o = objects[i];
        const QString error = o["error"].toString();
        // A valid run has no error text and so counts as asked. If run 2 of 3 was not asked, a
        // valid run 3 must end in 002, not 003.
        const bool wasAsked = !error.contains(notAsked);
        asked += wasAsked ? 1 : 0;
        // Keeps one entry per run, the reply's number or the error, so that a failure message
        // shows the whole course and not just the run that failed.
        seen << (o["valid"].toBool() ? o["reply"].toString().right(3) : error);
        // Never the reply to another request: the board numbers those it received.
        if (o["valid"].toBool())
            QVERIFY2(o["reply"].toString().endsWith(QString::asprintf("%03d", asked)),
                     qPrintable(seen.join('|')));
        // A board on time may still miss its wait on a loaded machine: only not valid is sure.
        if (!valid)
            QVERIFY2(!o["valid"].toBool(), qPrintable(seen.join('|')));
        // The first run has no earlier reply to judge lateness by, and a run that was not asked or
        // was answered in time has none to tell.
        if (i == 0 || !wasAsked || o["valid"].toBool() || lateAtLeast == 0)
            continue;
        const QRegularExpressionMatch m = late.match(error);
        QVERIFY2(m.hasMatch(), qPrintable(seen.join('|')));
        QCOMPARE(o["code"].toString(), QStringLiteral("late-reply"));
        const int lateBy = m.captured(1).toInt();
        QVERIFY2(lateBy >= lateAtLeast && lateBy < lateBelow, qPrintable(seen.join('|')));
    }
    if (valid)
        QVERIFY2(std::count_if(objects.begin(), objects.end() - 1,
                               [](const QJsonObject &o) { return o["valid"].toBool(); }) > 0,
                 qPrintable(seen.join('|')));
}

void TestCliCommands::lateProbeAnswerGetsASecondChance()
{
    // The board answers the probe later than the first wait (which the load allowance sets to
    // 250 ms), within the second.
    QProcess sim;
    // 400 ms is longer than the first wait of 250 ms, so a search that tried the port only once
    // would report no board and end with status 3.
    const QString board = StartSimProgram(sim, {"--probe-delay", "400"});
    QVERIFY(!board.isEmpty());
    const CliRun run = RunCli({"find"}, board);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, (QStringLiteral("COM1 ") + board + QLatin1Char('\n')).toLocal8Bit());
    sim.terminate();
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
}

void TestCliCommands::failureLineSaysWhy_data()
{
    // kind is handed to PortKinds, why is the text meant for people, and code is the stable name
    // of the same reason in the JSON output.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("code");
    QTest::newRow("missing") << "missing"
                             << "no such device"
                             << "no-such-device";
    QTest::newRow("regular file") << "file"
                                  << "not a serial device"
                                  << "not-a-serial-device";
    // Joining a group would not let the user in: the reason names who may (filled in below).
    QTest::newRow("owner only") << "denied"
                                << "permission denied (owner %1, group %2, mode %3)"
                                << "permission-denied";
    QTest::newRow("held") << "held"
                          << "in use by another program; close the program that holds it (a "
                             "terminal program, ModemManager)"
                          << "in-use";
    QTest::newRow("silent") << "silent"
                            << "no answer; check that the board has power"
                            << "no-answer";
    QTest::newRow("wrong answer") << "wrong"
                                  << "a wrong answer"
                                  << "wrong-answer";
    QTest::newRow("answered late")
        << "late"
        << "answered too late; the board may still be starting up: search again in a moment"
        << "answered-late";
}

void TestCliCommands::failureLineSaysWhy()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QFETCH(QString, code);
    // Must outlive the runs below: a kind such as a port held by another program depends on
    // something this object keeps going.
    PortKinds kinds;
    const QString path = QString::fromStdString(kinds.make(kind));
    // Owner, group and mode depend on the machine, so they are read from the file itself. The arg
    // call with three values replaces all markers in one pass, so a name that contained a percent
    // sign and a digit would not be substituted again.
    if (kind == "denied") {
        struct stat st {
        };
        QCOMPARE(stat(path.toLocal8Bit().constData(), &st), 0);
        const passwd *owner = getpwuid(st.st_uid);
        const group *devGroup = getgrgid(st.st_gid);
        QVERIFY(owner && devGroup);
        why = why.arg(QString::fromLocal8Bit(owner->pw_name),
                      QString::fromLocal8Bit(devGroup->gr_name),
                      QString::fromStdString(ModeText(st.st_mode)));
    }
    // COM1 is an empty entry: the search names the port that best explains why no board was
    // found, not merely the first or the last one tried.
    CliRun run = RunCli({"find"}, ":" + path, Start::OrdinaryUser);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(
        Lines(run.err),
        QStringList{QStringLiteral("glimtrace-cli: no board found on COM1 to COM2 (COM2 %1: %2)")
                        .arg(path, why)});

    // Chosen by number, the port is refused with the same reason as in the search. Only the end of
    // the line is compared, as its beginning can differ with the reason.
    run = RunCli({"detect", "--port", "2"}, ":" + path, Start::OrdinaryUser);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(Lines(run.err).size(), 1);
    QVERIFY2(Lines(run.err).first().endsWith(QStringLiteral("COM2 (%1): %2").arg(path, why)),
             run.err.constData());

    // The device by its path, outside the port list: the same checks, the same reasons.
    run = RunCli({"detect", "--port", path}, QString(), Start::OrdinaryUser);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(Lines(run.err).size(), 1);
    QVERIFY2(Lines(run.err).first().endsWith(QStringLiteral(" %1: %2").arg(path, why)),
             run.err.constData());
    // A path that is not in the list has no number, so no COM name may be made up for it.
    QVERIFY2(!run.err.contains("COM"), run.err.constData());

    // The same reason as a code, for the search's port and for the chosen one.
    run = RunCli({"find", "--json"}, ":" + path, Start::OrdinaryUser);
    QList<QJsonObject> objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0]["code"].toString(), code);
    // Each port passed over has its own entry, in list order. The empty COM1 gives no-device,
    // while the code at the top level is that of COM2, the port the error line names.
    const QJsonArray passedOver = objects[0]["passed_over"].toArray();
    QCOMPARE(passedOver.size(), 2);
    QCOMPARE(passedOver[0]["code"].toString(), QStringLiteral("no-device"));
    QCOMPARE(passedOver[1]["code"].toString(), code);
    // The list is given in both runs here, so the path in the second one names a port that is also
    // COM2. Neither way of choosing it may change the code or the status.
    for (const QStringList &args : {QStringList{"detect", "--json", "--port", "2"},
                                    QStringList{"detect", "--json", "--port", path}}) {
        run = RunCli(args, ":" + path, Start::OrdinaryUser);
        objects = JsonLines(run.out);
        QCOMPARE(objects.size(), 1);
        QCOMPARE(objects[0]["status"].toInt(), 3);
        QCOMPARE(objects[0]["code"].toString(), code);
    }
}

void TestCliCommands::ownTerminalReceivesNothing()
{
    // A board behind the terminal the program runs in: it must be left alone, whichever way it
    // is named, and keep its settings.
    SimBoard terminal;
    QVERIFY(terminal.start());
    const std::string path = terminal.path();
    // The test opens the terminal itself to read its settings, with O_NOCTTY so that it does not
    // become the test's own controlling terminal.
    int watch = open(path.c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(watch >= 0);
    termios before{};
    QCOMPARE(tcgetattr(watch, &before), 0);

    // /dev/tty is an alias for whatever terminal controls the process, so comparing path names
    // would not recognise it as the board's device. The message must still show the name the user
    // gave.
    for (const QString &named : {QString::fromStdString(path), QStringLiteral("/dev/tty")}) {
        const CliRun run = RunCli({"find"}, named, Start::InTerminal, path);
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(Lines(run.err),
                 QStringList{QStringLiteral("glimtrace-cli: no board found on COM1 (COM1 %1: the "
                                            "terminal this program runs in, left alone)")
                                 .arg(named)});
    }
    // Chosen by its path, it is refused for the same reason.
    const CliRun run = RunCli({"detect", "--port", QString::fromStdString(path)}, QString(),
                              Start::InTerminal, path);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(Lines(run.err),
             QStringList{QStringLiteral("glimtrace-cli: cannot open %1: the terminal this program "
                                        "runs in, left alone")
                             .arg(QString::fromStdString(path))});
    termios after{};
    QCOMPARE(tcgetattr(watch, &after), 0);
    // c_lflag holds echo and line editing, which a program setting up a serial line turns off, and
    // the speed is the other thing it changes. Equal values show that no such setup was left
    // behind.
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
    close(watch);
    QCOMPARE(terminal.receivedLog(), std::string());
}

void TestCliCommands::invalidReplySaysHowMuchArrived_data()
{
    QTest::addColumn<int>("truncateTo");
    QTest::addColumn<int>("flood");
    QTest::addColumn<QString>("why");
    // 30 bytes are START and the first 25 flags, so the beginning is right and only the length is
    // wrong.
    QTest::newRow("cut in the flags") << 30 << 0 << "30 of 58 bytes arrived, starting with START";
    // The reply itself is cut to nothing and 58 other bytes are sent instead. The length is then
    // right, which leaves the beginning as the only thing to report.
    QTest::newRow("something else") << 0 << 58 << "58 of 58 bytes arrived, not starting with START";
    QTest::newRow("nothing") << 0 << 0 << "nothing arrived";
}

void TestCliCommands::invalidReplySaysHowMuchArrived()
{
    QFETCH(int, truncateTo);
    QFETCH(int, flood);
    QFETCH(QString, why);
    SimFaults faults;
    faults.truncateTo = truncateTo;
    faults.floodBefore = flood;
    SimBoard board(faults);
    QVERIFY(board.start());
    // A wait given by the user appears in the error line as it was given, so this 1000 and the one
    // in the expected text belong together.
    const CliRun run = RunCli({"detect", "--wait", "1000"}, Path(board));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(Lines(run.err),
             QStringList{
                 QStringLiteral("glimtrace-cli: no valid reply from COM1 (%1) within 1000 ms: %2")
                     .arg(Path(board), why)});
}

void TestCliCommands::outputThatCannotBeWrittenIsAFailure()
{
    SimBoard board;
    QVERIFY(board.start());
    // The four cover output after a search, after a detection, from a listing that opens no port
    // and from the help text. Each must notice the failed write and replace its usual status.
    for (const QStringList &args : {QStringList{"find"}, QStringList{"detect"},
                                    QStringList{"ports"}, QStringList{"--help"}}) {
        const CliRun run = RunCli(args, Path(board), Start::OutputToFullDevice);
        QCOMPARE(run.exitCode, int(kExitOutputError));
        QCOMPARE(Lines(run.err), QStringList{"glimtrace-cli: cannot write the output"});
    }
}

void TestCliCommands::simulatorLeavesOtherFilesAlone_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--link") << "--link";
    QTest::newRow("--socket") << "--socket";
}

void TestCliCommands::simulatorLeavesOtherFilesAlone()
{
    QFETCH(QString, option);
    QTemporaryDir dir;
    const QString file = dir.filePath("notes.txt");
    {
        // The inner scope closes the file, which flushes its text to disk before the simulator
        // starts.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    }
    QProcess sim;
    sim.start(QStringLiteral(GLIMTRACE_SIM_PATH), {option, file});
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
    // Refused like a wrong command line, so the program ends by itself and need not be stopped.
    // The file is read afterwards, since an exit status alone would not show that it was left as
    // it was.
    QCOMPARE(sim.exitCode(), 64);
    QCOMPARE(Lines(sim.readAllStandardError()).size(), 2); // the reason, and where help is
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me\n"));
}

void TestCliCommands::portPathOutsideTheListIsShownByItsPath()
{
    Decoys decoys;
    QVERIFY(decoys.start());
    SimBoard board(SimFaults{{4}});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("kestrola"));
    // The board is started with a link to its device at this path, and the commands below are
    // given the link, which is not in the port list.
    QVERIFY(board.start(link.toStdString()));
    const QString ports = decoys.paths().join(QLatin1Char(':'));

    CliRun run = RunCli({"detect", "--port", link}, ports);
    QCOMPARE(run.exitCode, 1);
    // The first line is the link as typed, without a COM number and without being resolved to the
    // device behind it.
    QCOMPARE(Lines(run.out).value(0), link);
    QCOMPARE(FlagsLine(run.out), QString::fromStdString(board.flagString()));
    run = RunCli({"detect", "--json", "--port=" + link}, ports);
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    // The JSON field is present but null, so a reader can tell a port without a number from an
    // output that lacks the field.
    QVERIFY(objects[0]["com"].isNull());
    QCOMPARE(objects[0]["path"].toString(), link);
    run = RunCli({"key", "--port", link, "esc"}, ports);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Lines(run.out), QStringList{"key esc sent to " + link});
    // Only the chosen device was opened.
    QTRY_COMPARE(board.receivedLog(), std::string("?T?T?q"));
    QCOMPARE(decoys.silent.receivedLog(), std::string());
    QCOMPARE(decoys.wrong.receivedLog(), std::string());
}

// `>&-`: an output the caller closed fails as any output that cannot be written, and what is
// meant for it or for standard error never lands in a file the program opened in its place.
void TestCliCommands::closedStandardDescriptorsTakeNothing_data()
{
    QTest::addColumn<QByteArray>("closed"); // the descriptors' numbers
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("err");
    const QStringList cannot{"glimtrace-cli: cannot write the output"};
    const QStringList text{"detect", "--repeat", "2", "--interval", "0"};
    const QStringList json = text + QStringList{"--json"};
    QTest::newRow("output") << QByteArray("1") << text << cannot;
    QTest::newRow("input and output") << QByteArray("01") << text << cannot;
    QTest::newRow("input and output, JSON") << QByteArray("01") << json << cannot;
    // With standard error closed as well there is nowhere to report the failure, so the expected
    // text is empty and the exit status alone tells of it.
    QTest::newRow("all three") << QByteArray("012") << text << QStringList{};
    QTest::newRow("all three, JSON") << QByteArray("012") << json << QStringList{};
    // monitor writes through a descriptor of its own: the one standing in for the closed output
    // must fail it all the same, not pass its lines on to /dev/null for as long as it runs.
    const QStringList monitor{"monitor", "--interval", "0"};
    QTest::newRow("monitor's output") << QByteArray("1") << monitor << cannot;
    QTest::newRow("monitor's output, JSON")
        << QByteArray("1") << monitor + QStringList{"--json"} << cannot;
    QTest::newRow("monitor's input and output") << QByteArray("01") << monitor << cannot;
    QTest::newRow("monitor's three") << QByteArray("012") << monitor << QStringList{};
}

void TestCliCommands::closedStandardDescriptorsTakeNothing()
{
    QFETCH(QByteArray, closed);
    QFETCH(QStringList, args);
    QFETCH(QStringList, err);
    // A failing channel gives the fault log something to record, so the log is in use while the
    // output is closed.
    SimBoard board(SimFaults{{5}});
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("faults.csv"));
    // open returns the lowest free descriptor. If 1 is closed and nothing takes its place, the log
    // file itself could become descriptor 1 and receive what is printed; with 0 and 1 closed, the
    // second file opened would.
    const CliRun run = RunCli(args + QStringList{"--log", log}, Path(board),
                              Start::ClosedDescriptors, closed.toStdString());
    QCOMPARE(run.exitCode, int(kExitOutputError));
    QCOMPARE(Lines(run.err), err);
    // At most the first detection ran: its result could not be written. (No output stops
    // monitor's boards: it ends at the failed write, however many it ran meanwhile.)
    if (args.first() != "monitor")
        QVERIFY(board.statusReplies() <= 1);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    const QList<QByteArray> rows = LogRows(written);
    // The rows end in CR LF and are split at the newline, so the carriage return remains on the
    // header.
    QVERIFY2(!rows.isEmpty() && rows[0] == "time,board,channel,position,colour,state\r",
             written.constData());
    // "COM1" would come from the result text and "glimtrace-cli" from an error line. Neither
    // belongs in the log, so finding one means output landed in this file.
    QVERIFY2(!written.contains("COM1") && !written.contains("glimtrace-cli"), written.constData());
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCliCommands)
#include "test_cli_commands.moc"
