// glimtrace-cli as a user runs it: the real program in a child process, simulated boards on
// pseudo-terminals in this one, the port list handed over in GLIMTRACE_PORTS.
#include "cli.h"
#include "clicases.h"
#include "commands.h"
#include "fakeusbsysfs.h"
#include "glimtrace_version.h"
#include "loadallowance.h"
#include "options.h"
#include "portkinds.h"
#include "reasoncodes.h"
#include "simboard.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kProcessTimeoutMs = 20000;
const QString kMissingPath = QStringLiteral("/nonexistent/glimtrace-missing-port");

struct CliRun {
    int exitCode = -1; // -1: did not finish, -2: crashed
    QByteArray out;
    QByteArray err;
};

// On a loaded machine the simulated boards' threads may answer late: the probe and the reply
// get time, unless a test sets the wait itself.
QStringList WithLoadAllowance(const QStringList &args)
{
    std::vector<std::string> plain;
    for (const QString &a : args)
        plain.push_back(a.toStdString());
    QStringList given;
    for (const std::string &a : ::WithLoadAllowance(plain))
        given << QString::fromStdString(a);
    return given;
}

// How the program is started: as is, as an ordinary user (nobody, when the tests run as root),
// in a terminal of its own (`extra` names the device that becomes its controlling terminal),
// with its output going to a full disk, with files it writes limited to `extra` bytes (the
// disk fills up while it runs, as a user's `ulimit -f` sets it: its signal left as it is),
// with `extra` as the port list's raw bytes (any byte, not only what a QString carries), or
// with the standard descriptors whose numbers `extra` lists ("01") closed.
enum class Start {
    Plain,
    OrdinaryUser,
    InTerminal,
    OutputToFullDevice,
    FileSizeLimit,
    RawPorts,
    ClosedDescriptors
};

CliRun RunCli(const QStringList &args, const QString &ports, Start how = Start::Plain,
              const std::string &extra = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMTRACE_PORTS"), ports);
    const std::string &terminal = extra;
    if (how == Start::RawPorts) {
        // Set in the child itself, which then inherits it: an environment handed to QProcess
        // is text, and some bytes would not survive it.
        p.setChildProcessModifier([extra] {
            if (setenv("GLIMTRACE_PORTS", extra.c_str(), 1) != 0)
                _exit(96);
        });
    } else {
        p.setProcessEnvironment(env);
    }
    if (how == Start::FileSizeLimit) {
        const rlim_t limit = std::stoull(extra);
        p.setChildProcessModifier([limit] {
            // The signal a write past the limit raises at its default, which ends the program
            // unless it takes the failed write as a full disk.
            const rlimit fileSize{limit, limit};
            if (signal(SIGXFSZ, SIG_DFL) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                _exit(95);
        });
    }
    if (how == Start::ClosedDescriptors) {
        p.setChildProcessModifier([extra] {
            for (char fd : extra)
                close(fd - '0');
        });
    }
    if (how == Start::OrdinaryUser && geteuid() == 0) {
        p.setChildProcessModifier([] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(99);
        });
    } else if (how == Start::InTerminal) {
        p.setChildProcessModifier([terminal] {
            // A new session takes the first terminal it opens as its controlling terminal.
            if (setsid() < 0 || open(terminal.c_str(), O_RDWR) < 0)
                _exit(98);
        });
    } else if (how == Start::OutputToFullDevice) {
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
    }
    p.start(QStringLiteral(GLIMTRACE_CLI_PATH), WithLoadAllowance(args));
    CliRun run;
    if (!p.waitForFinished(kProcessTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

QStringList Lines(const QByteArray &text)
{
    return QString::fromLatin1(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Each line of the output parsed as one JSON object; an empty list if any line is not one.
QList<QJsonObject> JsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return {};
        objects << doc.object();
    }
    return objects;
}

// The time of a run: ISO 8601 with milliseconds and the offset, between `before` and `after`.
bool TimeIsWithin(const QJsonValue &value, const QDateTime &before, const QDateTime &after)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    const QString text = value.toString();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return form.match(text).hasMatch() && time.isValid() && time >= before.addMSecs(-1) &&
           time <= after.addMSecs(1);
}

// glimtrace-cli started in the background, for watch; as an ordinary user if asked.
void StartCli(QProcess &p, const QStringList &args, const QString &ports, Start how = Start::Plain)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMTRACE_PORTS"), ports);
    p.setProcessEnvironment(env);
    if (how == Start::OrdinaryUser && geteuid() == 0) {
        p.setChildProcessModifier([] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(99);
        });
    }
    p.start(QStringLiteral(GLIMTRACE_CLI_PATH), WithLoadAllowance(args));
}

// The 16 table rows as "position colour" for every FAILED cell, and whether all 16 were there.
QStringList FailedCells(const QByteArray &out, int &rows)
{
    static const QRegularExpression row(
        QStringLiteral("^\\s*(\\d+)\\s+(good|FAILED)\\s+(good|FAILED)\\s+(good|FAILED)$"));
    static const char *colours[] = {"red", "green", "blue"};
    QStringList failed;
    rows = 0;
    for (const QString &line : Lines(out)) {
        auto m = row.match(line);
        if (!m.hasMatch())
            continue;
        if (m.captured(1).toInt() != rows)
            return {QStringLiteral("row %1 out of order").arg(line)};
        for (int c = 0; c < 3; ++c)
            if (m.captured(2 + c) == QLatin1String("FAILED"))
                failed << QStringLiteral("%1 %2").arg(rows).arg(QLatin1String(colours[c]));
        ++rows;
    }
    return failed;
}

