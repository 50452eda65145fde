// However glimtrace-cli and the window end, the board's port is put back: the real programs in
// child processes, a simulated board in this one, and the port checked from here afterwards.
#include "cli.h"
#include "loadtimes.h"
#include "portkinds.h"
#include "simboard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr int kProcessTimeoutMs = 20000;

QStringList LoadAllowance(const QStringList &args)
{
    std::vector<std::string> plain;
    for (const QString &a : args)
        plain.push_back(a.toStdString());
    QStringList given;
    for (const std::string &a : WithLoadAllowance(plain))
        given << QString::fromStdString(a);
    return given;
}

void Start(QProcess &p, const QString &program, const QStringList &args, const QString &ports,
           bool asOrdinaryUser = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMTRACE_PORTS"), ports);
    p.setProcessEnvironment(env);
    if (asOrdinaryUser && geteuid() == 0) {
        p.setChildProcessModifier([] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(99);
        });
    }
    p.start(program, args);
}

// glimtrace-cli run to its end; its exit status, or -1 when it did not end normally.
int RunCli(const QStringList &args, const QString &ports, QByteArray *err = nullptr,
           bool asOrdinaryUser = true)
{
    QProcess p;
    Start(p, QStringLiteral(GLIMTRACE_CLI_PATH), LoadAllowance(args), ports, asOrdinaryUser);
    if (!p.waitForFinished(kProcessTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The board's device seen from outside, as the next program to open it would find it: its
// exclusive flag and line settings. Opened before the program under test takes the device.
class DeviceView
{
public:
    explicit DeviceView(const std::string &path)
        : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~DeviceView()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    DeviceView(const DeviceView &) = delete;
    DeviceView &operator=(const DeviceView &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int exclusive() const
    {
        int flag = -1;
        ioctl(m_fd, TIOCGEXCL, &flag);
        return flag;
    }
    // Settings a terminal might have and the board's 2400 raw has not: what the device must
    // have again once the program is done with it.
    bool setOwnSettings()
    {
        termios t{};
        if (tcgetattr(m_fd, &t) != 0)
            return false;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        t.c_lflag |= ICANON;
        t.c_lflag &= ~tcflag_t(ECHO); // nothing that arrives is sent back to the board
        return tcsetattr(m_fd, TCSANOW, &t) == 0 && tcgetattr(m_fd, &m_settings) == 0;
    }
    bool settingsAsSet() const
    {
        termios t{};
        return tcgetattr(m_fd, &t) == 0 && cfgetospeed(&t) == cfgetospeed(&m_settings) &&
               cfgetispeed(&t) == cfgetispeed(&m_settings) && t.c_lflag == m_settings.c_lflag &&
               t.c_iflag == m_settings.c_iflag && t.c_oflag == m_settings.c_oflag &&
               t.c_cflag == m_settings.c_cflag;
    }

private:
    int m_fd = -1;
    termios m_settings{};
};

// Reads what the process writes until `text` is among it.
bool WaitForOutput(QProcess &p, QByteArray &out, const QByteArray &text)
{
    QDeadlineTimer deadline(kProcessTimeoutMs);
    while (!out.contains(text) && !deadline.hasExpired()) {
        p.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        out += p.readAllStandardOutput();
    }
    return out.contains(text);
}

} // namespace

class TestEnding : public QObject
{
    Q_OBJECT

private slots:
    void signalPutsThePortBack_data();
    void signalPutsThePortBack();
    void signalEndsASearchWithinOneProbeWait();
    void signalEndsAReplyWaitAtOnce();
    void closedStandardDescriptorsAreNotTheBoards();
    void failedOutputEndsTheRunAtOnce();
    void watchSaysWhatItCannotWatch_data();
    void watchSaysWhatItCannotWatch();
};

void TestEnding::signalPutsThePortBack_data()
{
    QTest::addColumn<QString>("program"); // detect, watch, watch --count, monitor, window
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    const struct {
        const char *name;
        int number;
    } signals_[] = {{"SIGINT", SIGINT},
                    {"SIGTERM", SIGTERM},
                    {"SIGHUP", SIGHUP},
                    {"SIGQUIT", SIGQUIT},
                    {"SIGPIPE", SIGPIPE}};
    for (const auto &s : signals_) {
        const int bySignal = s.number == SIGPIPE ? int(kExitOutputError) : 128 + s.number;
        // detect --repeat and watch: SIGPIPE comes from the reader going away (`| head -1`).
        QTest::addRow("detect --repeat, %s", s.name) << "detect" << s.number << bySignal;
        // A plain watch is meant to be ended by SIGINT or SIGTERM.
        const bool normalEnd = s.number == SIGINT || s.number == SIGTERM;
        QTest::addRow("watch, %s", s.name) << "watch" << s.number << (normalEnd ? 0 : bySignal);
        QTest::addRow("watch --count 2, %s", s.name) << "watch --count" << s.number << bySignal;
        // So is a monitor, run as a service is.
        QTest::addRow("monitor, %s", s.name) << "monitor" << s.number << (normalEnd ? 0 : bySignal);
        if (s.number != SIGPIPE)
            QTest::addRow("window, %s", s.name) << "window" << s.number << bySignal;
    }
}

void TestEnding::signalPutsThePortBack()
{
    QFETCH(QString, program);
    QFETCH(int, signal);
    QFETCH(int, status);
    // A failed channel: a detection's own status (1) never passes for the signal's.
    SimBoard board(SimFaults{{1}});
    QVERIFY(board.start());
    const QString path = QString::fromStdString(board.path());
    chmod(board.path().c_str(), 0666); // the ordinary user's search afterwards
    DeviceView device(board.path());
    QVERIFY(device.isOpen());
    QVERIFY(device.setOwnSettings());

    QProcess p;
    QByteArray out;
    // detect's or watch's output, for SIGPIPE: a pipe this test reads and then closes. A watch
    // writes nothing more until the next board, which never comes: it must see the reader go.
    int reader = -1;
    if (signal == SIGPIPE && (program == "detect" || program == "watch")) {
        int ends[2];
        QCOMPARE(pipe2(ends, O_CLOEXEC), 0);
        reader = ends[0];
        const int writer = ends[1];
        p.setChildProcessModifier([writer] {
            if (dup2(writer, STDOUT_FILENO) < 0)
                _exit(97);
        });
        Start(p, QStringLiteral(GLIMTRACE_CLI_PATH),
              LoadAllowance(program == "detect"
                                ? QStringList{"detect", "--repeat", "1000", "--interval", "50"}
                                : QStringList{"watch"}),
              path);
        close(writer);
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
        // As `| head -1` does: the first line is read, then the reader goes away.
        char c = 0;
        while (c != '\n' && read(reader, &c, 1) == 1)
            out += c;
        QVERIFY2(out.startsWith("COM1 ") || out.startsWith("board 1 on COM1 "), out.constData());
        QTRY_VERIFY_WITH_TIMEOUT(board.statusReplies() >= 1, kProcessTimeoutMs);
        QCOMPARE(device.exclusive(), 1);
        close(reader);
    } else if (program == "window") {
        // The window finds the board at start within the board's own probe wait; on a loaded
        // machine that may fail, and then it is ended (in order) and started again.
        // The window holds the board once the probe was answered and the port stayed taken
        // past the probe's wait; a probe answered too late leaves it closed again at once.
        auto holds = [&] {
            if (device.exclusive() != 1 || board.receivedLog().find('?') == std::string::npos)
                return false;
            QDeadlineTimer settled(300);
            while (!settled.hasExpired() && device.exclusive() == 1)
                p.waitForFinished(20);
            return device.exclusive() == 1;
        };
        bool held = false;
        for (int attempt = 0; attempt < 5 && !held; ++attempt) {
            if (p.state() != QProcess::NotRunning) {
                p.terminate();
                QVERIFY(p.waitForFinished(kProcessTimeoutMs));
                QCOMPARE(device.exclusive(), 0);
            }
            Start(p, QStringLiteral(GLIMTRACE_PROGRAM), {}, path);
            QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
            QDeadlineTimer deadline(5000);
            while (!(held = holds()) && !deadline.hasExpired() && p.state() == QProcess::Running)
                p.waitForFinished(20);
        }
        QVERIFY(held);
    } else {
        QStringList args = program == "detect"
                               ? QStringList{"detect", "--repeat", "1000", "--interval", "50"}
                           : program == "monitor" ? QStringList{"monitor", "--interval", "50"}
                                                  : QStringList{"watch"};
        if (program == "watch --count")
            args << "--count"
                 << "2";
        Start(p, QStringLiteral(GLIMTRACE_CLI_PATH), LoadAllowance(args), path);
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
        // A result is out: the program holds the board between exchanges (detect, monitor) or
        // while it waits for the board to be pulled out (watch).
        QVERIFY2(WaitForOutput(p, out, program == "monitor" ? "failed: channel 1" : "flags: "),
                 out.constData());
        QCOMPARE(device.exclusive(), 1);
    }

    if (reader < 0)
        QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);

    QCOMPARE(device.exclusive(), 0);
    QVERIFY(device.settingsAsSet());
    QByteArray err;
    QCOMPARE(RunCli({"find"}, path, &err), 0);
}

void TestEnding::signalEndsASearchWithinOneProbeWait()
{
    // Four silent ports and a long probe wait: Ctrl-C during the first port's wait ends the
    // search there, with no further port probed and no second chance.
    constexpr int kLongProbeWaitMs = 3000;
    std::vector<std::unique_ptr<SimBoard>> ports;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        ports.push_back(std::make_unique<SimBoard>(SimFaults{}, SimPersonality::Silent));
        QVERIFY(ports.back()->start());
        chmod(ports.back()->path().c_str(), 0666);
        paths << QString::fromStdString(ports.back()->path());
    }
    QProcess p;
    Start(p, QStringLiteral(GLIMTRACE_CLI_PATH),
          {"find", "--probe-wait", QString::number(kLongProbeWaitMs)}, paths.join(':'), true);
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(ports[0]->receivedLog(), std::string("?"), kProcessTimeoutMs);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
    QVERIFY(p.waitForFinished(kProcessTimeoutMs));
    const qint64 took = sinceSignal.elapsed();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + SIGINT);
    // No search result to tell: the signal ended it.
    QCOMPARE(p.readAllStandardError(), QByteArray());
    QCOMPARE(ports[0]->receivedLog(), std::string("?"));
    for (std::size_t i = 1; i < ports.size(); ++i)
        QCOMPARE(ports[i]->receivedLog(), std::string());
    // Within the wait under way, not after it.
    QVERIFY2(took < kLongProbeWaitMs, qPrintable(QString::number(took)));
    qInfo("ended %lld ms after SIGINT", static_cast<long long>(took));
}

