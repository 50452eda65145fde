// glimtrace-cli as a user runs it, the record files (--log, --picture): their rows, their headers,
// and what happens when they cannot be written.
#include "clirun.h"

#include <fstream>

class TestCliRecords : public QObject
{
    Q_OBJECT

private slots:
    void watchRecordFollowsTheBoard_data();
    void watchRecordFollowsTheBoard();
    void recordOfAFlickeringBoard();
    void pictureNeverReplacesTheLog();
    void keyIsNotSentWhenItsLineCannotBeWritten();
    void recordFilesThatCannotBeWritten_data();
    void recordFilesThatCannotBeWritten();
    void logWriteThatFailsEndsTheRunAtOnce();
    void appendingCompletesAnOpenLastLine_data();
    void appendingCompletesAnOpenLastLine();
    void twoRunsStartingOnOneLogWriteOneHeader();
    void pictureIsWrittenWhenTheReaderGoesAway();
    void pictureIsWrittenWhenTheOutputFailsAtOnce();
    void pictureThatCannotBeWrittenWholeIsNotLeft();
};

void TestCliRecords::watchRecordFollowsTheBoard_data()
{
    QTest::addColumn<bool>("sameBoard");
    QTest::newRow("the same board back under another name") << true;
    QTest::newRow("another board on the same path") << false;
}

// The record follows the board, not the path: each board is known by the serial number of a fake
// USB device behind its pty, the sysfs tree the command is given. watch runs in this process.
void TestCliRecords::watchRecordFollowsTheBoard()
{
    QFETCH(bool, sameBoard);
    SimBoard first(SimFaults{{3}}), second(SimFaults{{40}});
    QVERIFY(first.start());
    QVERIFY(second.start());
    FakeUsbSysfs sysfs;
    sysfs.addBoard(first.path(), "GT-0001");
    sysfs.addBoard(second.path(), sameBoard ? "GT-0001" : "GT-0002");
    // The same board comes back on COM2 (the name cdc_acm gives a board whose old name is still
    // held open); another board comes on COM1, where the first was.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string com1 = dir.filePath("com1").toStdString();
    const std::string com2 = dir.filePath("com2").toStdString();
    std::filesystem::create_symlink(first.path(), com1);
    const std::string secondPort = sameBoard ? com2 : com1;

    Options o;
    o.command = "watch";
    o.count = 2;
    o.json = true;
    o.probeWaitMs = 250; // the loaded machine's allowance, as the other watch cases have it
    const SysfsClassTtyFor sysfsRoot(sysfs.classTtyPath());
    const QByteArray saved = qgetenv("GLIMTRACE_PORTS");
    qputenv("GLIMTRACE_PORTS", QByteArray::fromStdString(com1 + ":" + com2));
    // Standard output is a file that the test reads while watch writes it: the first board is
    // pulled only once watch has shown its detection, or the pull could cut the reply short.
    const QString outPath = dir.filePath("out.jsonl");
    std::ofstream out(outPath.toStdString());
    std::ostringstream err;
    const auto linesOut = [&] {
        QFile f(outPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : -1;
    };
    int status = -1;
    std::thread watch([&] { status = RunCommand(o, out, err); });
    QTRY_VERIFY_WITH_TIMEOUT(linesOut() == 1, kProcessTimeoutMs);
    first.hangUp();
    QTRY_VERIFY(!first.connected());
    // Appears in one step, as a device node does.
    const std::string fresh = dir.filePath("fresh").toStdString();
    std::filesystem::create_symlink(second.path(), fresh);
    std::filesystem::rename(fresh, secondPort);
    QTRY_VERIFY_WITH_TIMEOUT(second.statusReplies() == 1, kProcessTimeoutMs);
    watch.join();
    qputenv("GLIMTRACE_PORTS", saved);

    QCOMPARE(status, 1);
    out.close();
    QFile written(outPath);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QJsonObject> lines = JsonLines(written.readAll());
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0]["board"].toString(), QStringLiteral("GT-0001"));
    QCOMPARE(lines[1]["board"].toString(), sameBoard ? "GT-0001" : "GT-0002");
    QCOMPARE(lines[1]["path"].toString(), QString::fromStdString(secondPort));
    QCOMPARE(lines[2]["kind"].toString(), QStringLiteral("summary"));
    // Kept: both detections and both failures; started afresh: the second board's alone.
    QCOMPARE(lines[2]["detections"].toInt(), sameBoard ? 2 : 1);
    QCOMPARE(lines[2]["failed"].toArray().size(), sameBoard ? 2 : 1);
}

