// glimtrace-cli as a user runs it, --json: every object of every kind, its fields matching the
// board, names with any bytes.
#include "clirun.h"
#include "waitfor.h"

#include <QSet>

#include <map>
#include <set>

// Runs the command-line program on simulated boards and decoy ports, reads its standard output as
// one JSON object per line and compares the members with what the board was set up to send. A test
// starts its SimBoard, joins the port paths with ':' and passes arguments and list to RunCli, then
// checks the exit code, output and error text that come back. The monitor case drives a QProcess
// itself, because that command has to be stopped by a signal. Ports are numbered by their place in
// the list, so a board behind the three decoys is COM4. The tests share no state: boards, decoys
// and folders are locals, made afresh for a test or a data row.
class TestCliJson : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the function with the _data suffix first and then runs the test of the same
    // name once per row, so the two names must stay paired.
    void jsonRunMatchesTheBoard_data();
    void jsonRunMatchesTheBoard();
    void repeatedRunsCarryTheirTime();
    void findAndPortsAsJson();
    void namesWithAnyBytesStayWellFormed_data();
    void namesWithAnyBytesStayWellFormed();
    void everyJsonObjectNamesItsKind();
    void summaryHasOneShape();
};

void TestCliJson::jsonRunMatchesTheBoard_data()
{
    // QFETCH finds a column by its name and type, so a change here needs the same change in the
    // test. The bytes column is an exact count, except in the "gone" row, where it is an upper
    // limit.
    QTest::addColumn<QList<int>>("failed");
    QTest::addColumn<QByteArray>("trailer");
    QTest::addColumn<int>("truncateTo");
    QTest::addColumn<int>("hangUpAfter");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QStringList>("failedCells");
    QTest::addColumn<QString>("code");

    // These 5 bytes close a full reply: 5 for START, 48 flags and 5 here make the 58 that the
    // valid rows expect. A trailer of another length would change that number.
    const QByteArray usual("\r\n0\r\n", 5);
    QTest::newRow("valid, all good")
        << QList<int>{} << usual << -1 << -1 << 0 << 58 << QStringList{} << QString();
    // The channels sit on the edges of the layout: 24 channels cover 8 positions, 8 red, then 8
    // green, then 8 blue. Channel 23 is thus position 7 blue, 24 starts again at position 8 red,
    // and 47 is 24 + 23, position 15 blue.
    QTest::newRow("valid, some failed")
        << QList<int>{0, 9, 23, 24, 47} << usual << -1 << -1 << 1 << 58
        << QStringList{"0 red", "1 green", "7 blue", "8 red", "15 blue"} << QString();
    // A quote, a backslash, control and high bytes: the reply is bytes, not UTF-8.
    QTest::newRow("valid, reply needs escaping")
        << QList<int>{16} << QByteArray("\"\\\x1b\x80\xff", 5) << -1 << -1 << 1 << 58
        << QStringList{"0 blue"} << QString();
    // The cut at 30 leaves START and 25 of the 48 flags, so the reply cannot be valid and the
    // status is 2.
    QTest::newRow("short") << QList<int>{5} << usual << 30 << -1 << 2 << 30 << QStringList{}
                           << "no-valid-reply";
    // Half of the reply, then the hang-up of an unplug. The hang-up may take bytes not yet read
    // with it (a pseudo-terminal's does): at most half arrives.
    QTest::newRow("gone") << QList<int>{} << usual << -1 << 0 << 4 << 29 << QStringList{}
                          << "board-gone";
}

