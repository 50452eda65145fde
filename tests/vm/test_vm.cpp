// glimtrace-cli in a QEMU guest on Debian's own kernel, against the kernel's real serial drivers:
// ftdi_sio behind QEMU's emulated FTDI adapter, and 8250 UARTs on ISA and PCI. The simulated
// boards serve the guest's serial devices over Unix sockets, so each sees what the guest sent.
//
// The guest's serial devices:
//   ttyS0       the console (the tests' control channel)
//   ttyS1       ISA UART, a silent device
//   ttyS2       ISA UART, a device that answers the probe wrongly
//   ttyS3       no UART behind it (sysfs type 0), as ttyS5 to ttyS7
//   ttyS4       PCI UART, a board that is silent unless a case makes it answer
//   ttyUSB*     FTDI adapters plugged in and out through the monitor: the board and a silent one
//   ttyACM*     USB CDC ACM boards through cdc_acm: configfs gadgets on dummy_hcd inside the guest
//               (board 0 with serial number GT-0001, board 1 with GT-0002), whose firmware is the
//               simulator serving the gadget side (/dev/ttyGS*) in the guest; plugged in and out
//               by binding and unbinding the gadget's UDC
#include "devicewatch.h"
#include "guest.h"
#include "loadtimes.h"
#include "simboard.h"
#include "waitfor.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace
{

constexpr int kBootTimeoutMs = 180000;

const QString kAllGood(48, '1');

QString Flags(const QList<int> &failed)
{
    QString flags = kAllGood;
    for (int c : failed)
        flags[c] = '0';
    return flags;
}

// A glimtrace-cli command line for the guest's shell, after `env` (variable settings), with the
// loaded machine's allowance: a guest under TCG on a busy host may take the board's answer in
// later than the 10 ms the probe waits. The probe's own timing is probeTiming's business.
QString Cli(const QString &env, const std::vector<std::string> &args)
{
    QString line = env + "glimtrace-cli";
    for (const std::string &a : WithLoadAllowance(args))
        line += " " + QString::fromStdString(a);
    return line;
}

// What a board has received since `mark` was taken.
struct Seen {
    const SimBoard *board;
    std::size_t mark;
    explicit Seen(const SimBoard &b) : board(&b), mark(b.receivedLog().size()) {}
    QString bytes() const { return QString::fromStdString(board->receivedLog().substr(mark)); }
};

} // namespace

class TestVm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void commands_data();
    void commands();
    void lineSettingsRestored_data();
    void lineSettingsRestored();
    void unplugMidExchange_data();
    void unplugMidExchange();
    void watchAcrossPlugUnplugPlug();

    // USB CDC ACM boards (the board's own driver), each known by its serial number.
    void cdcAcm_data();
    void cdcAcm();
    void cdcAcmUnplugMidExchange_data();
    void cdcAcmUnplugMidExchange();
    void cdcAcmBackUnderANewName();
    void cdcAcmMonitor();
    void cdcAcmWithoutSerialNumber();

    // Needs the search that gives a silent port a second, later probe.
    void probeTiming_data();
    void probeTiming();

private:
    // The USB adapters plugged in, in this order: the silent one (ttyUSB0 when both are) and
    // the board. Waits until the guest's devices match.
    void setUsb(bool silent, bool board);
    bool plug(const QString &id, const QString &chardev);
    bool unplug(const QString &id);
    int usbTtyCount();
    QString usbTtys();
    // The CDC ACM boards plugged in: board 0, then board 1, so that board 0 is ttyACM0 when both
    // are. Waits until the guest's devices match.
    void setGadgets(bool first, bool second);
    bool plugGadget(int n, bool in);
    QString acmTtys();
    // Starts board n's firmware with the simulator's `options` (unplugging its gadget if the
    // options change); what it receives from then on is received(n).
    bool startFirmware(int n, const QString &options = {});
    QString received(int n);
    // Waits until what board n received matches `pattern` (anchored); false with what it got.
    bool receivedMatches(int n, const QString &pattern, QString &got);
    // The guest's clock in ms, for timing what happens in the guest itself.
    static QString UptimeMs(const QString &variable);

    QTemporaryDir m_dir{QDir::tempPath() + "/glimtrace-vm-XXXXXX"};
    SimBoard m_board;                                 // the USB board
    SimBoard m_usbSilent{{}, SimPersonality::Silent}; // a USB adapter with nothing behind it
    SimBoard m_uartSilent{{}, SimPersonality::Silent};
    SimBoard m_uartWrong{{}, SimPersonality::WrongAnswer};
    SimBoard m_pciBoard; // silent until a case makes it answer
    std::unique_ptr<Guest> m_guest;
    bool m_silentPlugged = false;
    bool m_boardPlugged = false;
    bool m_gadgetPlugged[2] = {false, false};
    QString m_firmware[2] = {"-", "-"}; // the options each board's firmware runs with
};

void TestVm::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString dir = m_dir.path();
    SimFaults quiet;
    quiet.probeAnswer.clear();
    m_pciBoard.setFaults(quiet);
    QVERIFY(m_board.startSocket((dir + "/board.sock").toStdString()));
    QVERIFY(m_usbSilent.startSocket((dir + "/usb-silent.sock").toStdString()));
    QVERIFY(m_uartSilent.startSocket((dir + "/uart-silent.sock").toStdString()));
    QVERIFY(m_uartWrong.startSocket((dir + "/uart-wrong.sock").toStdString()));
    QVERIFY(m_pciBoard.startSocket((dir + "/pci-board.sock").toStdString()));

    GuestConfig config;
    config.imageDir = GLIMTRACE_VM_IMAGE;
    config.workDir = dir;
    config.isaSockets = {dir + "/uart-silent.sock", dir + "/uart-wrong.sock"};
    config.pciSockets = {dir + "/pci-board.sock"};
    config.usbChardevs = {"usbsilent", "usbboard"};
    config.usbSockets = {dir + "/usb-silent.sock", dir + "/board.sock"};
    m_guest = std::make_unique<Guest>(config);
    QString why;
    QVERIFY2(m_guest->boot(kBootTimeoutMs, why), qPrintable(why));
    qInfo("guest booted to its shell in %lld ms", static_cast<long long>(m_guest->bootMs()));

    // The guest's 8250 ports as the cases expect them: the console, three UARTs, four phantoms.
    const GuestResult types = m_guest->run(
        "for t in 0 1 2 3 4 5 6 7; do printf '%s ' $(cat /sys/class/tty/ttyS$t/type); done");
    QVERIFY(types.finished);
    QCOMPARE(types.out.trimmed(), QStringLiteral("4 4 4 0 4 0 0 0"));
    const GuestResult gadgets = m_guest->run("gadget add 0 GT-0001 && gadget add 1 GT-0002");
    QVERIFY2(gadgets.finished && gadgets.status == 0, qPrintable(gadgets.err));
    for (int n = 0; n < 2; ++n)
        QVERIFY(startFirmware(n));
    setUsb(false, true);
}