// A board whose channel 20 (position 4 blue) fails one reply in 5: the summary, the fault log and
// the picture all count what the board sent.
void TestCliRecords::recordOfAFlickeringBoard()
{
    SimFaults faults;
    faults.flicker[20] = 5;
    faults.flickerSeed = 7;
    SimBoard board(faults);
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("faults.csv"));
    const QString svg = dir.filePath(QStringLiteral("board.svg"));
    const int runs = 40;
    CliRun run = RunCli({"detect", "--json", "--repeat", QString::number(runs), "--interval", "0",
                         "--log", log, "--svg", svg},
                        Path(board));
    const QList<QJsonObject> objects = JsonLines(run.out);
    QCOMPARE(objects.size(), runs + 1);
    int failedRuns = 0;
    for (int i = 0; i < runs; ++i)
        failedRuns += objects[i]["flags"].toString().at(20) == QLatin1Char('0');
    QCOMPARE(failedRuns, board.flickered(20));
    QVERIFY(failedRuns > 0);
    QCOMPARE(run.exitCode, 1);

    const QJsonObject summary = objects.last();
    QCOMPARE(summary["kind"].toString(), QStringLiteral("summary"));
    QCOMPARE(summary["detections"].toInt(), runs);
    QCOMPARE(summary["failed"].toArray().size(), 1);
    QCOMPARE(summary["failed"].toArray()[0].toObject()["failures"].toInt(), failedRuns);

    // The log: a header, then channel 20 turning failed and good, alternately, with times.
    QFile csv(log);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    QCOMPARE(rows.first(), QByteArray("time,board,channel,position,colour,state\r"));
    int turnedFailed = 0;
    bool failedNow = false;
    for (int i = 0; i < runs; ++i) {
        const bool failed = objects[i]["flags"].toString().at(20) == QLatin1Char('0');
        turnedFailed += failed && !failedNow;
        failedNow = failed;
    }
    QCOMPARE(rows.count() - 2, 2 * turnedFailed - (failedNow ? 1 : 0)); // less header and end
    // Each row names the board: a simulated one by its path (no serial number, no USB port).
    QVERIFY(rows[1].contains("," + Path(board).toLocal8Bit() + ",20,4,blue,failed\r"));

    // The picture: the count beside position 4's blue LED, and a caption with the total.
    QFile picture(svg);
    QVERIFY(picture.open(QIODevice::ReadOnly));
    const QByteArray drawing = picture.readAll();
    QVERIFY(drawing.startsWith("<?xml"));
    QVERIFY(drawing.contains(">b" + QByteArray::number(failedRuns) + "</text>"));
    QVERIFY(drawing.contains(QByteArray::number(runs) + " detections"));

    // The text form ends with the summary in words; a second run appends to the log.
    run = RunCli({"detect", "--repeat", "3", "--interval", "0", "--log", log}, Path(board));
    QVERIFY2(run.out.contains("\nsummary: 3 valid detections"), run.out.constData());
    QVERIFY(csv.seek(0));
    QCOMPARE(csv.readAll().count("time,board,channel"), 1);
}