void TestCliJson::jsonRunMatchesTheBoard()
{
    QFETCH(QList<int>, failed);
    QFETCH(QByteArray, trailer);
    QFETCH(int, truncateTo);
    QFETCH(int, hangUpAfter);
    QFETCH(int, status);
    QFETCH(int, bytes);
    QFETCH(QStringList, failedCells);
    QFETCH(QString, code);

    Decoys decoys;
    QVERIFY(decoys.start());
    SimFaults faults;
    faults.failedChannels = {failed.begin(), failed.end()};
    faults.trailer = trailer.toStdString();
    faults.truncateTo = truncateTo;
    faults.hangUpAfter = hangUpAfter;
    SimBoard board(faults);
    QVERIFY(board.start());

    // The clock is read on both sides of the run, so the time in the object can be checked without
    // knowing when the detection happened.
    const QDateTime before = QDateTime::currentDateTime();
    const CliRun run = RunCli({"detect", "--json", "--wait", "100"},
                              (decoys.paths() << Path(board)).join(QLatin1Char(':')));
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(run.exitCode, status);
    const QList<QJsonObject> objects = JsonLines(run.out);
    // This must hold before first() is called, which needs a list that is not empty; a failed
    // QCOMPARE leaves the test function here.
    QCOMPARE(objects.size(), 1);
    const QJsonObject &o = objects.first();
    // The count catches a member too many, and also a missing one that the checks below would let
    // pass: toInt() gives 0 for an absent member, which looks the same as a status of 0.
    QCOMPARE(o.keys().size(), 15);
    QCOMPARE(o["kind"].toString(), QStringLiteral("detection"));
    QVERIFY2(TimeIsWithin(o["time"], before, after), qPrintable(o["time"].toString()));
    QCOMPARE(o["run"].toInt(), 1);
    QCOMPARE(o["com"].toInt(), 4);
    QCOMPARE(o["path"].toString(), Path(board));
    // A pseudo-terminal has no USB serial number or port: the board is known by its path.
    QCOMPARE(o["board"].toString(), Path(board));
    // Statuses 0 and 1 both come from a complete reply, with all channels good or with some
    // failed. Statuses 2 and 4 mean that no valid reply arrived.
    const bool valid = status <= 1;
    QCOMPARE(o["valid"].toBool(), valid);
    // toBool() turns null, a number or a string into false, so the type is checked on its own.
    QVERIFY(o["valid"].isBool() && o["gone"].isBool());
    QCOMPARE(o["gone"].toBool(), status == 4);
    if (status == 4)
        QVERIFY(o["bytes"].toInt() >= 0 && o["bytes"].toInt() <= bytes);
    else
        QCOMPARE(o["bytes"].toInt(), bytes);
    // Every byte that arrived, each as the character of the same number.
    const QByteArray sent = "START" + QByteArray::fromStdString(board.flagString()) + trailer;
    // The expected text is cut to the length the program reported, which serves the short and the
    // gone rows too: with 30 bytes it is START and the first 25 flags. Latin-1 maps byte 0x80 to
    // U+0080 and 0xff to U+00FF, so no byte is lost or merged with its neighbour.
    QCOMPARE(o["reply"].toString(), QString::fromLatin1(sent.left(o["bytes"].toInt())));
    QCOMPARE(o["status"].toInt(), status);
    if (valid) {
        QCOMPARE(o["flags"].toString(), QString::fromStdString(board.flagString()));
        QStringList cells;
        for (const QJsonValue &cell : o["failed"].toArray()) {
            const QJsonObject c = cell.toObject();
            // keys() returns the names sorted, so the expected list has to be in alphabetical
            // order.
            QCOMPARE(c.keys(), (QStringList{"colour", "position"}));
            cells << QStringLiteral("%1 %2").arg(c["position"].toInt()).arg(c["colour"].toString());
        }
        // The order counts as well: the cells are expected by rising channel number, as the rows
        // list them.
        QCOMPARE(cells, failedCells);
        // isNull() is false for an absent member, so this asks for both members to be there with
        // the value null.
        QVERIFY(o["error"].isNull() && o["code"].isNull());
        QCOMPARE(run.err, QByteArray());
    } else {
        QCOMPARE(o["code"].toString(), code);
        // No flags are made up from bytes that did not arrive.
        QVERIFY(o["flags"].isNull() && o["failed"].isNull());
        // The same words as the one failure line on standard error.
        QCOMPARE(QStringLiteral("glimtrace-cli: ") + o["error"].toString(),
                 Lines(run.err).value(0));
        QCOMPARE(Lines(run.err).size(), 1);
    }
}