QString FlagsLine(const QByteArray &out)
{
    for (const QString &line : Lines(out))
        if (line.startsWith(QLatin1String("flags: ")))
            return line.mid(7);
    return {};
}

QString Path(const SimBoard &board)
{
    return QString::fromStdString(board.path());
}

// A silent device, one that answers the probe wrongly and a path with nothing behind it.
struct Decoys {
    SimBoard silent{SimFaults{}, SimPersonality::Silent};
    SimBoard wrong{SimFaults{}, SimPersonality::WrongAnswer};
    bool start() { return silent.start() && wrong.start(); }
    QStringList paths() const { return {Path(silent), Path(wrong), kMissingPath}; }
};

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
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

    void jsonRunMatchesTheBoard_data();
    void jsonRunMatchesTheBoard();
    void repeatedRunsCarryTheirTime();
    void findAndPortsAsJson();
    void watchReportsBoardsOneAfterAnother();
    void watchRecordFollowsTheBoard_data();
    void watchRecordFollowsTheBoard();
    void watchEndsOnSigintWithZero();
    void portPathOutsideTheListIsShownByItsPath();
    void findWithTimeoutWaitsForABoard();
    void portItCouldNotUseIsLookedAtAgain_data();
    void portItCouldNotUseIsLookedAtAgain();
    void watchTimeoutEndsWithItsOwnStatus();
    void recordOfAFlickeringBoard();
    void pictureNeverReplacesTheLog();
    void manualGivesEachOptionItsCommands();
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
    void namesWithAnyBytesStayWellFormed_data();
    void namesWithAnyBytesStayWellFormed();
    void everyJsonObjectNamesItsKind();
    void closedStandardDescriptorsTakeNothing_data();
    void closedStandardDescriptorsTakeNothing();
};

void TestCli::exitStatus_data()
{
    QTest::addColumn<int>("row");
    const std::vector<CliCase> cases = CliCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name.c_str()) << int(i);
}

void TestCli::exitStatus()
{
    QFETCH(int, row);
    const CliCase c = CliCases()[std::size_t(row)];

    Decoys decoyPorts;
    QStringList ports;
    if (c.decoys) {
        QVERIFY(decoyPorts.start());
        ports = decoyPorts.paths();
    }
    SimFaults faults;
    faults.failedChannels = c.failed;
    faults.truncateTo = c.truncateTo;
    faults.hangUpAfter = c.hangUpAfter;
    SimBoard sim(faults);
    if (c.board) {
        QVERIFY(sim.start());
        ports << Path(sim);
    }
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string at = folder.path().toStdString();
    for (const std::string &f : c.folders)
        QVERIFY(std::filesystem::create_directory(at + "/" + f));
    QStringList args;
    for (const std::string &a : WithPaths(c.args, sim.path(), kMissingPath.toStdString(), at))
        args << QString::fromStdString(a);

    if (!c.interruptAt.empty()) {
        // Interrupted once the board has seen what the row says: SIGINT, as Ctrl-C sends it.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GLIMTRACE_PORTS"), ports.join(QLatin1Char(':')));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(GLIMTRACE_CLI_PATH), WithLoadAllowance(args));
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sim.receivedLog().rfind(c.interruptAt, 0) == 0, kProcessTimeoutMs);
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(kProcessTimeoutMs));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), c.expected);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("\nsummary: "), out.constData());
        QCOMPARE(p.readAllStandardError(), QByteArray());
        // The port was put back: the next run takes it.
        const CliRun again = RunCli({"detect", "--port", Path(sim)}, ports.join(QLatin1Char(':')));
        QCOMPARE(again.exitCode, c.failed.empty() ? 0 : 1);
        return;
    }

    const CliRun run = RunCli(args, ports.join(QLatin1Char(':')));
    QCOMPARE(run.exitCode, c.expected);
    if (!c.boardSees.empty())
        QTRY_VERIFY2(BoardSawWhatTheRowSays(sim.receivedLog(), c.boardSees),
                     sim.receivedLog().c_str());
    for (const std::string &f : c.written)
        QVERIFY2(std::filesystem::file_size(at + "/" + f) > 0, f.c_str());
    if (!c.errorLine.empty()) {
        const std::string err = run.err.toStdString();
        QVERIFY2(err.rfind(WithPaths(c.errorLine, at), 0) == 0, err.c_str());
    }

    if (c.expected <= 1 && args.contains(QLatin1String("--quiet"))) {
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
        return;
    }
    if (c.expected <= 1) {
        QCOMPARE(run.err, QByteArray());
        const QStringList lines = Lines(run.out);
        QVERIFY(!lines.isEmpty());
        const QString where = QStringLiteral("COM%1 %2").arg(ports.size()).arg(Path(sim));
        if (c.args.front() == "key") {
            QCOMPARE(lines.first(), QStringLiteral("key %1 sent to %2").arg(args.last(), where));
            return;
        }
        QCOMPARE(lines.first(), where);
        QStringList failedCells;
        for (const std::string &cell : c.failedCells)
            failedCells << QString::fromStdString(cell);
        int rows = 0;
        QCOMPARE(FailedCells(run.out, rows), failedCells);
        QCOMPARE(rows, 16);
        QCOMPARE(FlagsLine(run.out), QString::fromStdString(sim.flagString()));
        return;
    }
    // Every failure is one line that names the program.
    const QStringList errLines = Lines(run.err);
    QCOMPARE(errLines.size(), 1);
    QVERIFY2(errLines.first().startsWith(QLatin1String("glimtrace-cli: ")), run.err.constData());
    if (c.expected == 64)
        QCOMPARE(run.out, QByteArray());
    QVERIFY2(!run.out.contains("flags:"), run.out.constData());
}