// The picture's place made a link to the log while watch runs: the picture is not written over
// the log at the end.
void TestCliRecords::pictureNeverReplacesTheLog()
{
    SimBoard board(SimFaults{{9}});
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("faults.csv"));
    const QString svg = dir.filePath(QStringLiteral("board.svg"));
    QProcess watch;
    StartCli(watch, {"watch", "--log", log, "--svg", svg}, Path(board));
    QVERIFY2(watch.waitForStarted(), qPrintable(watch.errorString()));
    QVERIFY(QTest::qWaitFor([&] { return board.statusReplies() >= 1; }, kProcessTimeoutMs));
    QVERIFY(QFile::link(log, svg));
    QCOMPARE(::kill(pid_t(watch.processId()), SIGINT), 0);
    QVERIFY(watch.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(watch.exitCode(), 74);
    const QByteArray err = watch.readAllStandardError();
    QVERIFY2(err.contains("is now the fault log"), err.constData());
    QFile csv(log);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray rows = csv.readAll();
    QVERIFY2(rows.startsWith("time,board,channel,position,colour,state\r\n"), rows.constData());
    QVERIFY(rows.contains(",9,1,green,failed\r\n"));
}

// `key ok > /dev/full`: the line cannot be written, and the key is not sent, so that a script
// that tries again does not press it twice.
void TestCliRecords::keyIsNotSentWhenItsLineCannotBeWritten()
{
    SimBoard board;
    QVERIFY(board.start());
    QProcess key;
    key.setStandardOutputFile(QStringLiteral("/dev/full"));
    StartCli(key, {"key", "ok"}, Path(board));
    QVERIFY(key.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(key.exitCode(), 74);
    QCOMPARE(board.receivedLog().find_first_not_of('?'), std::string::npos);
    QVERIFY(key.readAllStandardError().contains("the key was not sent"));
}

// Files the record cannot use are refused before the board is opened, each with its reason: a
// detection is not spent on a run whose log or picture would be lost, and nothing blocks.
void TestCliRecords::recordFilesThatCannotBeWritten_data()
{
    QTest::addColumn<QStringList>("args"); // "@" stands for a folder holding the files below
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("why");
    const QStringList detect{"detect"};
    const QStringList watch{"watch", "--count", "1", "--timeout", "30"};
    QTest::newRow("log in a missing folder")
        << QStringList{"detect", "--log", "/nonexistent/glimtrace/faults.csv"} << 74
        << "cannot open the fault log /nonexistent/glimtrace/faults.csv: no such file or "
           "directory";
    QTest::newRow("picture in a missing folder")
        << QStringList{"detect", "--svg", "/nonexistent/glimtrace/board.svg"} << 74
        << "cannot write the picture /nonexistent/glimtrace/board.svg: its folder "
           "/nonexistent/glimtrace does not exist";
    QTest::newRow("watch: picture in a missing folder")
        << watch + QStringList{"--svg", "/nonexistent/glimtrace/board.svg"} << 74
        << "its folder /nonexistent/glimtrace does not exist";
    QTest::newRow("log a FIFO without a reader")
        << QStringList{"detect", "--log", "@/fifo"} << 74 << "/fifo is not a regular file (a FIFO)";
    QTest::newRow("watch: log a FIFO")
        << watch + QStringList{"--log", "@/fifo"} << 74 << "/fifo is not a regular file (a FIFO)";
    QTest::newRow("log a full device") << QStringList{"detect", "--log", "/dev/full"} << 74
                                       << "the fault log /dev/full is not a regular file (a "
                                          "character device)";
    QTest::newRow("log a folder") << QStringList{"detect", "--log=@"} << 74
                                  << " is not a regular file (a folder)";
    QTest::newRow("picture a link into a missing folder")
        << QStringList{"detect", "--svg", "@/svglink"} << 74
        << "cannot write the picture %1/svglink"
           ": its folder /nonexistent/glimtrace does not exist";
    QTest::newRow("picture a folder")
        << QStringList{"detect", "--svg", "@"} << 74 << " is not a regular file";
    QTest::newRow("log with the older header")
        << QStringList{"detect", "--log", "@/old.csv"} << 74
        << "/old.csv has the header of an older version, without the board column; give "
           "another file";
    QTest::newRow("log with another header")
        << QStringList{"detect", "--log", "@/other.csv"} << 74
        << "/other.csv has another header, 'when,what', not "
           "'time,board,channel,position,colour,state'; give another file";
    QTest::newRow("picture and log one file")
        << QStringList{"detect", "--log", "@/faults.csv", "--svg", "@/./faults.csv"} << 74
        << "the picture %1/./faults.csv is the fault log %1/faults.csv; give another file";
    QTest::newRow("log given no name")
        << QStringList{"detect", "--log="} << 64 << "--log needs a file name";
}

void TestCliRecords::recordFilesThatCannotBeWritten()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(mkfifo(dir.filePath(QStringLiteral("fifo")).toLocal8Bit().constData(), 0644), 0);
    const QByteArray older("time,channel,position,colour,state\r\n2024-05-01T14:03:07.000+00:00,"
                           "5,5,red,failed\r\n");
    QFile old(dir.filePath(QStringLiteral("old.csv")));
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(older) == older.size());
    old.close();
    QFile other(dir.filePath(QStringLiteral("other.csv")));
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write("when,what\n") == 10);
    other.close();
    QCOMPARE(symlink("/nonexistent/glimtrace/board.svg",
                     dir.filePath(QStringLiteral("svglink")).toLocal8Bit().constData()),
             0);
    for (QString &a : args)
        a.replace(QLatin1Char('@'), dir.path());
    why.replace(QStringLiteral("%1"), dir.path());

    SimBoard board(SimFaults{{5}});
    QVERIFY(board.start());
    const CliRun run = RunCli(args, Path(board));
    QCOMPARE(run.exitCode, status);
    const QStringList errLines = Lines(run.err);
    QCOMPARE(errLines.size(), 1);
    QVERIFY2(errLines.first().startsWith(QLatin1String("glimtrace-cli: ")) &&
                 errLines.first().contains(why),
             run.err.constData());
    // The board was not even asked whether it is there.
    QCOMPARE(board.receivedLog(), std::string());
    // A file refused is left as it was.
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), older);
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("when,what\n"));
}