void TestCliJson::repeatedRunsCarryTheirTime()
{
    // Channel 12 fails in each reply, which gives exit code 1 and one entry in the summary with as
    // many failures as detections.
    SimBoard board(SimFaults{{12}});
    QVERIFY(board.start());
    QDateTime before = QDateTime::currentDateTime();
    CliRun run = RunCli({"detect", "--json", "--repeat", "3", "--interval", "30"}, Path(board));
    QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> objects = JsonLines(run.out);
    // Three detections, then the summary of all three.
    QCOMPARE(objects.size(), 4);
    QCOMPARE(objects[3]["kind"].toString(), QStringLiteral("summary"));
    QCOMPARE(objects[3]["detections"].toInt(), 3);
    const QJsonArray summed = objects[3]["failed"].toArray();
    QCOMPARE(summed.size(), 1);
    QCOMPARE(summed[0].toObject()["channel"].toInt(), 12);
    QCOMPARE(summed[0].toObject()["failures"].toInt(), 3);
    // First and latest are compared as text with the times of detections 1 and 3, so the summary
    // has to repeat those times to the millisecond and not take the clock again.
    QCOMPARE(summed[0].toObject()["first"].toString(), objects[0]["time"].toString());
    QCOMPARE(summed[0].toObject()["latest"].toString(), objects[2]["time"].toString());
    // The lower limit moves up to the time just checked, so the three times must also be in order
    // and not merely fall inside the whole run.
    QDateTime previous = before;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(objects[i]["run"].toInt(), i + 1);
        QCOMPARE(objects[i]["flags"].toString(), QString::fromStdString(board.flagString()));
        QVERIFY(TimeIsWithin(objects[i]["time"], previous, after));
        previous = QDateTime::fromString(objects[i]["time"].toString(), Qt::ISODateWithMs);
    }

    // The human form: each run starts with its number and its time.
    before = QDateTime::currentDateTime();
    run = RunCli({"detect", "--repeat", "2", "--interval", "0"}, Path(board));
    after = QDateTime::currentDateTime();
    QCOMPARE(run.exitCode, 1);
    // One digit is enough for the run number, as there are two runs. The second group takes the
    // time up to the end of the line, and the loop below hands it to the same check as the JSON
    // times.
    static const QRegularExpression runLine(QStringLiteral("^run (\\d) of 2 at (\\S+)$"));
    QStringList runs;
    for (const QString &line : Lines(run.out)) {
        const auto m = runLine.match(line);
        if (m.hasMatch()) {
            runs << m.captured(1);
            QVERIFY2(TimeIsWithin(m.captured(2), before, after), qPrintable(line));
        }
    }
    QCOMPARE(runs, (QStringList{"1", "2"}));
    // One flags line per detection; the closing summary must not add a third.
    QCOMPARE(run.out.count("flags: "), 2);
}

void TestCliJson::findAndPortsAsJson()
{
    Decoys decoys;
    QVERIFY(decoys.start());
    SimBoard board;
    QVERIFY(board.start());
    const QStringList paths = decoys.paths() << Path(board);

    CliRun run = RunCli({"find", "--json"}, paths.join(QLatin1Char(':')));
    QCOMPARE(run.exitCode, 0);
    QList<QJsonObject> objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0]["com"].toInt(), 4);
    QCOMPARE(objects[0]["path"].toString(), Path(board));
    QCOMPARE(objects[0]["status"].toInt(), 0);
    QVERIFY(objects[0]["error"].isNull());
    QVERIFY(objects[0]["code"].isNull());
    // The last arg() call takes three strings at once, which fills %2 to %4 in one pass: a '%1'
    // inside a path or a problem text is not taken for a place to fill.
    QStringList passedOver;
    for (const QJsonValue &a : objects[0]["passed_over"].toArray())
        passedOver << QStringLiteral("%1 %2: %3 (%4)")
                          .arg(a["com"].toInt())
                          .arg(a["path"].toString(), a["problem"].toString(), a["code"].toString());
    QCOMPARE(passedOver,
             (QStringList{QStringLiteral("1 %1: no answer (no-answer)").arg(paths[0]),
                          QStringLiteral("2 %1: a wrong answer (wrong-answer)").arg(paths[1]),
                          QStringLiteral("3 %1: no such device (no-such-device)").arg(paths[2])}));

    // With the decoys alone there is still one find object, now with null for the port and with
    // the error and status filled in.
    run = RunCli({"find", "--json"}, decoys.paths().join(QLatin1Char(':')));
    QCOMPARE(run.exitCode, 3);
    objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QVERIFY(objects[0]["com"].isNull() && objects[0]["path"].isNull());
    QCOMPARE(objects[0]["status"].toInt(), 3);
    QCOMPARE(QStringLiteral("glimtrace-cli: ") + objects[0]["error"].toString(),
             Lines(run.err).value(0));
    // The port that best explains it, as the error line names it.
    QCOMPARE(objects[0]["code"].toString(), QStringLiteral("wrong-answer"));
    // The same reason when a --timeout ran out; the status tells that.
    run = RunCli({"find", "--json", "--timeout", "0.2"}, decoys.paths().join(QLatin1Char(':')));
    // The ports are the same as in the run before; the time limit alone turns status 3 into 5,
    // while the code stays that of the best explanation.
    QCOMPARE(run.exitCode, 5);
    objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0]["status"].toInt(), 5);
    QCOMPARE(objects[0]["code"].toString(), QStringLiteral("wrong-answer"));
    QVERIFY2(objects[0]["error"].toString().contains(QLatin1String(" within 0.2 s ")),
             qPrintable(objects[0]["error"].toString()));

    // All four paths are expected back in their given order, the third decoy included, though find
    // has just called it "no such device".
    run = RunCli({"ports", "--json"}, paths.join(QLatin1Char(':')));
    QCOMPARE(run.exitCode, 0);
    objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QStringList listed;
    for (const QJsonValue &p : objects[0]["ports"].toArray()) {
        QCOMPARE(p["usb"].toBool(), false);
        QVERIFY(p["serial"].isNull());
        // Without a serial number or a USB port the path stands in as the board's name, as it does
        // in a detection.
        QCOMPARE(p["board"].toString(), p["path"].toString());
        listed << QStringLiteral("COM%1 %2").arg(p["com"].toInt()).arg(p["path"].toString());
    }
    QStringList expected;
    for (int i = 0; i < paths.size(); ++i)
        expected << QStringLiteral("COM%1 %2").arg(i + 1).arg(paths[i]);
    QCOMPARE(listed, expected);
    // Listing opens nothing; the one probe came from find.
    QCOMPARE(board.receivedLog(), std::string("?"));

    // No port to list is status 3, yet a reader still gets a whole object, with an empty array and
    // a code to test.
    run = RunCli({"ports", "--json"}, QString());
    QCOMPARE(run.exitCode, 3);
    objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0]["ports"].toArray().size(), 0);
    QCOMPARE(objects[0]["status"].toInt(), 3);
    QCOMPARE(objects[0]["code"].toString(), QStringLiteral("no-ports"));
}