void TestCli::detectFindsTheBoardBehindDecoys()
{
    Decoys decoys;
    QVERIFY(decoys.start());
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
    QCOMPARE(board.receivedLog(), std::string("?T"));
}

void TestCli::repeatKeepsTheWorstStatusAndStopsWhenTheBoardGoesAway()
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
        QCOMPARE(run.exitCode, 4);
        QCOMPARE(run.out.count("flags: "), 2);
        QCOMPARE(Lines(run.err).size(), 1);
        QVERIFY2(run.err.contains("went away"), run.err.constData());
    }
    {
        SimFaults faults;
        faults.truncateTo = 30;
        SimBoard board(faults);
        QVERIFY(board.start());
        const CliRun run =
            RunCli({"detect", "--repeat=2", "--interval=0", "--wait=500"}, Path(board));
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(Lines(run.err).size(), 2); // one line for each failed detection
    }
}

void TestCli::replyBytesNeverReachTheTerminalRaw_data()
{
    QTest::addColumn<QByteArray>("trailer");
    QTest::addColumn<QString>("shownTrailer");

    QTest::newRow("escape, tab, high byte, backslash, CR")
        << QByteArray("\x1b\t\x80\\\r", 5) << QStringLiteral("\\x1b\\x09\\x80\\\\\\r");
    QTest::newRow("text ends at the first zero byte")
        << QByteArray("\r\n\0zz", 5) << QStringLiteral("\\r\\n");
    QTest::newRow("printable trailer as is") << QByteArray("ab~ Z", 5) << QStringLiteral("ab~ Z");
}

void TestCli::replyBytesNeverReachTheTerminalRaw()
{
    QFETCH(QByteArray, trailer);
    QFETCH(QString, shownTrailer);

    SimFaults faults;
    faults.trailer = trailer.toStdString();
    SimBoard board(faults);
    QVERIFY(board.start());

    const CliRun run = RunCli({"detect"}, Path(board));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Lines(run.out).value(1),
             QStringLiteral("reply: START") + QString(48, QLatin1Char('1')) + shownTrailer);
    for (char c : run.out) {
        const auto b = static_cast<unsigned char>(c);
        QVERIFY2(b == '\n' || (b >= 0x20 && b < 0x7f), qPrintable(QString::number(b)));
    }
}

void TestCli::keysReachTheBoard_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<char>("sent");

    QTest::newRow("left") << QStringList{"key", "left"} << 'a';
    QTest::newRow("right") << QStringList{"key", "right"} << 'd';
    QTest::newRow("ok") << QStringList{"key", "ok"} << 's';
    QTest::newRow("esc") << QStringList{"key", "esc"} << 'q';
    QTest::newRow("ok on --port") << QStringList{"key", "--port", "4", "ok"} << 's';
}

void TestCli::keysReachTheBoard()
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
        expected += std::string("?") + sent;
    }
    QTRY_COMPARE(board.receivedLog(), expected);
    if (sent == 's')
        QTRY_COMPARE(board.flagString().front(), kRuns % 2 ? '0' : '1'); // ok toggles channel 0
}

void TestCli::findAndPortsPrintComLines()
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
    QCOMPARE(board.receivedLog(), std::string("?"));

    run = RunCli({"ports"}, ports);
    QCOMPARE(run.exitCode, 0);
    QStringList expected;
    for (int i = 0; i < paths.size(); ++i)
        expected << QStringLiteral("COM%1 %2").arg(i + 1).arg(paths[i]);
    QCOMPARE(Lines(run.out), expected);
    // Listing opens nothing.
    QCOMPARE(board.receivedLog(), std::string("?"));

    run = RunCli({"find"}, decoys.paths().join(QLatin1Char(':')));
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(Lines(run.err).size(), 1);

    run = RunCli({"ports"}, QString());
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(Lines(run.err).size(), 1);

    // Ports past COM32 are counted in a remark, in words that agree with their number.
    for (const auto &[extra, remark] :
         {std::pair{1, "glimtrace-cli: 1 further port comes after COM32 and is never searched"},
          std::pair{2, "glimtrace-cli: 2 further ports come after COM32 and are never searched"}}) {
        QStringList many;
        for (int i = 0; i < 32 + extra; ++i)
            many << QStringLiteral("/nonexistent/port%1").arg(i);
        run = RunCli({"ports"}, many.join(QLatin1Char(':')));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(Lines(run.out).size(), 32);
        QCOMPARE(Lines(run.err), QStringList{QString::fromLatin1(remark)});
    }
}

void TestCli::portLineShowsUsbDetailsSafely_data()
{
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
    QTest::newRow("usb, sysfs says nothing") << true << ""
                                             << ""
                                             << ""
                                             << "COM2 /dev/ttyACM0";
    QTest::newRow("not usb: details ignored") << false << "0403"
                                              << "6001"
                                              << "x"
                                              << "COM2 /dev/ttyACM0";
    QTest::newRow("control bytes in the product name")
        << true << "0403"
        << "6001"
        << "Evil\x1b[2J\n"
        << "COM2 /dev/ttyACM0 0403:6001 Evil\\x1b[2J\\n";
}

void TestCli::portLineShowsUsbDetailsSafely()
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
    QCOMPARE(QString::fromStdString(FormatPortLine(2, info)), line);
}

void TestCli::versionAndHelp()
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
        run = RunCli({"detect", help}, QString());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith("Usage: glimtrace-cli COMMAND"));
        // Each status once.
        for (const char *status :
             {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  64 ", "\n  74 "})
            QVERIFY2(run.out.count(status) == 1, status);
    }
}