void TestEnding::signalEndsAReplyWaitAtOnce()
{
    // A long wait for a reply that takes longer still: SIGTERM ends it there, and the port is
    // put back.
    constexpr int kLongWaitMs = 20000;
    SimFaults slow;
    slow.replyDelay = std::chrono::milliseconds(2 * kLongWaitMs);
    SimBoard board(slow);
    QVERIFY(board.start());
    chmod(board.path().c_str(), 0666);
    DeviceView device(board.path());
    QVERIFY(device.isOpen());
    QVERIFY(device.setOwnSettings());
    QProcess p;
    Start(p, QStringLiteral(GLIMTRACE_CLI_PATH),
          LoadAllowance({"detect", "--wait", QString::number(kLongWaitMs)}),
          QString::fromStdString(board.path()), true);
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(board.statusRequests(), 1, kProcessTimeoutMs);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY(p.waitForFinished(kProcessTimeoutMs + kLongWaitMs));
    const qint64 took = sinceSignal.elapsed();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + SIGTERM);
    // The run cut short is not reported as the board's failure.
    QCOMPARE(p.readAllStandardError(), QByteArray());
    QVERIFY2(took < kLongWaitMs, qPrintable(QString::number(took)));
    qInfo("ended %lld ms after SIGTERM", static_cast<long long>(took));
    QCOMPARE(device.exclusive(), 0);
    QVERIFY(device.settingsAsSet());
}