void TestVm::cleanupTestCase()
{
    m_guest.reset();
    for (SimBoard *b : {&m_board, &m_usbSilent, &m_uartSilent, &m_uartWrong, &m_pciBoard})
        b->stop();
}

int TestVm::usbTtyCount()
{
    return usbTtys().split(' ', Qt::SkipEmptyParts).size();
}

QString TestVm::usbTtys()
{
    const GuestResult r = m_guest->run("cd /sys/class/tty && echo ttyUSB*");
    return r.out.trimmed() == "ttyUSB*" ? QString() : r.out.trimmed();
}

bool TestVm::plug(const QString &id, const QString &chardev)
{
    const int before = usbTtyCount();
    const QString answer =
        m_guest->monitor("device_add usb-serial,id=" + id + ",chardev=" + chardev + ",bus=xhci.0");
    if (!answer.isEmpty()) {
        qWarning("device_add %s: %s", qPrintable(id), qPrintable(answer));
        return false;
    }
    // The device node is there once ftdi_sio has taken the adapter.
    const GuestResult r = m_guest->run(
        QStringLiteral("i=0; until [ $(ls /dev | grep -c ttyUSB) -gt %1 ] || [ $i -ge 1500 ]; do "
                       "usleep 20000; i=$((i+1)); done; [ $i -lt 1500 ]")
            .arg(before));
    return r.finished && r.status == 0;
}

bool TestVm::unplug(const QString &id)
{
    const int before = usbTtyCount();
    const QString answer = m_guest->monitor("device_del " + id);
    if (!answer.isEmpty()) {
        qWarning("device_del %s: %s", qPrintable(id), qPrintable(answer));
        return false;
    }
    const GuestResult r = m_guest->run(
        QStringLiteral("i=0; until [ $(ls /sys/class/tty | grep -c ttyUSB) -lt %1 ] || [ $i -ge "
                       "1500 ]; do usleep 20000; i=$((i+1)); done; [ $i -lt 1500 ]")
            .arg(before));
    return r.finished && r.status == 0;
}

QString TestVm::acmTtys()
{
    const GuestResult r = m_guest->run("cd /sys/class/tty && echo ttyACM*");
    return r.out.trimmed() == "ttyACM*" ? QString() : r.out.trimmed();
}

bool TestVm::plugGadget(int n, bool in)
{
    const int before = acmTtys().split(' ', Qt::SkipEmptyParts).size();
    // cdc_acm has taken the board (or let it go) once its tty comes (or goes).
    const GuestResult r = m_guest->run(
        QStringLiteral("gadget %1 %2 && i=0; until [ $(ls /sys/class/tty | grep -c ttyACM) %3 %4 ] "
                       "|| [ $i -ge 1500 ]; do usleep 20000; i=$((i+1)); done; [ $i -lt 1500 ]")
            .arg(in ? "plug" : "unplug")
            .arg(n)
            .arg(in ? "-gt" : "-lt")
            .arg(before));
    if (r.finished && r.status == 0)
        m_gadgetPlugged[n] = in;
    return r.finished && r.status == 0;
}

void TestVm::setGadgets(bool first, bool second)
{
    if (m_gadgetPlugged[0] != first || m_gadgetPlugged[1] != second) {
        for (int n : {1, 0})
            if (m_gadgetPlugged[n])
                QVERIFY(plugGadget(n, false));
        if (first)
            QVERIFY(plugGadget(0, true));
        if (second)
            QVERIFY(plugGadget(1, true));
    }
    QCOMPARE(acmTtys(), first && second ? "ttyACM0 ttyACM1" : first || second ? "ttyACM0" : "");
}

bool TestVm::startFirmware(int n, const QString &options)
{
    if (m_firmware[n] == options)
        return m_guest->run(QStringLiteral(": >/tmp/rx%1").arg(n)).status == 0;
    // u_serial's close waits up to 15 s for bytes the host has not taken unless the gadget is
    // unplugged; and the one before is gone before this one opens the gadget's tty: two would
    // share its bytes.
    if (m_gadgetPlugged[n] && !plugGadget(n, false))
        return false;
    m_firmware[n].clear();
    const GuestResult r = m_guest->run(
        QStringLiteral(
            "if [ -f /tmp/fw%1.pid ]; then kill $(cat /tmp/fw%1.pid); wait $(cat /tmp/fw%1.pid); "
            "fi; : >/tmp/rx%1; glimtrace-board-sim --device $(gadget tty %1) --received /tmp/rx%1 "
            "%2 >/tmp/fw%1.out 2>&1 & echo $! >/tmp/fw%1.pid; i=0; until [ -s /tmp/fw%1.out ] || "
            "[ $i -ge 500 ]; do usleep 10000; i=$((i+1)); done; cat /tmp/fw%1.out")
            .arg(n)
            .arg(options));
    if (!r.finished || r.out.trimmed() != "/dev/ttyGS" + QString::number(n)) {
        qWarning("board %d's firmware did not start: %s", n, qPrintable(r.out + r.err));
        return false;
    }
    m_firmware[n] = options;
    return true;
}

QString TestVm::received(int n)
{
    return m_guest->run(QStringLiteral("cat /tmp/rx%1").arg(n)).out;
}

bool TestVm::receivedMatches(int n, const QString &pattern, QString &got)
{
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    // Bytes a command wrote just before it ended may still be on their way over USB.
    return WaitFor([&] { return re.match(got = received(n)).hasMatch(); },
                   std::chrono::milliseconds(3000));
}