void TestCli::manualListsEveryCodeOnce()
{
    QFile page(QStringLiteral(GLIMTRACE_CLI_MANUAL));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    QSet<QString> codes;
    for (const ReasonCode &c : ReasonCodes()) {
        const QString code = QString::fromLatin1(c.code);
        QVERIFY2(!codes.contains(code), c.code); // one reason, one code
        codes << code;
        QVERIFY2(CodeOf(c.reason) == std::string(c.code), c.code);
        // The list of codes: ".B code" as a paragraph's tag, hyphens escaped.
        QString tagged = QStringLiteral(".B ") + code;
        tagged.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        QVERIFY2(text.count(QLatin1Char('\n') + tagged + QLatin1Char('\n')) == 1, c.code);
    }
    // Each exit status once.
    static const QRegularExpression statusTag(QStringLiteral("\\n\\.TP\\n\\.B (\\d+)\\n"));
    QStringList statuses;
    for (auto m = statusTag.globalMatch(text); m.hasNext();)
        statuses << m.next().captured(1);
    QCOMPARE(QSet<QString>(statuses.begin(), statuses.end()).size(), statuses.size());
    for (const char *status : {"0", "1", "2", "3", "4", "5", "64", "74"})
        QVERIFY2(statuses.contains(QLatin1String(status)), status);
}

// Each option, in the manual's SYNOPSIS and in its OPTIONS entry ("For find, watch and
// monitor:"), goes with exactly the commands that take it.
void TestCli::manualGivesEachOptionItsCommands()
{
    QFile page(QStringLiteral(GLIMTRACE_CLI_MANUAL));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    const QString synopsis =
        text.section(QStringLiteral(".SH SYNOPSIS\n"), 1).section(QStringLiteral(".SH "), 0, 0);
    std::map<QString, QSet<QString>> inSynopsis; // command -> its options
    static const QRegularExpression optionName(QStringLiteral("\\\\-\\\\-([a-z\\\\-]+)"));
    for (const QString &block : synopsis.split(QStringLiteral(".br\n"))) {
        const QStringList lines = block.split('\n');
        if (lines.size() < 2 || !lines[1].startsWith(".B "))
            continue;
        const QString command = lines[1].mid(3).section(' ', 0, 0);
        for (auto m = optionName.globalMatch(block); m.hasNext();)
            inSynopsis[command] << m.next().captured(1).replace(QStringLiteral("\\-"), "-");
    }
    const QString options =
        text.section(QStringLiteral(".SH OPTIONS\n"), 1).section(QStringLiteral(".SH "), 0, 0);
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
            if (lines[i].endsWith(':'))
                break;
        }
        for (const QString &command : commands) {
            QStringList args{command};
            if (command == "key")
                args << "ok";
            args << "--" + option << row.value;
            std::vector<QByteArray> bytes{"glimtrace-cli"};
            for (const QString &a : args)
                bytes.push_back(a.toUtf8());
            std::vector<const char *> argv;
            for (const QByteArray &b : bytes)
                argv.push_back(b.constData());
            Options o;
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

void TestCli::simulatorProgramServesTheCli()
{
    QProcess sim;
    sim.start(QStringLiteral(GLIMTRACE_SIM_PATH), {"--decoys", "--fail", "5,46"});
    QVERIFY2(sim.waitForStarted(), qPrintable(sim.errorString()));
    QStringList lines;
    QDeadlineTimer deadline(kProcessTimeoutMs);
    while (lines.size() < 2 && !deadline.hasExpired()) {
        if (!sim.canReadLine() && !sim.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (sim.canReadLine() && lines.size() < 2)
            lines << QString::fromLocal8Bit(sim.readLine()).trimmed();
    }
    QCOMPARE(lines.size(), 2);
    const QString boardPath = lines[0];
    QVERIFY(lines[1].startsWith(QLatin1String("GLIMTRACE_PORTS=")));
    const QString ports = lines[1].mid(16);
    QVERIFY(ports.endsWith(QLatin1Char(':') + boardPath));

    const CliRun run = RunCli({"detect"}, ports);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(Lines(run.out).value(0), QStringLiteral("COM3 ") + boardPath);
    int rows = 0;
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
    while (!sim.canReadLine() && sim.waitForReadyRead(kProcessTimeoutMs)) {
    }
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
}

// --device: the simulator as the firmware on a terminal that exists (a USB gadget's /dev/ttyGS0
// in the real-driver guest; here a pseudo-terminal's slave, the test playing the host on its
// master). The line is set raw: nothing the host sends comes back as an echo.
void TestCli::simulatorServesAnExistingDevice()
{
    const int host = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(host >= 0);
    QVERIFY(grantpt(host) == 0 && unlockpt(host) == 0);
    const QString device = QString::fromLocal8Bit(ptsname(host));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString received = dir.filePath("received");
    QProcess sim;
    QCOMPARE(StartSimProgram(sim, {"--device", device, "--received", received, "--fail", "9"}),
             device);
    auto ask = [&](char request, std::size_t size) {
        std::string answer;
        if (write(host, &request, 1) != 1)
            return answer;
        QDeadlineTimer deadline(kProcessTimeoutMs);
        while (answer.size() < size && !deadline.hasExpired()) {
            pollfd p{host, POLLIN, 0};
            char buf[128];
            if (poll(&p, 1, 100) > 0) {
                const ssize_t n = read(host, buf, sizeof buf);
                if (n > 0)
                    answer.append(buf, std::size_t(n));
            }
        }
        return answer;
    };
    QCOMPARE(ask('?', 3), std::string("LED"));
    std::string flags(48, '1');
    flags[9] = '0';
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
    refused.start(QStringLiteral(GLIMTRACE_SIM_PATH), {"--device", received});
    QVERIFY(refused.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY2(refused.readAllStandardError().contains("cannot serve the device"), "no reason given");
}

void TestCli::lateReplyIsNeverTakenForAnotherRequest()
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
    run = RunCli({"find"}, board);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, (QStringLiteral("COM1 ") + board + QLatin1Char('\n')).toLocal8Bit());

    // Request after request at once: no run takes the reply to the one before.
    run = RunCli({"detect", "--wait", "200", "--interval", "0", "--repeat", "6"}, board);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out.count("flags: "), 0);
    QCOMPARE(Lines(run.err).size(), 6);

    // A run while a reply is owed asks nothing, so the board counts its requests itself.
    QFile log(received);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const int requests = int(log.readAll().count('T'));
    QVERIFY(requests >= 4);

    // Given time, the next run gets its own reply: the one after all those.
    run = RunCli({"detect", "--wait", "1000"}, board);
    QCOMPARE(run.exitCode, 0);
    const QByteArray own = "\\r\\n" + QByteArray::number(requests + 1).rightJustified(3, '0');
    QVERIFY2(run.out.contains(own + "\n"), run.out.constData());

    sim.terminate();
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
}