void TestEnding::closedStandardDescriptorsAreNotTheBoards()
{
    // Started with 0, 1 and 2 closed (as by a careless service manager): the port opened must
    // not become one of them, or it would be taken for the program's own terminal.
    SimBoard board;
    QVERIFY(board.start());
    chmod(board.path().c_str(), 0666);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMTRACE_PORTS"), QString::fromStdString(board.path()));
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(99);
        for (int fd = 0; fd <= 2; ++fd)
            close(fd);
    });
    p.start(QStringLiteral(GLIMTRACE_CLI_PATH), LoadAllowance({"detect"}));
    QVERIFY(p.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // The board was found (not refused as the program's own terminal); the result had nowhere
    // to go, which is a failed write.
    QCOMPARE(p.exitCode(), int(kExitOutputError));
    QCOMPARE(board.receivedLog(), std::string("?"));
}

void TestEnding::failedOutputEndsTheRunAtOnce()
{
    // Results that cannot be written end the run at the first failed write: no further
    // exchange with the board, and the port put back.
    SimBoard board;
    QVERIFY(board.start());
    const QString path = QString::fromStdString(board.path());
    chmod(board.path().c_str(), 0666);
    DeviceView device(board.path());
    QVERIFY(device.isOpen());
    QVERIFY(device.setOwnSettings());
    for (const QStringList &format : {QStringList{}, QStringList{"--json"}}) {
        const int asked = board.statusReplies();
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        Start(p, QStringLiteral(GLIMTRACE_CLI_PATH),
              LoadAllowance(QStringList{"detect", "--repeat", "20", "--interval", "100"} + format),
              path);
        QVERIFY(p.waitForFinished(kProcessTimeoutMs));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), int(kExitOutputError));
        QCOMPARE(p.readAllStandardError(), QByteArray("glimtrace-cli: cannot write the output\n"));
        // Text output fails on the port's line before the first exchange; JSON on the first
        // run's line.
        QVERIFY2(board.statusReplies() - asked <= 1,
                 qPrintable(QString::number(board.statusReplies())));
        QCOMPARE(device.exclusive(), 0);
        QVERIFY(device.settingsAsSet());
    }
    QCOMPARE(RunCli({"find"}, path), 0);
}