QString TestVm::UptimeMs(const QString &variable)
{
    return variable + "=$(awk '{ printf \"%d\", $1 * 1000 }' /proc/uptime)";
}

void TestVm::setUsb(bool silent, bool board)
{
    setGadgets(false, false);
    // Unplugged first and plugged in order, so that the names are always the same.
    if (m_boardPlugged && (!board || silent != m_silentPlugged)) {
        QVERIFY(unplug("board"));
        m_boardPlugged = false;
    }
    if (m_silentPlugged && !silent) {
        QVERIFY(unplug("silent"));
        m_silentPlugged = false;
    }
    if (silent && !m_silentPlugged) {
        QVERIFY(plug("silent", "usbsilent"));
        m_silentPlugged = true;
    }
    if (board && !m_boardPlugged) {
        QVERIFY(plug("board", "usbboard"));
        m_boardPlugged = true;
    }
    QString expected;
    if (silent && board)
        expected = "ttyUSB0 ttyUSB1";
    else if (silent || board)
        expected = "ttyUSB0";
    QCOMPARE(usbTtys(), expected);
}

// Each row: the command in the guest (with the USB board plugged in as ttyUSB0), its status, its
// exact output and what each simulated device received meanwhile (a pattern).
void TestVm::commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<int>>("failed");
    QTest::addColumn<bool>("boardAnswers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QString>("boardSees");
    QTest::addColumn<QString>("uartsSee"); // the silent and the wrong-answer UART, each

    const QString behind = "GLIMTRACE_PORTS=/dev/ttyS1:/dev/ttyS2:/dev/ttyS3:/dev/ttyUSB0 ";
    // The adapter's line: vendor:product and product name as QEMU's FTDI adapter gives them.
    // QEMU's adapter has a serial number made of where it is plugged in.
    const QString usbLine = "COM1 /dev/ttyUSB0 0403:6001 QEMU USB SERIAL (serial 1-0000:00:02.0-1)";
    QTest::newRow("ports: USB first, no console, no phantoms")
        << "glimtrace-cli ports" << QList<int>{} << true << 0
        << QStringList{usbLine, "COM2 /dev/ttyS1", "COM3 /dev/ttyS2", "COM4 /dev/ttyS4"} << ""
        << "";
    QTest::newRow("find: the USB board first") << Cli("", {"find"}) << QList<int>{} << true << 0
                                               << QStringList{"COM1 /dev/ttyUSB0"} << "\\?"
                                               << "";
    QTest::newRow("find: behind a silent UART, a wrong-answer UART and a phantom")
        << Cli(behind, {"find"}) << QList<int>{} << true << 0 << QStringList{"COM4 /dev/ttyUSB0"}
        << "\\?"
        << "\\?";
    QTest::newRow("find: no board, every port probed")
        << Cli("", {"find"}) << QList<int>{} << false << 3 << QStringList{} << "\\?{1,2}"
        << "\\?{1,2}";
    QTest::newRow("detect: all good")
        << Cli("", {"detect"}) << QList<int>{} << true << 0
        << QStringList{"COM1 /dev/ttyUSB0", "flags: " + kAllGood} << "\\?T"
        << "";
    QTest::newRow("detect: channels 0, 17 and 47 failed")
        << Cli("", {"detect"}) << QList<int>{0, 17, 47} << true << 1
        << QStringList{"COM1 /dev/ttyUSB0", "flags: " + Flags({0, 17, 47})} << "\\?T"
        << "";
    QTest::newRow("detect --port behind the UARTs")
        << Cli(behind, {"detect", "--port", "4"}) << QList<int>{5} << true << 1
        << QStringList{"COM4 /dev/ttyUSB0", "flags: " + Flags({5})} << "\\?T"
        << "";
    const char *keys[][2] = {{"left", "a"}, {"right", "d"}, {"ok", "s"}, {"esc", "q"}};
    for (const auto &k : keys)
        QTest::newRow(qPrintable(QStringLiteral("key %1").arg(k[0])))
            << Cli("", {"key", k[0]}) << QList<int>{} << true << 0
            << QStringList{QStringLiteral("key %1 sent to COM1 /dev/ttyUSB0").arg(k[0])}
            << QStringLiteral("\\?%1").arg(k[1]) << "";
}

void TestVm::commands()
{
    QFETCH(QString, command);
    QFETCH(QList<int>, failed);
    QFETCH(bool, boardAnswers);
    QFETCH(int, status);
    QFETCH(QStringList, output);
    QFETCH(QString, boardSees);
    QFETCH(QString, uartsSee);

    setUsb(false, true);
    for (int c = 0; c < 48; ++c)
        m_board.setChannelFailed(c, failed.contains(c));
    SimFaults faults;
    if (!boardAnswers)
        faults.probeAnswer.clear();
    m_board.setFaults(faults);
    const Seen board(m_board), silent(m_uartSilent), wrong(m_uartWrong);

    const GuestResult r = m_guest->run(command);
    m_board.setFaults({});
    QVERIFY2(r.finished, qPrintable(m_guest->consoleLog().right(2000)));
    QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1, expected %2; stderr: %3")
                                                .arg(r.status)
                                                .arg(status)
                                                .arg(r.err)));
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    if (command.contains("detect")) {
        // The first line and the flags; the table between is the pty tests' business.
        QVERIFY(lines.size() > 2);
        lines = QStringList{lines.first(), lines.last()};
    }
    QCOMPARE(lines, output);
    const auto matches = [](const QString &pattern, const QString &bytes) {
        return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
            .match(bytes)
            .hasMatch();
    };
    QVERIFY2(matches(boardSees, board.bytes()), qPrintable("the board saw: " + board.bytes()));
    QVERIFY2(matches(uartsSee, silent.bytes()),
             qPrintable("the silent UART saw: " + silent.bytes()));
    QVERIFY2(matches(uartsSee, wrong.bytes()), qPrintable("the wrong UART saw: " + wrong.bytes()));
}