void TestCli::boardLaterThanItsWaitIsTold_data()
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
    QTest::newRow("250 late, wait 100, every 500") << "250"
                                                   << "100"
                                                   << "500" << 5 << false << 250 << 450;
    QTest::newRow("250 late, wait 100, every 200") << "250"
                                                   << "100"
                                                   << "200" << 6 << false << 250 << 450;
    QTest::newRow("150 late, wait 50, at once") << "150"
                                                << "50"
                                                << "0" << 6 << false << 150 << 350;
    QTest::newRow("3050 late, at the defaults") << "3050"
                                                << "200"
                                                << "1000" << 6 << false << 0 << 0;
}

void TestCli::boardLaterThanItsWaitIsTold()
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
    const QRegularExpression late(" \\(run \\d of \\d\\): the board answers (\\d+) ms late, "
                                  "after its wait$");
    const QRegularExpression notAsked(" \\(run \\d of \\d\\): not asked: ");
    int asked = 0;
    QStringList seen;
    for (int i = 0; i < runs; ++i) {
        const QJsonObject &o = objects[i];
        const QString error = o["error"].toString();
        const bool wasAsked = !error.contains(notAsked);
        asked += wasAsked ? 1 : 0;
        seen << (o["valid"].toBool() ? o["reply"].toString().right(3) : error);
        // Never the reply to another request: the board numbers those it received.
        if (o["valid"].toBool())
            QVERIFY2(o["reply"].toString().endsWith(QString::asprintf("%03d", asked)),
                     qPrintable(seen.join('|')));
        // A board on time may still miss its wait on a loaded machine: only not valid is sure.
        if (!valid)
            QVERIFY2(!o["valid"].toBool(), qPrintable(seen.join('|')));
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

void TestCli::lateProbeAnswerGetsASecondChance()
{
    // The board answers the probe later than the first wait (which the load allowance sets to
    // 250 ms), within the second.
    QProcess sim;
    const QString board = StartSimProgram(sim, {"--probe-delay", "400"});
    QVERIFY(!board.isEmpty());
    const CliRun run = RunCli({"find"}, board);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, (QStringLiteral("COM1 ") + board + QLatin1Char('\n')).toLocal8Bit());
    sim.terminate();
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
}

void TestCli::failureLineSaysWhy_data()
{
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

void TestCli::failureLineSaysWhy()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QFETCH(QString, code);
    PortKinds kinds;
    const QString path = QString::fromStdString(kinds.make(kind));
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
    QVERIFY2(!run.err.contains("COM"), run.err.constData());

    // The same reason as a code, for the search's port and for the chosen one.
    run = RunCli({"find", "--json"}, ":" + path, Start::OrdinaryUser);
    QList<QJsonObject> objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0]["code"].toString(), code);
    const QJsonArray passedOver = objects[0]["passed_over"].toArray();
    QCOMPARE(passedOver.size(), 2);
    QCOMPARE(passedOver[0]["code"].toString(), QStringLiteral("no-device"));
    QCOMPARE(passedOver[1]["code"].toString(), code);
    for (const QStringList &args : {QStringList{"detect", "--json", "--port", "2"},
                                    QStringList{"detect", "--json", "--port", path}}) {
        run = RunCli(args, ":" + path, Start::OrdinaryUser);
        objects = JsonLines(run.out);
        QCOMPARE(objects.size(), 1);
        QCOMPARE(objects[0]["status"].toInt(), 3);
        QCOMPARE(objects[0]["code"].toString(), code);
    }
}