// The disk fills up while the run goes on: the row that cannot be written ends the run at
// once with 74 and the reason, and the log keeps only whole rows.
void TestCliRecords::logWriteThatFailsEndsTheRunAtOnce()
{
    SimFaults faults;
    faults.flicker[20] = 2; // position 4 blue, failed in one reply of 2
    faults.flickerSeed = 11;
    SimBoard board(faults);
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("faults.csv"));
    // The header and two rows fit, the third does not.
    const int header = 42;
    const int failedRow = 29 + 1 + Path(board).size() + 1 + 18;
    const std::string limit = std::to_string(header + 2 * failedRow + failedRow / 2);
    const int runs = 100;
    const CliRun run = RunCli(
        {"detect", "--json", "--repeat", QString::number(runs), "--interval", "0", "--log", log},
        Path(board), Start::FileSizeLimit, limit);
    QCOMPARE(run.exitCode, 74);
    QCOMPARE(
        Lines(run.err).last(),
        QStringLiteral("glimtrace-cli: cannot write the fault log %1: file too large").arg(log));

    // The run ended with the detection whose row was the third: channel 20's third change.
    const QList<QJsonObject> objects = JsonLines(run.out);
    QVERIFY(objects.size() >= 2);
    QCOMPARE(objects.last()["kind"].toString(), QStringLiteral("summary"));
    const int detections = int(objects.size()) - 1;
    int changes = 0, ended = 0;
    bool failedNow = false;
    for (int i = 0; i < detections && ended == 0; ++i) {
        const bool failed = objects[i]["flags"].toString().at(20) == QLatin1Char('0');
        changes += failed != failedNow;
        failedNow = failed;
        if (changes == 3)
            ended = i + 1;
    }
    QCOMPARE(detections, ended);
    QTRY_COMPARE(board.statusReplies(), detections); // counted once written: it may lag the read

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = LogRows(file.readAll());
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QByteArray("time,board,channel,position,colour,state\r"));
    QVERIFY2(rows[1].endsWith("," + Path(board).toLocal8Bit() + ",20,4,blue,failed\r"),
             rows[1].constData());
    QVERIFY2(rows[2].endsWith(",20,4,blue,good\r"), rows[2].constData());
}