// The line settings a port had before the program opened it are the ones it has after.
void TestVm::lineSettingsRestored_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::newRow("USB adapter, after a detection") << "/dev/ttyUSB0" << Cli("", {"detect"}) << 0;
    QTest::newRow("USB adapter, after a key") << "/dev/ttyUSB0" << Cli("", {"key", "ok"}) << 0;
    QTest::newRow("ISA UART, silent, after a search")
        << "/dev/ttyS1" << Cli("GLIMTRACE_PORTS=/dev/ttyS1 ", {"find"}) << 3;
    QTest::newRow("ISA UART, wrong answer, after a search")
        << "/dev/ttyS2" << Cli("GLIMTRACE_PORTS=/dev/ttyS2 ", {"find"}) << 3;
    QTest::newRow("PCI UART, silent, after --port")
        << "/dev/ttyS4" << Cli("", {"detect", "--port", "4"}) << 3;
    QTest::newRow("CDC ACM board, after a detection") << "/dev/ttyACM0" << Cli("", {"detect"}) << 0;
    QTest::newRow("CDC ACM board, after a key") << "/dev/ttyACM0" << Cli("", {"key", "ok"}) << 0;
}

void TestVm::lineSettingsRestored()
{
    QFETCH(QString, device);
    QFETCH(QString, command);
    QFETCH(int, status);
    const bool acm = device.contains("ttyACM");
    setUsb(false, !acm);
    if (acm) {
        QVERIFY(startFirmware(0));
        setGadgets(true, false);
    }
    // Settings far from the program's own: 9600 baud, 7 data bits, even parity, hardware flow
    // control, canonical input with echo.
    const GuestResult r =
        m_guest->run(QStringLiteral("stty -F %1 9600 cs7 parenb -parodd crtscts icanon echo && "
                                    "before=$(stty -F %1 -g) && { %2 >/dev/null 2>&1; s=$?; } && "
                                    "after=$(stty -F %1 -g) && echo \"$s\" && echo \"$before\" && "
                                    "echo \"$after\"")
                         .arg(device, command));
    QVERIFY(r.finished);
    QCOMPARE(r.status, 0);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].toInt(), status);
    QCOMPARE(lines[2], lines[1]);
}

void TestVm::unplugMidExchange_data()
{
    QTest::addColumn<int>("replyBytes");
    QTest::newRow("before the reply") << 0;
    QTest::newRow("halfway through the reply") << 29;
}

// The adapter pulled while a detection waits for its reply: the program says the board went away
// (status 4) at once, not after its wait.
void TestVm::unplugMidExchange()
{
    QFETCH(int, replyBytes);
    setUsb(false, true);
    SimFaults faults;
    faults.truncateTo = replyBytes;
    m_board.setFaults(faults);
    const Seen board(m_board);
    constexpr int kWaitMs = 20000;
    m_guest->start(Cli("", {"detect", "--wait", std::to_string(kWaitMs)}));
    QVERIFY2(WaitFor([&] { return board.bytes().contains('T'); }), qPrintable(board.bytes()));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_guest->monitor("device_del board"), QString());
    m_boardPlugged = false;
    const GuestResult r = m_guest->finish(kWaitMs * 2);
    const qint64 endedMs = clock.elapsed();
    m_board.setFaults({});
    QVERIFY(r.finished);
    QVERIFY2(r.status == 4, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.contains("went away"), qPrintable(r.err));
    qInfo("status 4 came %lld ms after device_del", static_cast<long long>(endedMs));
    // Well before the wait would have ended (and generous for a loaded machine).
    QVERIFY2(endedMs < kWaitMs / 2, qPrintable(QString::number(endedMs)));
    // The adapter's device node is gone too.
    QVERIFY(WaitFor([&] { return usbTtyCount() == 0; }));
}

// watch: a silent adapter plugged in first is probed (at most twice) and then left alone; the
// board is found when plugged in, let go when pulled out and found again, under the same name.
void TestVm::watchAcrossPlugUnplugPlug()
{
    setUsb(false, false);
    for (int c = 0; c < 48; ++c)
        m_board.setChannelFailed(c, false);
    const Seen usbSilent(m_usbSilent), board(m_board), pci(m_pciBoard);
    const GuestResult started =
        m_guest->run(Cli("", {"watch", "--count", "2"}) +
                     " >/tmp/watch.out 2>/tmp/watch.err & echo $! >/tmp/watch.pid");
    QVERIFY(started.finished);
    // Its first search went over the UARTs (the PCI one last): it is watching now.
    QVERIFY(WaitFor([&] { return !pci.bytes().isEmpty(); }));

    QVERIFY(plug("silent", "usbsilent"));
    m_silentPlugged = true;
    QVERIFY(WaitFor([&] { return usbSilent.bytes().contains('?'); }));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(plug("board", "usbboard"));
    m_boardPlugged = true;
    QVERIFY2(WaitFor([&] { return board.bytes().contains('T'); }), qPrintable(board.bytes()));
    qInfo("board asked for its status %lld ms after device_add",
          static_cast<long long>(clock.elapsed()));
    // Its detection reported, not only asked for: an unplug now would cut that exchange short.
    const GuestResult reported =
        m_guest->run("i=0; until grep -q '^flags:' /tmp/watch.out || [ $i -ge 1500 ]; do "
                     "usleep 20000; i=$((i+1)); done; [ $i -lt 1500 ]");
    QVERIFY(reported.finished);
    QCOMPARE(reported.status, 0);

    clock.restart();
    QVERIFY(unplug("board"));
    m_boardPlugged = false;
    // Let go: nothing holds the board's device any more.
    const GuestResult released = m_guest->run(
        "pid=$(cat /tmp/watch.pid); i=0; while ls -l /proc/$pid/fd | grep -q ttyUSB1 && "
        "[ $i -lt 1500 ]; do usleep 20000; i=$((i+1)); done; [ $i -lt 1500 ]");
    QVERIFY(released.finished);
    QCOMPARE(released.status, 0);
    qInfo("board's device let go within %lld ms of device_del",
          static_cast<long long>(clock.elapsed()));

    QVERIFY(plug("board", "usbboard"));
    m_boardPlugged = true;
    QVERIFY2(WaitFor([&] { return board.bytes().count('T') == 2; }), qPrintable(board.bytes()));

    const GuestResult ended =
        m_guest->run("wait $(cat /tmp/watch.pid); echo $?; cat /tmp/watch.out /tmp/watch.err");
    QVERIFY(ended.finished);
    const QStringList lines = ended.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.first() == "0", qPrintable(ended.out));
    const QStringList headings = lines.filter(QRegularExpression("^board \\d"));
    QCOMPARE(headings.size(), 2);
    QVERIFY2(headings[0].startsWith("board 1 on COM2 /dev/ttyUSB1 at "), qPrintable(headings[0]));
    QVERIFY2(headings[1].startsWith("board 2 on COM2 /dev/ttyUSB1 at "), qPrintable(headings[1]));
    // The silent adapter: probed when it came, at most twice, never again.
    QVERIFY2(QRegularExpression("^\\?{1,2}$").match(usbSilent.bytes()).hasMatch(),
             qPrintable(usbSilent.bytes()));
}