void TestCli::ownTerminalReceivesNothing()
{
    // A board behind the terminal the program runs in: it must be left alone, whichever way it
    // is named, and keep its settings.
    SimBoard terminal;
    QVERIFY(terminal.start());
    const std::string path = terminal.path();
    int watch = open(path.c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(watch >= 0);
    termios before{};
    QCOMPARE(tcgetattr(watch, &before), 0);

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
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
    close(watch);
    QCOMPARE(terminal.receivedLog(), std::string());
}

void TestCli::invalidReplySaysHowMuchArrived_data()
{
    QTest::addColumn<int>("truncateTo");
    QTest::addColumn<int>("flood");
    QTest::addColumn<QString>("why");
    QTest::newRow("cut in the flags") << 30 << 0 << "30 of 58 bytes arrived, starting with START";
    QTest::newRow("something else") << 0 << 58 << "58 of 58 bytes arrived, not starting with START";
    QTest::newRow("nothing") << 0 << 0 << "nothing arrived";
}

void TestCli::invalidReplySaysHowMuchArrived()
{
    QFETCH(int, truncateTo);
    QFETCH(int, flood);
    QFETCH(QString, why);
    SimFaults faults;
    faults.truncateTo = truncateTo;
    faults.floodBefore = flood;
    SimBoard board(faults);
    QVERIFY(board.start());
    const CliRun run = RunCli({"detect", "--wait", "1000"}, Path(board));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(Lines(run.err),
             QStringList{
                 QStringLiteral("glimtrace-cli: no valid reply from COM1 (%1) within 1000 ms: %2")
                     .arg(Path(board), why)});
}

void TestCli::outputThatCannotBeWrittenIsAFailure()
{
    SimBoard board;
    QVERIFY(board.start());
    for (const QStringList &args : {QStringList{"find"}, QStringList{"detect"},
                                    QStringList{"ports"}, QStringList{"--help"}}) {
        const CliRun run = RunCli(args, Path(board), Start::OutputToFullDevice);
        QCOMPARE(run.exitCode, int(kExitOutputError));
        QCOMPARE(Lines(run.err), QStringList{"glimtrace-cli: cannot write the output"});
    }
}

void TestCli::simulatorLeavesOtherFilesAlone_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--link") << "--link";
    QTest::newRow("--socket") << "--socket";
}

void TestCli::simulatorLeavesOtherFilesAlone()
{
    QFETCH(QString, option);
    QTemporaryDir dir;
    const QString file = dir.filePath("notes.txt");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    }
    QProcess sim;
    sim.start(QStringLiteral(GLIMTRACE_SIM_PATH), {option, file});
    QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(sim.exitCode(), 64);
    QCOMPARE(Lines(sim.readAllStandardError()).size(), 2); // the reason, and where help is
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me\n"));
}

void TestCli::jsonRunMatchesTheBoard_data()
{
    QTest::addColumn<QList<int>>("failed");
    QTest::addColumn<QByteArray>("trailer");
    QTest::addColumn<int>("truncateTo");
    QTest::addColumn<int>("hangUpAfter");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QStringList>("failedCells");
    QTest::addColumn<QString>("code");

    const QByteArray usual("\r\n0\r\n", 5);
    QTest::newRow("valid, all good")
        << QList<int>{} << usual << -1 << -1 << 0 << 58 << QStringList{} << QString();
    QTest::newRow("valid, some failed")
        << QList<int>{0, 9, 23, 24, 47} << usual << -1 << -1 << 1 << 58
        << QStringList{"0 red", "1 green", "7 blue", "8 red", "15 blue"} << QString();
    // A quote, a backslash, control and high bytes: the reply is bytes, not UTF-8.
    QTest::newRow("valid, reply needs escaping")
        << QList<int>{16} << QByteArray("\"\\\x1b\x80\xff", 5) << -1 << -1 << 1 << 58
        << QStringList{"0 blue"} << QString();
    QTest::newRow("short") << QList<int>{5} << usual << 30 << -1 << 2 << 30 << QStringList{}
                           << "no-valid-reply";
    // Half of the reply, then the hang-up of an unplug. The hang-up may take bytes not yet read
    // with it (a pseudo-terminal's does): at most half arrives.
    QTest::newRow("gone") << QList<int>{} << usual << -1 << 0 << 4 << 29 << QStringList{}
                          << "board-gone";
}