void TestEnding::watchSaysWhatItCannotWatch_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("ports"); // %1: a folder the user may not read
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("err");
    const QString none = QStringLiteral(
        "glimtrace-cli: nothing to watch: GLIMTRACE_PORTS is set and names no device");
    const QString locked =
        QStringLiteral("glimtrace-cli: cannot watch for %1/ttyB: its folder %1 may not be read");
    const QStringList watch{"watch"};
    QTest::newRow("GLIMTRACE_PORTS empty") << watch << "" << 6 << QStringList{none};
    QTest::newRow("only empty entries") << watch << "::" << 6 << QStringList{none};
    QTest::newRow("in a folder it may not read")
        << watch << "%1/ttyB" << 6
        << QStringList{locked,
                       "glimtrace-cli: nothing to watch: no device could ever be seen appearing"};
    // One it can watch: it says what it cannot, and watches the rest until told to stop.
    QTest::newRow("one of two") << watch << "%1/ttyB:%2/ttyC" << 0 << QStringList{locked};
    // A search with a --timeout where nothing could ever appear does not wait for it either.
    const QStringList find{"find", "--timeout", "600"};
    QTest::newRow("find, GLIMTRACE_PORTS empty") << find << "" << 6 << QStringList{none};
    QTest::newRow("find, only empty entries") << find << "::" << 6 << QStringList{none};
}

void TestEnding::watchSaysWhatItCannotWatch()
{
    QFETCH(QStringList, args);
    QFETCH(QString, ports);
    QFETCH(int, status);
    QFETCH(QStringList, err);
    QTemporaryDir dir;
    QVERIFY(chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
    const QString locked = dir.filePath("locked");
    QVERIFY(QDir().mkdir(locked));
    QVERIFY(chmod(locked.toLocal8Bit().constData(), 0300) == 0); // may be entered, not read
    const QString open = dir.path();
    ports.replace("%1", locked).replace("%2", open);
    for (QString &line : err)
        line.replace("%1", locked);

    QProcess p;
    Start(p, QStringLiteral(GLIMTRACE_CLI_PATH), args, ports, true);
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    // Said at once, before any wait.
    QByteArray said;
    QDeadlineTimer deadline(kProcessTimeoutMs);
    while (said.count('\n') < err.size() && !deadline.hasExpired()) {
        p.waitForReadyRead(100);
        said += p.readAllStandardError();
    }
    if (status == 0) {
        QVERIFY(p.state() == QProcess::Running); // still watching the other
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
    }
    QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(kProcessTimeoutMs));
    said += p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    QCOMPARE(QString::fromLocal8Bit(said).split('\n', Qt::SkipEmptyParts), err);
}

QTEST_GUILESS_MAIN(TestEnding)
#include "test_ending.moc"