// A log left without its last line end (a run cut short by a full disk or a kill): the line is
// completed before new rows go in, so no row is glued onto it and no blank row comes between.
void TestCliRecords::appendingCompletesAnOpenLastLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("completion");
    const QByteArray header("time,board,channel,position,colour,state");
    const QByteArray row("2024-05-01T14:03:07.000+00:00,K-1,3,3,red,failed");
    QTest::newRow("cut in a row") << header + "\r\n" + row + "\r\n" + row.left(40)
                                  << QByteArray("\r\n");
    QTest::newRow("cut between CR and LF") << header + "\r\n" + row + "\r" << QByteArray("\n");
    QTest::newRow("the header alone, cut") << header << QByteArray("\r\n");
}

void TestCliRecords::appendingCompletesAnOpenLastLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, completion);
    SimBoard board(SimFaults{{9, 30}});
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("faults.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    file.close();
    const CliRun run = RunCli({"detect", "--log", file.fileName()}, Path(board));
    QCOMPARE(run.exitCode, 1);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    QVERIFY2(after.startsWith(before + completion), after.constData());
    const QList<QByteArray> rows = after.mid(before.size() + completion.size()).split('\n');
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[0].endsWith("," + Path(board).toLocal8Bit() + ",9,1,green,failed\r"),
             rows[0].constData());
    QVERIFY2(rows[1].endsWith(",30,14,red,failed\r"), rows[1].constData());
}

// The processes that have `file` open, among `pids`.
int HoldersOf(const QList<qint64> &pids, const QString &file)
{
    namespace fs = std::filesystem;
    int holders = 0;
    for (qint64 pid : pids) {
        std::error_code ec;
        for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            if (fs::read_symlink(fd.path(), ec) == fs::path(file.toStdString())) {
                ++holders;
                break;
            }
    }
    return holders;
}