void TestCli::jsonRunMatchesTheBoard()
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

    const QDateTime before = QDateTime::currentDateTime();
    const CliRun run = RunCli({"detect", "--json", "--wait", "100"},
                              (decoys.paths() << Path(board)).join(QLatin1Char(':')));
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(run.exitCode, status);
    const QList<QJsonObject> objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    const QJsonObject &o = objects.first();
    QCOMPARE(o.keys().size(), 15);
    QCOMPARE(o["kind"].toString(), QStringLiteral("detection"));
    QVERIFY2(TimeIsWithin(o["time"], before, after), qPrintable(o["time"].toString()));
    QCOMPARE(o["run"].toInt(), 1);
    QCOMPARE(o["com"].toInt(), 4);
    QCOMPARE(o["path"].toString(), Path(board));
    // A pseudo-terminal has no USB serial number or port: the board is known by its path.
    QCOMPARE(o["board"].toString(), Path(board));
    const bool valid = status <= 1;
    QCOMPARE(o["valid"].toBool(), valid);
    QVERIFY(o["valid"].isBool() && o["gone"].isBool());
    QCOMPARE(o["gone"].toBool(), status == 4);
    if (status == 4)
        QVERIFY(o["bytes"].toInt() >= 0 && o["bytes"].toInt() <= bytes);
    else
        QCOMPARE(o["bytes"].toInt(), bytes);
    // Every byte that arrived, each as the character of the same number.
    const QByteArray sent = "START" + QByteArray::fromStdString(board.flagString()) + trailer;
    QCOMPARE(o["reply"].toString(), QString::fromLatin1(sent.left(o["bytes"].toInt())));
    QCOMPARE(o["status"].toInt(), status);
    if (valid) {
        QCOMPARE(o["flags"].toString(), QString::fromStdString(board.flagString()));
        QStringList cells;
        for (const QJsonValue &cell : o["failed"].toArray()) {
            const QJsonObject c = cell.toObject();
            QCOMPARE(c.keys(), (QStringList{"colour", "position"}));
            cells << QStringLiteral("%1 %2").arg(c["position"].toInt()).arg(c["colour"].toString());
        }
        QCOMPARE(cells, failedCells);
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

void TestCli::repeatedRunsCarryTheirTime()
{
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
    QCOMPARE(summed[0].toObject()["first"].toString(), objects[0]["time"].toString());
    QCOMPARE(summed[0].toObject()["latest"].toString(), objects[2]["time"].toString());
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
    QCOMPARE(run.out.count("flags: "), 2);
}

void TestCli::findAndPortsAsJson()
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
    QStringList passedOver;
    for (const QJsonValue &a : objects[0]["passed_over"].toArray())
        passedOver << QStringLiteral("%1 %2: %3 (%4)")
                          .arg(a["com"].toInt())
                          .arg(a["path"].toString(), a["problem"].toString(), a["code"].toString());
    QCOMPARE(passedOver,
             (QStringList{QStringLiteral("1 %1: no answer (no-answer)").arg(paths[0]),
                          QStringLiteral("2 %1: a wrong answer (wrong-answer)").arg(paths[1]),
                          QStringLiteral("3 %1: no such device (no-such-device)").arg(paths[2])}));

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
    QCOMPARE(run.exitCode, 5);
    objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0]["status"].toInt(), 5);
    QCOMPARE(objects[0]["code"].toString(), QStringLiteral("wrong-answer"));
    QVERIFY2(objects[0]["error"].toString().contains(QLatin1String(" within 0.2 s ")),
             qPrintable(objects[0]["error"].toString()));

    run = RunCli({"ports", "--json"}, paths.join(QLatin1Char(':')));
    QCOMPARE(run.exitCode, 0);
    objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QStringList listed;
    for (const QJsonValue &p : objects[0]["ports"].toArray()) {
        QCOMPARE(p["usb"].toBool(), false);
        QVERIFY(p["serial"].isNull());
        QCOMPARE(p["board"].toString(), p["path"].toString());
        listed << QStringLiteral("COM%1 %2").arg(p["com"].toInt()).arg(p["path"].toString());
    }
    QStringList expected;
    for (int i = 0; i < paths.size(); ++i)
        expected << QStringLiteral("COM%1 %2").arg(i + 1).arg(paths[i]);
    QCOMPARE(listed, expected);
    // Listing opens nothing; the one probe came from find.
    QCOMPARE(board.receivedLog(), std::string("?"));

    run = RunCli({"ports", "--json"}, QString());
    QCOMPARE(run.exitCode, 3);
    objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0]["ports"].toArray().size(), 0);
    QCOMPARE(objects[0]["status"].toInt(), 3);
    QCOMPARE(objects[0]["code"].toString(), QStringLiteral("no-ports"));
}

void TestCli::watchReportsBoardsOneAfterAnother()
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
    QTRY_VERIFY_WITH_TIMEOUT(first.statusReplies() == 1, kProcessTimeoutMs);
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
    const QList<QJsonObject> boards = JsonLines(watch.readAllStandardOutput());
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

void TestCli::watchRecordFollowsTheBoard_data()
{
    QTest::addColumn<bool>("sameBoard");
    QTest::newRow("the same board back under another name") << true;
    QTest::newRow("another board on the same path") << false;
}

// The record follows the board, not the path: each board is known by the serial number of a fake
// USB device behind its pty, the sysfs tree the command is given. watch runs in this process.
void TestCli::watchRecordFollowsTheBoard()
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
    std::ostringstream out, err;
    int status = -1;
    std::thread watch([&] { status = RunCommand(o, out, err); });
    QTRY_VERIFY_WITH_TIMEOUT(first.statusReplies() == 1, kProcessTimeoutMs);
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
    const QList<QJsonObject> lines = JsonLines(QByteArray::fromStdString(out.str()));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0]["board"].toString(), QStringLiteral("GT-0001"));
    QCOMPARE(lines[1]["board"].toString(), sameBoard ? "GT-0001" : "GT-0002");
    QCOMPARE(lines[1]["path"].toString(), QString::fromStdString(secondPort));
    QCOMPARE(lines[2]["kind"].toString(), QStringLiteral("summary"));
    // Kept: both detections and both failures; started afresh: the second board's alone.
    QCOMPARE(lines[2]["detections"].toInt(), sameBoard ? 2 : 1);
    QCOMPARE(lines[2]["failed"].toArray().size(), sameBoard ? 2 : 1);
}

void TestCli::watchEndsOnSigintWithZero()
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

void TestCli::portPathOutsideTheListIsShownByItsPath()
{
    Decoys decoys;
    QVERIFY(decoys.start());
    SimBoard board(SimFaults{{4}});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("kestrola"));
    QVERIFY(board.start(link.toStdString()));
    const QString ports = decoys.paths().join(QLatin1Char(':'));

    CliRun run = RunCli({"detect", "--port", link}, ports);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(Lines(run.out).value(0), link);
    QCOMPARE(FlagsLine(run.out), QString::fromStdString(board.flagString()));
    run = RunCli({"detect", "--json", "--port=" + link}, ports);
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 1);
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

void TestCli::findWithTimeoutWaitsForABoard()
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

void TestCli::portItCouldNotUseIsLookedAtAgain_data()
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

void TestCli::portItCouldNotUseIsLookedAtAgain()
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

void TestCli::watchTimeoutEndsWithItsOwnStatus()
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

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"

// A board whose channel 20 (position 4 blue) fails one reply in 5: the summary, the fault log and
// the picture all count what the board sent.
void TestCli::recordOfAFlickeringBoard()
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
void TestCli::pictureNeverReplacesTheLog()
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
void TestCli::keyIsNotSentWhenItsLineCannotBeWritten()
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
void TestCli::recordFilesThatCannotBeWritten_data()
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

void TestCli::recordFilesThatCannotBeWritten()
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