// The board's own driver: the USB CDC ACM boards through cdc_acm. Each row: which boards are
// plugged in with what firmware options, the command, its status and exact output (a detection's
// first line and its flags), and the exact bytes each board received (a pattern).
void TestVm::cdcAcm_data()
{
    QTest::addColumn<QString>("firmware0"); // simulator options; "-": not plugged in
    QTest::addColumn<QString>("firmware1");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QString>("sees0");
    QTest::addColumn<QString>("sees1");

    const QString name = " 1209:0001 Kestrola demonstration board";
    QTest::newRow("ports: serial numbers, USB first")
        << ""
        << ""
        << "glimtrace-cli ports" << 0
        << QStringList{"COM1 /dev/ttyACM0" + name + " (serial GT-0001)",
                       "COM2 /dev/ttyACM1" + name + " (serial GT-0002)", "COM3 /dev/ttyS1",
                       "COM4 /dev/ttyS2", "COM5 /dev/ttyS4"}
        << ""
        << "";
    QTest::newRow("ports --json: serial and board")
        << ""
        << ""
        << "glimtrace-cli ports --json | grep -o '\"serial\":[^,]*,\"board\":[^,}]*'" << 0
        << QStringList{"\"serial\":\"GT-0001\",\"board\":\"GT-0001\"",
                       "\"serial\":\"GT-0002\",\"board\":\"GT-0002\"",
                       "\"serial\":null,\"board\":\"/dev/ttyS1\"",
                       "\"serial\":null,\"board\":\"/dev/ttyS2\"",
                       "\"serial\":null,\"board\":\"/dev/ttyS4\""}
        << ""
        << "";
    QTest::newRow("find") << ""
                          << "-" << Cli("", {"find"}) << 0 << QStringList{"COM1 /dev/ttyACM0"}
                          << "\\?"
                          << "";
    QTest::newRow("detect: channels 0, 17 and 47 failed")
        << "--fail 0,17,47"
        << "-" << Cli("", {"detect"}) << 1
        << QStringList{"COM1 /dev/ttyACM0", "flags: " + Flags({0, 17, 47})} << "\\?T"
        << "";
    QTest::newRow("detect --json names the board")
        << ""
        << "-" << Cli("", {"detect", "--json"}) + " | grep -o '\"board\":[^,]*'" << 0
        << QStringList{"\"board\":\"GT-0001\""} << "\\?T"
        << "";
    QTest::newRow("detect --port 2: the second board")
        << ""
        << "" << Cli("", {"detect", "--port", "2"}) << 0
        << QStringList{"COM2 /dev/ttyACM1", "flags: " + kAllGood} << ""
        << "\\?T";
    const char *keys[][2] = {{"left", "a"}, {"right", "d"}, {"ok", "s"}, {"esc", "q"}};
    for (const auto &k : keys)
        QTest::newRow(qPrintable(QStringLiteral("key %1").arg(k[0])))
            << ""
            << "-" << Cli("", {"key", k[0]}) << 0
            << QStringList{QStringLiteral("key %1 sent to COM1 /dev/ttyACM0").arg(k[0])}
            << QStringLiteral("\\?%1").arg(k[1]) << "";
    QTest::newRow("two boards, the first silent: the second is found")
        << "--silent-probe"
        << "" << Cli("", {"detect"}) << 0 << QStringList{"COM2 /dev/ttyACM1", "flags: " + kAllGood}
        << "\\?{1,2}"
        << "\\?T";
    QTest::newRow("a failed detection's line names the board")
        << "--truncate 30"
        << "-" << Cli("", {"detect", "--json"}) + " | grep -o '\"board\":[^,]*'" << 0
        << QStringList{"\"board\":\"GT-0001\""} << "\\?T"
        << "";
}

void TestVm::cdcAcm()
{
    QFETCH(QString, firmware0);
    QFETCH(QString, firmware1);
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(QStringList, output);
    QFETCH(QString, sees0);
    QFETCH(QString, sees1);

    setUsb(false, false);
    QVERIFY(startFirmware(0, firmware0 == "-" ? QString() : firmware0));
    QVERIFY(startFirmware(1, firmware1 == "-" ? QString() : firmware1));
    setGadgets(firmware0 != "-", firmware1 != "-");
    const GuestResult r = m_guest->run(command);
    QVERIFY2(r.finished, qPrintable(m_guest->consoleLog().right(2000)));
    QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1, expected %2; stderr: %3")
                                                .arg(r.status)
                                                .arg(status)
                                                .arg(r.err)));
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    if (command.contains("detect") && !command.contains("--json")) {
        QVERIFY(lines.size() > 2);
        lines = QStringList{lines.first(), lines.last()};
    }
    QCOMPARE(lines, output);
    QString got;
    QVERIFY2(receivedMatches(0, sees0, got), qPrintable("board 0 received: " + got));
    QVERIFY2(receivedMatches(1, sees1, got), qPrintable("board 1 received: " + got));
}

void TestVm::cdcAcmUnplugMidExchange_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::newRow("before the reply") << "--truncate 0";
    QTest::newRow("halfway through the reply") << "--truncate 29";
}