// A device path is bytes: JSON carries a UTF-8 name as it is and any other byte as \u00XX; the
// picture stays well-formed XML whatever the bytes.
void TestCliJson::namesWithAnyBytesStayWellFormed_data()
{
    QTest::addColumn<QByteArray>("name");   // the board's link, in a fresh folder
    QTest::addColumn<QString>("inJson");    // that name as a JSON reader reads it
    QTest::addColumn<QString>("inPicture"); // and as the picture's caption shows it
    // Both names are valid UTF-8, with characters of two and three bytes, and must come through
    // unchanged in JSON and picture alike.
    QTest::newRow("UTF-8") << QByteArray("k\xc3\xa9stro\xe2\x82\xac") << QStringLiteral("késtro€")
                           << QStringLiteral("késtro€");
    // 0xff cannot occur in UTF-8. JSON gives the character U+00FF, while the caption spells the
    // byte out as the four characters \xff.
    QTest::newRow("byte 0xff") << QByteArray("k\xff") << QStringLiteral("k\u00ff")
                               << QStringLiteral("k\\xff");
    // Byte 0x01 is valid UTF-8, and JSON can carry it as an escape, but XML 1.0 has no way to
    // write that character, so the caption must spell it out. The z shows that the text goes on
    // after it; not being a hex digit, it also ends the \x01 in the literal.
    QTest::newRow("control byte 0x01")
        << QByteArray("k\x01z") << QStringLiteral("k\u0001z") << QStringLiteral("k\\x01z");
    // The first two of the three bytes of '€': with the last one missing, both are treated as
    // single bytes, U+00E2 and U+0082 in JSON.
    QTest::newRow("a cut UTF-8 character")
        << QByteArray("k\xe2\x82") << QStringLiteral("k\u00e2\u0082")
        << QStringLiteral("k\\xe2\\x82");
    // These characters have a meaning in XML or JSON, and must read back as themselves once the
    // escapes are undone.
    QTest::newRow("markup") << QByteArray("a<b>&\"c'") << QStringLiteral("a<b>&\"c'")
                            << QStringLiteral("a<b>&\"c'");
}

void TestCliJson::namesWithAnyBytesStayWellFormed()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, inJson);
    QFETCH(QString, inPicture);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The path is put together as bytes in a std::string, because a QString cannot hold a name
    // such as k\xff unchanged. For the same reason it goes to RunCli as the raw argument, and the
    // usual port list stays empty.
    const std::string link = dir.path().toStdString() + "/" + name.toStdString();
    SimBoard board(SimFaults{{12}});
    QVERIFY(board.start(link));
    const QString svg = dir.filePath(QStringLiteral("board.svg"));
    const CliRun run =
        RunCli({"detect", "--json", "--repeat", "2", "--interval", "0", "--svg", svg}, QString(),
               Start::RawPorts, link);
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> objects = JsonLines(run.out);
    // Two detections and the summary.
    QCOMPARE(objects.size(), 3);
    QCOMPARE(objects[0]["path"].toString(), dir.path() + QLatin1Char('/') + inJson);

    const QString desc = PictureDescription(svg);
    QVERIFY2(desc.startsWith(QStringLiteral("Kestrola board on ") + dir.path() + QLatin1Char('/') +
                             inPicture + QStringLiteral(" 2 detections")),
             qPrintable(desc));
}