// Two runs starting at once on one new log: one header, and each run's rows whole.
void TestCliRecords::twoRunsStartingOnOneLogWriteOneHeader()
{
    SimBoard first(SimFaults{{1, 2}});
    SimBoard second(SimFaults{{40}});
    QVERIFY(first.start() && second.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("faults.csv"));
    // The file is new and empty; the test holds its lock while both programs open it.
    const int held = open(log.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(held >= 0);
    QCOMPARE(flock(held, LOCK_EX), 0);
    QProcess a, b;
    StartCli(a, {"detect", "--log", log}, Path(first));
    StartCli(b, {"detect", "--log", log}, Path(second));
    QVERIFY(a.waitForStarted() && b.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(HoldersOf({a.processId(), b.processId()}, log), 2, kProcessTimeoutMs);
    // Both have it open, neither has written: each waits for the lock before it looks.
    QCOMPARE(QFileInfo(log).size(), 0);
    QCOMPARE(first.receivedLog() + second.receivedLog(), std::string());
    QCOMPARE(flock(held, LOCK_UN), 0);
    close(held);
    QVERIFY(a.waitForFinished(kProcessTimeoutMs) && b.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(a.exitCode(), 1);
    QCOMPARE(b.exitCode(), 1);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = LogRows(file.readAll());
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QByteArray("time,board,channel,position,colour,state\r"));
    const auto rowsWith = [&](const QByteArray &text) {
        return std::count_if(rows.begin() + 1, rows.end(),
                             [&](const QByteArray &row) { return row.contains(text); });
    };
    QCOMPARE(rowsWith("time,board"), 0);
    QCOMPARE(rowsWith("," + Path(first).toLocal8Bit() + ",1,1,red,failed"), 1);
    QCOMPARE(rowsWith("," + Path(first).toLocal8Bit() + ",2,2,red,failed"), 1);
    QCOMPARE(rowsWith("," + Path(second).toLocal8Bit() + ",40,8,blue,failed"), 1);
}

// `detect --repeat 50 --svg F | head -1`: the reader goes away after the first line, and the
// picture of what ran is still written.
void TestCliRecords::pictureIsWrittenWhenTheReaderGoesAway()
{
    SimBoard board(SimFaults{{6}});
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString svg = dir.filePath(QStringLiteral("board.svg"));
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMTRACE_PORTS"), Path(board));
    sh.setProcessEnvironment(env);
    sh.start(QStringLiteral("sh"),
             {"-c", "\"$0\" detect --repeat 50 --interval 50 --svg \"$1\" | head -1",
              QStringLiteral(GLIMTRACE_CLI_PATH), svg});
    QVERIFY(sh.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(sh.readAllStandardOutput(),
             (QStringLiteral("COM1 ") + Path(board) + "\n").toLocal8Bit());
    QFile picture(svg);
    QVERIFY2(picture.open(QIODevice::ReadOnly), "no picture written");
    const QByteArray drawing = picture.readAll();
    QVERIFY(drawing.startsWith("<?xml"));
    QVERIFY(drawing.endsWith("</svg>\n"));
    // Its count: the detections that ran before the output failed, at least the first.
    static const QRegularExpression count(QStringLiteral(">r[1-9][0-9]*</text>"));
    QVERIFY2(QString::fromUtf8(drawing).contains(count), drawing.constData());
}

// The picture of a run whose output failed before the first result (`>/dev/full`, `| true`) or
// at it: written all the same, with what ran.
void TestCliRecords::pictureIsWrittenWhenTheOutputFailsAtOnce()
{
    SimBoard board(SimFaults{{6}});
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString svg = dir.filePath(QStringLiteral("board.svg"));
    const struct {
        QStringList format;
        QString caption;
    } cases[] = {
        {{}, QStringLiteral("0 detections since")}, // the port's line fails first
        {{"--json"}, QStringLiteral("1 detection since")},
    };
    for (const auto &c : cases) {
        QFile::remove(svg);
        const CliRun run = RunCli(
            QStringList{"detect", "--repeat", "5", "--interval", "0", "--svg", svg} + c.format,
            Path(board), Start::OutputToFullDevice);
        QCOMPARE(run.exitCode, int(kExitOutputError));
        const QString desc = PictureDescription(svg);
        QVERIFY2(desc.contains(Path(board) + " " + c.caption), qPrintable(desc));
    }
}

// A picture that cannot be written whole (the disk fills up) is said with the reason, and
// nothing half-written is left in its place.
void TestCliRecords::pictureThatCannotBeWrittenWholeIsNotLeft()
{
    SimBoard board(SimFaults{{6}});
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString svg = dir.filePath(QStringLiteral("board.svg"));
    const CliRun run =
        RunCli({"detect", "--repeat", "3", "--interval", "0", "--json", "--svg", svg}, Path(board),
               Start::FileSizeLimit, "1000");
    QCOMPARE(run.exitCode, int(kExitOutputError));
    QCOMPARE(
        Lines(run.err),
        QStringList{
            QStringLiteral("glimtrace-cli: cannot write the picture %1: file too large").arg(svg)});
    QCOMPARE(JsonLines(run.out).size(), 4); // the detections ran; the picture comes last
    QVERIFY(!QFileInfo::exists(svg));
}

QTEST_GUILESS_MAIN(TestCliRecords)
#include "test_cli_records.moc"