// The board pulled out (its gadget unbound) while a detection waits for its reply: "went away"
// (status 4) within a second, timed in the guest itself.
void TestVm::cdcAcmUnplugMidExchange()
{
    QFETCH(QString, firmware);
    setUsb(false, false);
    QVERIFY(startFirmware(0, firmware));
    setGadgets(true, false);
    const GuestResult r = m_guest->run(
        "(" + Cli("", {"detect", "--wait", "20000"}) +
        " >/tmp/d.out 2>/tmp/d.err; echo $? >/tmp/d.rc) & d=$!; i=0; until grep -q T /tmp/rx0 || "
        "[ $i -ge 1500 ]; do usleep 5000; i=$((i+1)); done; " +
        UptimeMs("t0") + "; gadget unplug 0; wait $d; " + UptimeMs("t1") +
        "; echo $(cat /tmp/d.rc) $((t1 - t0)); cat /tmp/d.err");
    m_gadgetPlugged[0] = false;
    QVERIFY(r.finished);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 2, qPrintable(r.out));
    const QStringList statusAndMs = lines[0].split(' ');
    QCOMPARE(statusAndMs.value(0), QStringLiteral("4"));
    QVERIFY2(lines[1].contains("went away"), qPrintable(lines[1]));
    const int ms = statusAndMs.value(1).toInt();
    qInfo("cdc_acm: status 4 came %d ms after the gadget's unbind", ms);
    QVERIFY2(ms < 1000, qPrintable(r.out));
}

// watch holds the board's ttyACM0 when it is pulled out, and another program holds it too, so
// that cdc_acm gives the board a new name when it comes back: watch finds it there and keeps its
// record (the fault log marks the gap), and names it by its serial number throughout.
void TestVm::cdcAcmBackUnderANewName()
{
    setUsb(false, false);
    QVERIFY(startFirmware(0, "--fail 7"));
    setGadgets(true, false);
    const GuestResult started = m_guest->run(
        "rm -f /tmp/w.csv; " + Cli("", {"watch", "--count", "2", "--log", "/tmp/w.csv"}) +
        " >/tmp/watch.out 2>/tmp/watch.err & echo $! >/tmp/watch.pid");
    QVERIFY(started.finished);
    QString got;
    QVERIFY2(receivedMatches(0, "\\?+T", got), qPrintable(got));
    const GuestResult reported =
        m_guest->run("i=0; until grep -q '^flags:' /tmp/watch.out || [ $i -ge 1500 ]; do "
                     "usleep 20000; i=$((i+1)); done; [ $i -lt 1500 ]");
    QVERIFY(reported.finished && reported.status == 0);

    // Unplugged while held, timed until watch let go of it.
    const GuestResult released = m_guest->run(
        "sleep 100000 </dev/ttyACM0 & echo $! >/tmp/hold.pid; pid=$(cat /tmp/watch.pid); " +
        UptimeMs("t0") +
        "; gadget unplug 0; i=0; while ls -l /proc/$pid/fd | grep -q ttyACM0 && [ $i -lt 1500 ]; "
        "do usleep 5000; i=$((i+1)); done; " +
        UptimeMs("t1") + "; [ $i -lt 1500 ] && echo $((t1 - t0))");
    m_gadgetPlugged[0] = false;
    QVERIFY(released.finished);
    QVERIFY2(released.status == 0, qPrintable(released.out + released.err));
    qInfo("cdc_acm: watch let go of the board's port %d ms after the gadget's unbind",
          released.out.trimmed().toInt());

    // Back in, under a new name: ttyACM0 is still held.
    const GuestResult back = m_guest->run(
        "gadget plug 0; i=0; until [ -e /sys/class/tty/ttyACM1 ] || [ $i -ge 1500 ]; do "
        "usleep 20000; i=$((i+1)); done; [ $i -lt 1500 ]");
    QVERIFY(back.finished && back.status == 0);
    m_gadgetPlugged[0] = true;
    QVERIFY2(receivedMatches(0, "\\?+T\\?+T", got), qPrintable(got));
    const GuestResult ended = m_guest->run(
        "wait $(cat /tmp/watch.pid); s=$?; kill $(cat /tmp/hold.pid); wait $(cat /tmp/hold.pid); "
        "echo $s; cat /tmp/watch.out /tmp/watch.err; grep -c -e ',board lost' -e ',board found "
        "again' /tmp/w.csv");
    QVERIFY(ended.finished);
    // ttyACM0 is free again: the next case's board 0 is ttyACM0.
    QVERIFY(plugGadget(0, false));
    const QStringList lines = ended.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.value(0) == "1", qPrintable(ended.out));
    const QStringList headings = lines.filter(QRegularExpression("^board \\d"));
    QCOMPARE(headings.size(), 2);
    const QRegularExpression first("^board 1 on COM1 /dev/ttyACM0 at \\S+ \\(GT-0001\\)$");
    const QRegularExpression second("^board 2 on COM1 /dev/ttyACM1 at \\S+ \\(GT-0001\\)$");
    QVERIFY2(first.match(headings[0]).hasMatch(), qPrintable(headings[0]));
    QVERIFY2(second.match(headings[1]).hasMatch(), qPrintable(headings[1]));
    // One record for the board: both detections, and the gap (lost, found again) in the log.
    QVERIFY2(lines.contains("summary: 2 valid detections; 1 channel failed at least once"),
             qPrintable(ended.out));
    QCOMPARE(lines.last(), QStringLiteral("2"));
}