// Every object names its kind, so that a script reading line by line can tell them apart.
void TestCliJson::everyJsonObjectNamesItsKind()
{
    SimBoard board(SimFaults{{3}});
    QVERIFY(board.start());
    Decoys decoys;
    QVERIFY(decoys.start());
    const QString ports = decoys.paths().join(QLatin1Char(':'));
    // Each case gives the arguments, the port list and the kinds expected in output order. A
    // single detect prints no summary, while watch closes with one even after a count of 1. Where
    // no board answers, detect prints an error object, but find and ports keep their own kind.
    const struct {
        QStringList args;
        QString ports;
        QStringList kinds;
    } cases[] = {
        {{"detect", "--json"}, Path(board), {"detection"}},
        {{"detect", "--json", "--repeat", "2", "--interval", "0"},
         Path(board),
         {"detection", "detection", "summary"}},
        {{"watch", "--json", "--count", "1"}, Path(board), {"detection", "summary"}},
        {{"detect", "--json"}, ports, {"error"}},
        {{"find", "--json"}, Path(board), {"find"}},
        {{"find", "--json"}, ports, {"find"}},
        {{"ports", "--json"}, ports, {"ports"}},
        {{"ports", "--json"}, QString(), {"ports"}},
    };
    for (const auto &c : cases) {
        const CliRun run = RunCli(c.args, c.ports);
        QStringList kinds;
        for (const QJsonObject &o : JsonLines(run.out))
            kinds << o["kind"].toString();
        // The whole list is compared, so a missing, extra or misplaced object fails; the message
        // shows which command it was and what came out.
        QVERIFY2(kinds == c.kinds, qPrintable(c.args.join(' ') + ": " + kinds.join(' ')));
    }
}

// Makes the comparison independent of order: keys() sorts the names, while the lists below are
// written in reading order.
static QSet<QString> KeySet(const QStringList &keys)
{
    return QSet<QString>(keys.begin(), keys.end());
}