// The lines of a fault log, each checked to be a whole row: six fields and its line end.
QList<QByteArray> LogRows(const QByteArray &log)
{
    QList<QByteArray> rows = log.split('\n');
    if (rows.isEmpty() || !rows.last().isEmpty())
        return {"(the last line has no line end)"};
    rows.removeLast();
    for (const QByteArray &row : rows)
        if (!row.endsWith('\r') || row.count(',') != 5)
            return {"(not a whole row) " + row};
    return rows;
}

// The disk fills up while the run goes on: the row that cannot be written ends the run at
// once with 74 and the reason, and the log keeps only whole rows.
void TestCli::logWriteThatFailsEndsTheRunAtOnce()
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
    QCOMPARE(board.statusReplies(), detections);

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
void TestCli::appendingCompletesAnOpenLastLine_data()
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

void TestCli::appendingCompletesAnOpenLastLine()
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
void TestCli::twoRunsStartingOnOneLogWriteOneHeader()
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
void TestCli::pictureIsWrittenWhenTheReaderGoesAway()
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
void TestCli::pictureIsWrittenWhenTheOutputFailsAtOnce()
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
        QFile picture(svg);
        QVERIFY2(picture.open(QIODevice::ReadOnly), "no picture written");
        QXmlStreamReader xml(&picture);
        QString desc;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("desc"))
                desc = xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY2(desc.contains(Path(board) + " " + c.caption), qPrintable(desc));
    }
}

// A picture that cannot be written whole (the disk fills up) is said with the reason, and
// nothing half-written is left in its place.
void TestCli::pictureThatCannotBeWrittenWholeIsNotLeft()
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

// A device path is bytes: JSON carries a UTF-8 name as it is and any other byte as \u00XX; the
// picture stays well-formed XML whatever the bytes.
void TestCli::namesWithAnyBytesStayWellFormed_data()
{
    QTest::addColumn<QByteArray>("name");   // the board's link, in a fresh folder
    QTest::addColumn<QString>("inJson");    // that name as a JSON reader reads it
    QTest::addColumn<QString>("inPicture"); // and as the picture's caption shows it
    QTest::newRow("UTF-8") << QByteArray("k\xc3\xa9stro\xe2\x82\xac") << QStringLiteral("késtro€")
                           << QStringLiteral("késtro€");
    QTest::newRow("byte 0xff") << QByteArray("k\xff") << QStringLiteral("k\u00ff")
                               << QStringLiteral("k\\xff");
    QTest::newRow("control byte 0x01")
        << QByteArray("k\x01z") << QStringLiteral("k\u0001z") << QStringLiteral("k\\x01z");
    QTest::newRow("a cut UTF-8 character")
        << QByteArray("k\xe2\x82") << QStringLiteral("k\u00e2\u0082")
        << QStringLiteral("k\\xe2\\x82");
    QTest::newRow("markup") << QByteArray("a<b>&\"c'") << QStringLiteral("a<b>&\"c'")
                            << QStringLiteral("a<b>&\"c'");
}

void TestCli::namesWithAnyBytesStayWellFormed()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, inJson);
    QFETCH(QString, inPicture);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = dir.path().toStdString() + "/" + name.toStdString();
    SimBoard board(SimFaults{{12}});
    QVERIFY(board.start(link));
    const QString svg = dir.filePath(QStringLiteral("board.svg"));
    const CliRun run =
        RunCli({"detect", "--json", "--repeat", "2", "--interval", "0", "--svg", svg}, QString(),
               Start::RawPorts, link);
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> objects = JsonLines(run.out);
    QCOMPARE(objects.size(), 3);
    QCOMPARE(objects[0]["path"].toString(), dir.path() + QLatin1Char('/') + inJson);

    QFile picture(svg);
    QVERIFY(picture.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&picture);
    QString desc;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("desc"))
            desc = xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY2(desc.startsWith(QStringLiteral("Kestrola board on ") + dir.path() + QLatin1Char('/') +
                             inPicture + QStringLiteral(" 2 detections")),
             qPrintable(desc));
}

// Every object names its kind, so that a script reading line by line can tell them apart.
void TestCli::everyJsonObjectNamesItsKind()
{
    SimBoard board(SimFaults{{3}});
    QVERIFY(board.start());
    Decoys decoys;
    QVERIFY(decoys.start());
    const QString ports = decoys.paths().join(QLatin1Char(':'));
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
        QVERIFY2(kinds == c.kinds, qPrintable(c.args.join(' ') + ": " + kinds.join(' ')));
    }
}

// `>&-`: an output the caller closed fails as any output that cannot be written, and what is
// meant for it or for standard error never lands in a file the program opened in its place.
void TestCli::closedStandardDescriptorsTakeNothing_data()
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
    QTest::newRow("all three") << QByteArray("012") << text << QStringList{};
    QTest::newRow("all three, JSON") << QByteArray("012") << json << QStringList{};
}

void TestCli::closedStandardDescriptorsTakeNothing()
{
    QFETCH(QByteArray, closed);
    QFETCH(QStringList, args);
    QFETCH(QStringList, err);
    SimBoard board(SimFaults{{5}});
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("faults.csv"));
    const CliRun run = RunCli(args + QStringList{"--log", log}, Path(board),
                              Start::ClosedDescriptors, closed.toStdString());
    QCOMPARE(run.exitCode, int(kExitOutputError));
    QCOMPARE(Lines(run.err), err);
    // At most the first detection ran: its result could not be written.
    QVERIFY(board.statusReplies() <= 1);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    const QList<QByteArray> rows = LogRows(written);
    QVERIFY2(!rows.isEmpty() && rows[0] == "time,board,channel,position,colour,state\r",
             written.constData());
    QVERIFY2(!written.contains("COM1") && !written.contains("glimtrace-cli"), written.constData());
}