// monitor across two boards at once, each known by its serial number: board 0 is pulled out while
// monitor and another program hold its ttyACM0, and comes back under a new name (ttyACM2, as
// ttyACM1 is board 1's) with the same identity, lost and found again; board 1's detections go on.
void TestVm::cdcAcmMonitor()
{
    setUsb(false, false);
    QVERIFY(startFirmware(0, "--fail 7"));
    QVERIFY(startFirmware(1));
    setGadgets(true, true);
    const GuestResult started = m_guest->run(Cli("", {"monitor", "--json", "--interval", "200"}) +
                                             " >/tmp/m.out 2>/tmp/m.err & echo $! >/tmp/m.pid");
    QVERIFY(started.finished);
    // Waits in the guest until monitor's output has `count` lines matching both patterns.
    auto waitForLines = [&](const QString &first, const QString &second, int count) {
        const GuestResult r = m_guest->run(
            QStringLiteral("i=0; until [ $(grep -e '%1' /tmp/m.out | grep -c -e '%2') -ge %3 ] || "
                           "[ $i -ge 1500 ]; do usleep 20000; i=$((i+1)); done; [ $i -lt 1500 ]")
                .arg(first, second)
                .arg(count));
        return r.finished && r.status == 0;
    };
    const QString detection = "\"kind\":\"detection\"";
    QVERIFY2(waitForLines(detection, "\"board\":\"GT-0001\"", 2),
             qPrintable(m_guest->run("cat /tmp/m.out /tmp/m.err").out));
    QVERIFY2(waitForLines(detection, "\"board\":\"GT-0002\"", 2),
             qPrintable(m_guest->run("cat /tmp/m.out /tmp/m.err").out));

    // Unplugged while held, timed until monitor said it was lost.
    const GuestResult lost = m_guest->run(
        "sleep 100000 </dev/ttyACM0 & echo $! >/tmp/hold.pid; " + UptimeMs("t0") +
        "; gadget unplug 0; i=0; until grep -q '\"event\":\"lost\".*\"board\":\"GT-0001\"' "
        "/tmp/m.out || [ $i -ge 1500 ]; do usleep 5000; i=$((i+1)); done; " +
        UptimeMs("t1") + "; [ $i -lt 1500 ] && echo $((t1 - t0))");
    m_gadgetPlugged[0] = false;
    QVERIFY2(lost.finished && lost.status == 0,
             qPrintable(m_guest->run("cat /tmp/m.out /tmp/m.err").out));
    qInfo("cdc_acm: monitor said board GT-0001 was lost %d ms after the gadget's unbind",
          lost.out.trimmed().toInt());

    // Back in under a new name, timed until its first detection there.
    const GuestResult back =
        m_guest->run(UptimeMs("t0") +
                     "; gadget plug 0; i=0; until grep '\"board\":\"GT-0001\"' /tmp/m.out | "
                     "grep -q '\"kind\":\"detection\".*\"path\":\"/dev/ttyACM2\"' || "
                     "[ $i -ge 3000 ]; do usleep 5000; i=$((i+1)); done; " +
                     UptimeMs("t1") + "; [ $i -lt 3000 ] && echo $((t1 - t0))");
    QVERIFY2(back.finished && back.status == 0,
             qPrintable(m_guest->run("ls /sys/class/tty; cat /tmp/m.out /tmp/m.err").out));
    m_gadgetPlugged[0] = true;
    qInfo("cdc_acm: monitor's first detection of GT-0001 on ttyACM2 came %d ms after the "
          "gadget's bind",
          back.out.trimmed().toInt());
    const int before = m_guest->run("grep -c GT-0002 /tmp/m.out").out.trimmed().toInt();
    QVERIFY(waitForLines(detection, "\"board\":\"GT-0002\"", before + 1));

    const GuestResult ended = m_guest->run(
        "kill -TERM $(cat /tmp/m.pid); wait $(cat /tmp/m.pid); s=$?; kill $(cat /tmp/hold.pid); "
        "wait $(cat /tmp/hold.pid); echo $s; cat /tmp/m.out /tmp/m.err");
    QVERIFY(ended.finished);
    // ttyACM0 is free again: the next case's board 0 is ttyACM0.
    QVERIFY(plugGadget(0, false));
    QVERIFY(plugGadget(1, false));
    const QStringList lines = ended.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.value(0) == "0", qPrintable(ended.out));

    // Each board's events (event and path) and its detections' validity, in order.
    QMap<QString, QStringList> events;
    QMap<QString, QStringList> detections;
    QJsonObject summary;
    for (const QString &line : lines.mid(1)) {
        if (!line.startsWith('{'))
            continue;
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        const QString board = o["board"].toString();
        const QString kind = o["kind"].toString();
        if (kind == "board") {
            events[board] << o["event"].toString() + " " + o["path"].toString();
            QCOMPARE(o["serial"].toString(), board);
        } else if (kind == "detection") {
            detections[board] << o["path"].toString() + (o["valid"].toBool() ? " valid" : " not");
        } else if (kind == "summary") {
            summary = o;
        }
    }
    QCOMPARE(events["GT-0001"],
             (QStringList{"found /dev/ttyACM0", "lost /dev/ttyACM0", "found /dev/ttyACM2"}));
    QCOMPARE(events["GT-0002"], QStringList{"found /dev/ttyACM1"});
    for (const QString &board : {QStringLiteral("GT-0001"), QStringLiteral("GT-0002")})
        QVERIFY2(!detections[board].isEmpty() &&
                     detections[board].filter(" valid").size() == detections[board].size(),
                 qPrintable(board + ": " + detections[board].join(", ")));
    QVERIFY(detections["GT-0001"].contains("/dev/ttyACM0 valid"));
    QVERIFY(detections["GT-0001"].contains("/dev/ttyACM2 valid"));
    // One record for board 0 across both names: every detection counted, channel 7 failed in
    // each; board 1 all good.
    QMap<QString, QJsonObject> boards;
    for (const QJsonValue &b : summary["boards"].toArray())
        boards[b["board"].toString()] = b.toObject();
    QCOMPARE(boards.size(), 2);
    const QJsonObject first = boards["GT-0001"];
    QCOMPARE(first["found"].toInt(), 2);
    QCOMPARE(first["lost"].toInt(), 1);
    QCOMPARE(first["detections"].toInt(), detections["GT-0001"].size());
    QCOMPARE(first["failed"].toArray().size(), 1);
    QCOMPARE(first["failed"][0]["channel"].toInt(), 7);
    QCOMPARE(first["failed"][0]["failures"].toInt(), detections["GT-0001"].size());
    QCOMPARE(boards["GT-0002"]["detections"].toInt(), detections["GT-0002"].size());
    QCOMPARE(boards["GT-0002"]["failed"].toArray().size(), 0);
}

// A board whose USB device has no serial number is known by the USB port it is plugged into.
void TestVm::cdcAcmWithoutSerialNumber()
{
    setUsb(false, false);
    setGadgets(false, false);
    QVERIFY(startFirmware(1));
    const QString serial = "/sys/kernel/config/usb_gadget/board1/strings/0x409/serialnumber";
    QCOMPARE(m_guest->run("echo >" + serial).status, 0);
    QVERIFY(plugGadget(1, true));
    const GuestResult r = m_guest->run(
        "glimtrace-cli ports --json | grep -o '\"serial\":[^,]*,\"board\":[^,}]*' | head -1; " +
        Cli("", {"detect", "--json"}) + " | grep -o '\"board\":[^,]*'");
    QVERIFY(plugGadget(1, false));
    QCOMPARE(m_guest->run("echo GT-0002 >" + serial).status, 0);
    QVERIFY(r.finished);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QRegularExpression port("^\"serial\":null,\"board\":\"(usb-\\d+-1)\"$");
    const QRegularExpressionMatch m = port.match(lines[0]);
    QVERIFY2(m.hasMatch(), qPrintable(lines[0]));
    QCOMPARE(lines[1], "\"board\":\"" + m.captured(1) + "\"");
}