// detect --repeat, watch and monitor close with one summary shape: the same members, each board
// with the same members, and totals that add up the boards' records.
void TestCliJson::summaryHasOneShape()
{
    // Channel 3 fails on both boards (its failures add up), 40 on the second alone.
    SimBoard first(SimFaults{{3}});
    SimBoard second(SimFaults{{3, 40}});
    QVERIFY(first.start());
    QVERIFY(second.start());
    const QString both = Path(first) + QLatin1Char(':') + Path(second);
    const QStringList topKeys{"kind",   "time",        "since",  "detections", "invalid",
                              "failed", "boards_seen", "boards", "status"};
    const QStringList boardKeys{"board", "path",  "serial",     "present", "found",
                                "lost",  "since", "detections", "invalid", "failed"};
    // The status is both the exit code and the summary's own member. The failing channel makes it
    // 1 for detect and watch, but monitor ends with 0 although its boards have failed channels.
    const struct {
        const char *name;
        QStringList args;
        QString ports;
        int boards;
        int status;
    } cases[] = {
        {"detect", {"detect", "--json", "--repeat", "2", "--interval", "0"}, Path(first), 1, 1},
        {"watch", {"watch", "--json", "--count", "1"}, Path(first), 1, 1},
        // Ended by SIGTERM, its normal end, once each board has two valid detections.
        {"monitor", {"monitor", "--json", "--interval", "100"}, both, 2, 0},
    };
    for (const auto &c : cases) {
        QByteArray out;
        int exitCode = -1;
        if (c.args.first() == "monitor") {
            // Local to this case, so a check that fails below destroys it, and the QProcess
            // destructor kills a program that is still running.
            QProcess p;
            StartCli(p, c.args, c.ports);
            // A set, because the whole output is parsed again in each round and a board may be
            // detected more than once: a path counts once however often it is seen.
            std::set<QString> detected; // the paths with a valid detection
            // Ends when each path has at least one valid detection. The short waitForReadyRead
            // both paces the loop and takes in the output, as no event loop runs here. A line cut
            // between two reads does not parse, gives an empty object and is not counted until its
            // rest has arrived.
            QVERIFY2(WaitFor([&] {
                         p.waitForReadyRead(20);
                         out += p.readAllStandardOutput();
                         for (const QByteArray &line : out.split('\n')) {
                             const QJsonObject o = QJsonDocument::fromJson(line).object();
                             if (o["kind"] == "detection" && o["valid"].toBool())
                                 detected.insert(o["path"].toString());
                         }
                         return int(detected.size()) == c.boards;
                     }),
                     out.constData());
            // On Unix terminate() sends SIGTERM. The summary comes after it, so the output must be
            // read once more when the program has finished, or the last object would be a
            // detection.
            p.terminate();
            QVERIFY(p.waitForFinished(kProcessTimeoutMs));
            out += p.readAllStandardOutput();
            exitCode = p.exitCode();
        } else {
            const CliRun run = RunCli(c.args, c.ports);
            out = run.out;
            exitCode = run.exitCode;
        }
        const QList<QJsonObject> objects = JsonLines(out);
        QVERIFY2(!objects.isEmpty(), c.name);
        const QJsonObject summary = objects.last();
        QCOMPARE(summary["kind"].toString(), QStringLiteral("summary"));
        QVERIFY2(KeySet(summary.keys()) == KeySet(topKeys),
                 qPrintable(QString(c.name) + ": " + summary.keys().join(' ')));
        QCOMPARE(exitCode, c.status);
        QCOMPARE(summary["status"].toInt(), c.status);
        const QJsonArray boards = summary["boards"].toArray();
        QCOMPARE(summary["boards_seen"].toInt(), c.boards);
        QCOMPARE(boards.size(), c.boards);

        // From here the totals are worked out again from the boards' own records, to be compared
        // with those the summary states.
        int detections = 0;
        int invalid = 0;
        QString since;
        std::map<int, int> failures; // by channel
        std::map<int, QString> firsts;
        for (const QJsonValue &value : boards) {
            const QJsonObject b = value.toObject();
            QVERIFY2(KeySet(b.keys()) == KeySet(boardKeys),
                     qPrintable(QString(c.name) + ": " + b.keys().join(' ')));
            QVERIFY(c.ports.split(QLatin1Char(':')).contains(b["path"].toString()));
            // No board is unplugged in these runs, so each was found once, never lost, and is
            // still present at the end, also when a signal ended the run.
            QCOMPARE(b["present"].toBool(), true);
            QCOMPARE(b["found"].toInt(), 1);
            QCOMPARE(b["lost"].toInt(), 0);
            QVERIFY(b["detections"].toInt() >= 1);
            detections += b["detections"].toInt();
            invalid += b["invalid"].toInt();
            // Times are compared as text, which gives their order in time as long as they share
            // one ISO format and one UTC offset. The empty string marks that none has been taken
            // yet.
            if (since.isEmpty() || b["since"].toString() < since)
                since = b["since"].toString();
            for (const QJsonValue &f : b["failed"].toArray()) {
                // A new map entry starts at 0, so the first addition needs no special case. If
                // channel 3 failed 2 times on one board and 3 on the other, the entry ends at 5.
                failures[f["channel"].toInt()] += f["failures"].toInt();
                // A reference into the map, so the assignment below stores the earliest first
                // failure among the boards.
                QString &first = firsts[f["channel"].toInt()];
                if (first.isEmpty() || f["first"].toString() < first)
                    first = f["first"].toString();
            }
        }
        // The totals are the boards' records added up.
        QCOMPARE(summary["detections"].toInt(), detections);
        QCOMPARE(summary["invalid"].toInt(), invalid);
        QCOMPARE(summary["since"].toString(), since);
        std::map<int, int> total;
        std::map<int, QString> totalFirsts;
        for (const QJsonValue &f : summary["failed"].toArray()) {
            // Assigned and not added: were channel 3 listed once per board here, the last count
            // would replace the other and no longer match the sum.
            total[f["channel"].toInt()] = f["failures"].toInt();
            totalFirsts[f["channel"].toInt()] = f["first"].toString();
        }
        QVERIFY2(total == failures, c.name);
        QVERIFY2(totalFirsts == firsts, c.name);
        QCOMPARE(int(total.size()), c.boards); // channel 3, and 40 from the second board
    }
}

// Starts a QCoreApplication, so the tests need no display. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliJson)
#include "test_cli_json.moc"
