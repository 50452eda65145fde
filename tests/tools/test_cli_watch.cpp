// glimtrace-cli as a user runs it, watch and the waits for a board: boards one after another, a
// port looked at again, the timeouts.
#include "clirun.h"

class TestCliWatch : public QObject
{
    Q_OBJECT

private slots:
    void watchReportsBoardsOneAfterAnother();
    void watchEndsOnSigintWithZero();
    void findWithTimeoutWaitsForABoard();
    void portItCouldNotUseIsLookedAtAgain_data();
    void portItCouldNotUseIsLookedAtAgain();
    void watchTimeoutEndsWithItsOwnStatus();
};

void TestCliWatch::watchReportsBoardsOneAfterAnother()
{
    // COM1 a silent device that is there all along, COM2 a path where boards come and go.
    SimBoard silent(SimFaults{}, SimPersonality::Silent);
    QVERIFY(silent.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = dir.filePath(QStringLiteral("kestrola")).toStdString();
    const QString ports = Path(silent) + QLatin1Char(':') + QString::fromStdString(link);

    QProcess watch;
    StartCli(watch, {"watch", "--count", "2", "--json"}, ports);
    QVERIFY2(watch.waitForStarted(), qPrintable(watch.errorString()));

    SimBoard first(SimFaults{{3}});
    QVERIFY(first.start(link));
    // Pulled only once watch has shown its detection: a pull while the reply is still on its way
    // would cut it short and make the first board one that went away.
    QByteArray shown;
    QTRY_VERIFY_WITH_TIMEOUT((shown += watch.readAllStandardOutput()).count('\n') == 1,
                             kProcessTimeoutMs);
    first.hangUp();
    QTRY_VERIFY(!first.connected());
    // The second one's firmware is not ready: it answers the probe after the first wait (which
    // the load allowance makes 250 ms), within the second chance.
    SimFaults notReady{{40, 47}};
    notReady.probeDelay = std::chrono::milliseconds(400);
    SimBoard second(notReady);
    QVERIFY(second.start(link));

    QVERIFY(watch.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 1); // the worst of the two boards: some channels failed
    const QList<QJsonObject> boards = JsonLines(shown + watch.readAllStandardOutput());
    // Two boards, then the summary: the same path keeps one record.
    QCOMPARE(boards.size(), 3);
    QCOMPARE(boards[2]["kind"].toString(), QStringLiteral("summary"));
    QCOMPARE(boards[2]["detections"].toInt(), 2);
    QCOMPARE(boards[2]["failed"].toArray().size(), 3);
    const SimBoard *sims[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(boards[i]["run"].toInt(), i + 1);
        QCOMPARE(boards[i]["com"].toInt(), 2);
        QCOMPARE(boards[i]["path"].toString(), QString::fromStdString(link));
        QCOMPARE(boards[i]["flags"].toString(), QString::fromStdString(sims[i]->flagString()));
        QCOMPARE(boards[i]["status"].toInt(), 1);
    }
    QCOMPARE(watch.readAllStandardError(), QByteArray());
    // Each board was asked whether it is the board (the late one perhaps twice) and once for its
    // status; the device that was there all along only by the search at the start (twice if that
    // found no board).
    QCOMPARE(first.receivedLog(), std::string("?T"));
    const std::string secondAsked = second.receivedLog();
    QVERIFY2(secondAsked == "?T" || secondAsked == "??T", secondAsked.c_str());
    const std::string silentAsked = silent.receivedLog();
    QVERIFY2(silentAsked == "?" || silentAsked == "??", silentAsked.c_str());
}

void TestCliWatch::watchEndsOnSigintWithZero()
{
    SimBoard board(SimFaults{{1}});
    QVERIFY(board.start());
    QProcess watch;
    StartCli(watch, {"watch"}, Path(board));
    QVERIFY2(watch.waitForStarted(), qPrintable(watch.errorString()));
    // The board already plugged in is the first; its result is out once the flags line is.
    QByteArray out;
    QDeadlineTimer deadline(kProcessTimeoutMs);
    while (!out.contains("flags: ") && watch.waitForReadyRead(int(deadline.remainingTime())))
        out += watch.readAllStandardOutput();
    QVERIFY2(out.contains("flags: "), out.constData());
    QVERIFY2(out.startsWith("board 1 on COM1 " + board.path() + " at "), out.constData());

    QCOMPARE(::kill(pid_t(watch.processId()), SIGINT), 0);
    QVERIFY(watch.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(board.receivedLog(), std::string("?T"));
}

void TestCliWatch::findWithTimeoutWaitsForABoard()
{
    // COM1 a silent device, COM2 a path where the board is plugged in once the search has begun.
    SimBoard silent(SimFaults{}, SimPersonality::Silent);
    QVERIFY(silent.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = dir.filePath(QStringLiteral("kestrola")).toStdString();
    QProcess find;
    StartCli(find, {"find", "--timeout", "60", "--json"},
             Path(silent) + QLatin1Char(':') + QString::fromStdString(link));
    QVERIFY2(find.waitForStarted(), qPrintable(find.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(silent.receivedLog() == "?", kProcessTimeoutMs);
    SimBoard board;
    QVERIFY(board.start(link));

    QVERIFY(find.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(find.exitCode(), 0);
    const QList<QJsonObject> objects = JsonLines(find.readAllStandardOutput());
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0]["com"].toInt(), 2);
    QCOMPARE(objects[0]["path"].toString(), QString::fromStdString(link));
    QVERIFY(objects[0]["code"].isNull());
    // COM1 was passed over once; the board's absence before is no longer a reason.
    const QJsonArray passedOver = objects[0]["passed_over"].toArray();
    QCOMPARE(passedOver.size(), 1);
    QCOMPARE(passedOver[0]["code"].toString(), QStringLiteral("no-answer"));
    QCOMPARE(board.receivedLog(), std::string("?"));
    QCOMPARE(silent.receivedLog(), std::string("?"));
}

void TestCliWatch::portItCouldNotUseIsLookedAtAgain_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("kind"); // of the board's port at the start (see PortKinds)
    QTest::addColumn<QString>("boardSees");
    const QStringList find{"find", "--timeout", "8"};
    const QStringList watch{"watch", "--count", "1", "--timeout", "8"};
    // Held by another program (ModemManager probing a board just plugged in), not yet open to
    // the user (udev not done), or a board whose answer had only begun (firmware not ready).
    QTest::newRow("find, held") << find << "held"
                                << "?";
    QTest::newRow("find, permission denied") << find << "denied"
                                             << "?";
    QTest::newRow("find, answered late") << find << "late"
                                         << "??";
    QTest::newRow("watch, held") << watch << "held"
                                 << "?T";
    QTest::newRow("watch, permission denied") << watch << "denied"
                                              << "?T";
    QTest::newRow("watch, answered late") << watch << "late"
                                          << "??T";
}

void TestCliWatch::portItCouldNotUseIsLookedAtAgain()
{
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    QFETCH(QString, boardSees);
    // COM1 a silent device, COM2 the board that cannot be used at first. The silent one has its
    // second "?" once the first pass has been at COM2: then COM2 becomes usable.
    PortKinds kinds;
    const QString silent = QString::fromStdString(kinds.make("silent"));
    SimBoard &silentSim = kinds.last();
    const QString board = QString::fromStdString(kinds.make(kind));
    SimBoard &boardSim = kinds.last();
    QProcess cli;
    StartCli(cli, args, silent + QLatin1Char(':') + board, Start::OrdinaryUser);
    QVERIFY2(cli.waitForStarted(), qPrintable(cli.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(silentSim.receivedLog() == "??", kProcessTimeoutMs);
    kinds.release();

    QVERIFY(cli.waitForFinished(kProcessTimeoutMs));
    const QByteArray err = cli.readAllStandardError();
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(err, QByteArray());
    const QString where = QStringLiteral("COM2 ") + board;
    const QString first = Lines(cli.readAllStandardOutput()).value(0);
    QVERIFY2(args.front() == "find" ? first == where : first.startsWith("board 1 on " + where),
             qPrintable(first));
    // Looked at again with no more than the search's two "?"; the silent device is not: waiting
    // does not make it answer.
    QCOMPARE(QString::fromStdString(boardSim.receivedLog()), boardSees);
    QCOMPARE(silentSim.receivedLog(), std::string("??"));
}

void TestCliWatch::watchTimeoutEndsWithItsOwnStatus()
{
    SimBoard board(SimFaults{{2}});
    QVERIFY(board.start());
    // One board of two, then the time runs out: not a success, whatever the board said.
    CliRun run = RunCli({"watch", "--count", "2", "--timeout", "1"}, Path(board));
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.out.count("flags: "), 1);
    QCOMPARE(Lines(run.err),
             QStringList{"glimtrace-cli: the --timeout of 1 s ran out after 1 of 2 boards"});
    QCOMPARE(board.receivedLog(), std::string("?T"));

    // No board at all, and nothing on standard output with --quiet.
    SimBoard silent(SimFaults{}, SimPersonality::Silent);
    QVERIFY(silent.start());
    run = RunCli({"watch", "--timeout", "0.3", "--quiet"}, Path(silent));
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(Lines(run.err),
             QStringList{"glimtrace-cli: the --timeout of 0.3 s ran out after 0 boards"});
}

QTEST_GUILESS_MAIN(TestCliWatch)
#include "test_cli_watch.moc"