// The board answers the probe late: behind the guest's 8250, whose driver hands over a 3-byte
// answer only after its receive timeout (about 16.7 ms at 2400 baud), and a USB board whose
// answer comes 30 ms late, at a search and at plug-in.
void TestVm::probeTiming_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("find: the board on the PCI 8250, behind the silent and wrong UARTs") << "pci";
    // The same board is found with a longer probe wait: what it lacks is time, nothing else.
    QTest::newRow("find --probe-wait 50: the board on the PCI 8250") << "pci-wait";
    QTest::newRow("find: the USB board answers 30 ms late") << "usb";
    QTest::newRow("watch: the USB board answers 30 ms late at plug-in") << "plug";
    // Through cdc_acm, timed in the guest from the gadget's bind to the board's status request:
    // within 1.5 s, besides the second a new device is left to settle (udev's group and links).
    QTest::newRow("watch: a CDC ACM board found within 1.5 s of its plug-in and settling")
        << "acm-plug";
    QTest::newRow("watch: a CDC ACM board answers 30 ms late at plug-in") << "acm-plug-late";
}

void TestVm::probeTiming()
{
    QFETCH(QString, where);
    setUsb(false, where == "usb");
    const Seen silent(m_uartSilent), wrong(m_uartWrong), pci(m_pciBoard), board(m_board);
    if (where.startsWith("pci")) {
        m_pciBoard.setFaults({});
    } else if (where.startsWith("acm-plug")) {
        QVERIFY(startFirmware(0, where == "acm-plug" ? "" : "--probe-delay 30"));
    } else {
        SimFaults late;
        late.probeDelay = std::chrono::milliseconds(30);
        m_board.setFaults(late);
    }
    GuestResult r;
    if (where.startsWith("acm-plug")) {
        const GuestResult started =
            m_guest->run("glimtrace-cli watch --count 1 >/tmp/watch.out 2>/tmp/watch.err & echo $! "
                         ">/tmp/watch.pid");
        QVERIFY(started.finished);
        QVERIFY(WaitFor([&] { return !pci.bytes().isEmpty(); }));
        // The bind, the device node, and the status request that follows the board's answer.
        const GuestResult found = m_guest->run(
            UptimeMs("t0") +
            "; gadget plug 0; i=0; until [ -e /dev/ttyACM0 ] || [ $i -ge 2000 ]; "
            "do usleep 5000; i=$((i+1)); done; " +
            UptimeMs("t1") +
            "; until grep -q T /tmp/rx0 || [ $i -ge 2000 ]; do usleep 5000; i=$((i+1)); done; " +
            UptimeMs("t2") + "; [ $i -lt 2000 ] && echo $((t1 - t0)) $((t2 - t0))");
        m_gadgetPlugged[0] = true;
        QVERIFY(found.finished);
        QVERIFY2(found.status == 0, qPrintable("never found; the board received " + received(0)));
        const QStringList times = found.out.trimmed().split(' ');
        const int ms = times.value(1).toInt();
        qInfo("cdc_acm: ttyACM0 came %s ms after the gadget's bind, the status request %d ms",
              qPrintable(times.value(0)), ms);
        if (where == "acm-plug")
            QVERIFY2(ms < 1500 + kDeviceSettle.count(), qPrintable(found.out));
        r = m_guest->run(
            "wait $(cat /tmp/watch.pid); s=$?; cat /tmp/watch.out; cat /tmp/watch.err >&2; "
            "(exit $s)",
            20000);
        if (r.status != 0)
            qWarning("the board received '%s'; watch said: %s %s", qPrintable(received(0)),
                     qPrintable(r.out), qPrintable(r.err));
    } else if (where == "plug") {
        const GuestResult started =
            m_guest->run("glimtrace-cli watch --count 1 >/tmp/watch.out 2>/tmp/watch.err & echo $! "
                         ">/tmp/watch.pid");
        QVERIFY(started.finished);
        QVERIFY(WaitFor([&] { return !pci.bytes().isEmpty(); }));
        QVERIFY(plug("board", "usbboard"));
        m_boardPlugged = true;
        r = m_guest->run("wait $(cat /tmp/watch.pid); s=$?; cat /tmp/watch.out; (exit $s)", 20000);
        if (!r.finished) {
            const GuestResult seen =
                m_guest->run("kill $(cat /tmp/watch.pid); wait; cat /tmp/watch.out /tmp/watch.err");
            QFAIL(qPrintable("watch did not end; the board saw '" + board.bytes() +
                             "'; watch said: " + seen.out));
        }
    } else {
        r = m_guest->run(where == "pci-wait" ? "glimtrace-cli find --probe-wait 50"
                                             : "glimtrace-cli find");
    }
    SimFaults quiet;
    quiet.probeAnswer.clear();
    m_pciBoard.setFaults(quiet);
    m_board.setFaults({});
    QVERIFY(r.finished);
    QVERIFY2(r.status == 0, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    const QString expected = where.startsWith("pci")   ? "COM3 /dev/ttyS4"
                             : where == "usb"          ? "COM1 /dev/ttyUSB0"
                             : where.startsWith("acm") ? "board 1 on COM1 /dev/ttyACM0 at "
                                                       : "board 1 on COM1 /dev/ttyUSB0 at ";
    QVERIFY2(r.out.split('\n', Qt::SkipEmptyParts).value(0).startsWith(expected),
             qPrintable(r.out));
    // No port got more than two probes.
    for (const Seen *s : {&silent, &wrong, &pci, &board})
        QVERIFY2(s->bytes().count('?') <= 2, qPrintable(s->bytes()));
    if (where.startsWith("acm-plug")) {
        QVERIFY2(r.out.contains("(GT-0001)"), qPrintable(r.out));
        QVERIFY2(received(0).count('?') <= 2, qPrintable(received(0)));
    }
}

QTEST_GUILESS_MAIN(TestVm)
#include "test_vm.moc"
