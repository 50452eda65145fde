/*
 * Drives a QEMU child process over two channels: its stdout and stdin carry the guest's console,
 * and a Unix socket carries the monitor. boot() must succeed before anything else is called. Shell
 * commands are framed by numbered markers: start() writes them, and finish() cuts status, output
 * and errors out of what readConsoleUntil() collects in m_pending. Monitor commands are framed by
 * the prompt, which connectMonitor() reads once up front, so that each later read ends at its own
 * command's prompt.
 */
#include "guest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

const QByteArray kReady = "GLIMTRACE-GUEST-READY\n";

// Without server=on QEMU is the connecting side, so something must already be listening on the
// socket when QEMU starts.
QString Chardev(const QString &id, const QString &socket)
{
    return QStringLiteral("socket,id=%1,path=%2").arg(id, socket);
}

} // namespace

Guest::Guest(GuestConfig config) : m_config(std::move(config)) {}

Guest::~Guest()
{
    shutDown();
}

bool Guest::boot(int timeoutMs, QString &why)
{
    // Started before QEMU, so bootMs() includes QEMU's own start but not the monitor connection
    // made afterwards.
    QElapsedTimer clock;
    clock.start();
    const QString image = m_config.imageDir;
    // With panic=-1 a panicking kernel reboots at once, and -no-reboot turns that into QEMU
    // exiting, so the wait for the shell ends early instead of running out its timeout.
    QStringList args = {
        "-accel", "tcg", "-m", "256", "-nodefaults", "-no-user-config", "-display", "none",
        "-no-reboot", "-kernel", image + "/vmlinuz", "-initrd", image + "/initramfs.cpio.gz",
        // Eight 8250 ports: those with no UART behind them are the phantoms (type 0).
        "-append", "console=ttyS0 8250.nr_uarts=8 quiet loglevel=1 panic=-1", "-chardev",
        "stdio,id=console,signal=off", "-device", "isa-serial,chardev=console,index=0", "-monitor",
        "unix:" + m_config.workDir + "/monitor.sock,server=on,wait=off", "-device",
        "qemu-xhci,id=xhci"};
    // Index 0 is the console, so the ports start at 1: isaSockets[0] becomes chardev isa1 at index
    // 1, the guest's ttyS1.
    for (int i = 0; i < m_config.isaSockets.size(); ++i) {
        const QString id = QStringLiteral("isa%1").arg(i + 1);
        args << "-chardev" << Chardev(id, m_config.isaSockets[i]) << "-device"
             << QStringLiteral("isa-serial,chardev=%1,index=%2").arg(id).arg(i + 1);
    }
    for (int i = 0; i < m_config.pciSockets.size(); ++i) {
        const QString id = QStringLiteral("pci%1").arg(i);
        args << "-chardev" << Chardev(id, m_config.pciSockets[i]) << "-device"
             << "pci-serial,chardev=" + id;
    }
    // The USB adapters' host sides exist from the start; the adapters are plugged in later.
    for (int i = 0; i < m_config.usbChardevs.size(); ++i)
        args << "-chardev" << Chardev(m_config.usbChardevs[i], m_config.usbSockets[i]);

    // QEMU's own messages go to the test's stderr, which leaves stdout with console bytes alone
    // for the marker search.
    m_qemu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_qemu.start("qemu-system-x86_64", args);
    if (!m_qemu.waitForStarted(10000)) {
        why = "cannot start qemu-system-x86_64: " + m_qemu.errorString();
        return false;
    }
    QByteArray text;
    if (!readConsoleUntil(kReady, timeoutMs, text)) {
        why = QStringLiteral("the guest did not come up within %1 ms; its console:\n%2")
                  .arg(timeoutMs)
                  .arg(consoleLog());
        return false;
    }
    m_bootMs = clock.elapsed();
    if (!connectMonitor(10000)) {
        why = "cannot reach the QEMU monitor: " + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

// Takes the console up to and including the marker and leaves what follows for the next call. On
// failure nothing is taken, so a later call can still find the marker.
bool Guest::readConsoleUntil(const QByteArray &marker, int timeoutMs, QByteArray &text)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qsizetype at = m_pending.indexOf(marker);
        if (at >= 0) {
            text = m_pending.left(at);
            m_pending.remove(0, at + marker.size());
            return true;
        }
        if (deadline.hasExpired() || m_qemu.state() != QProcess::Running)
            return false;
        // Bytes QProcess has already buffered would not wake the wait, so it is skipped for them.
        // The one-second cap has the process state looked at again regularly.
        if (m_qemu.bytesAvailable() == 0)
            m_qemu.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 1000)));
        QByteArray bytes = m_qemu.readAllStandardOutput();
        // The terminal sends each newline as CR LF, and the markers hold bare newlines. Carriage
        // returns in a command's own output are dropped too.
        bytes.replace('\r', QByteArray());
        m_pending += bytes;
        m_log += bytes;
    }
}

// The braces run the command in the guest's shell itself, not a subshell: a cd persists, and a
// background job can be waited for by a later command. The command must not end in &, as a
// semicolon follows it.
void Guest::start(const QString &command)
{
    const QString n = QString::number(++m_sequence);
    // One line, as the guest's shell reads them; the markers carry the number, so that a
    // command's output can never pass for the next one's.
    const QString line = "{ " + command + " ; } >/tmp/out 2>/tmp/err; echo \"@@rc-" + n +
                         "=$?\"; cat /tmp/out; printf '\\n@@err-" + n +
                         "\\n'; cat /tmp/err; printf '\\n@@end-" + n + "\\n'\n";
    m_qemu.write(line.toUtf8());
    m_qemu.waitForBytesWritten(5000);
}

// Answers for the latest start() only. After a timeout it may be called again for the same
// command; if another is started instead, the late output is skipped, because the search is for
// the new number.
GuestResult Guest::finish(int timeoutMs)
{
    GuestResult r;
    const QByteArray n = QByteArray::number(m_sequence);
    QByteArray text;
    if (!readConsoleUntil("\n@@end-" + n + "\n", timeoutMs, text))
        return r;
    const QByteArray rc = "@@rc-" + n + "=";
    const qsizetype at = text.indexOf(rc);
    const qsizetype lineEnd = text.indexOf('\n', at);
    const qsizetype err = text.indexOf("\n@@err-" + n + "\n");
    if (at < 0 || lineEnd < 0 || err < 0)
        return r;
    r.finished = true;
    r.status = text.mid(at + rc.size(), lineEnd - at - rc.size()).toInt();
    r.out = QString::fromUtf8(text.mid(lineEnd + 1, err - lineEnd - 1));
    // The marker is 8 characters plus the number, counting both newlines: for command 12 it is 10
    // long. Its leading newline comes from printf, so output without a final newline is kept
    // exactly.
    r.err = QString::fromUtf8(text.mid(err + 8 + n.size()));
    return r;
}

GuestResult Guest::run(const QString &command, int timeoutMs)
{
    start(command);
    return finish(timeoutMs);
}

bool Guest::connectMonitor(int timeoutMs)
{
    const QByteArray path = QFile::encodeName(m_config.workDir + "/monitor.sock");
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        m_monitor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        if (::connect(m_monitor, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return !readMonitorPrompt(timeoutMs).isNull();
        close(m_monitor);
        m_monitor = -1;
        usleep(50000);
    }
    return false;
}

// Returns the text before the next prompt, or a null string on timeout, error or a closed
// connection. Callers test isNull(), since an answer may be empty.
QString Guest::readMonitorPrompt(int timeoutMs)
{
    QByteArray text;
    QDeadlineTimer deadline(timeoutMs);
    while (!text.endsWith("(qemu) ")) {
        pollfd p{m_monitor, POLLIN, 0};
        if (deadline.hasExpired() ||
            poll(&p, 1, static_cast<int>(qMin<qint64>(deadline.remainingTime(), 1000))) < 0)
            return {};
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        char buf[4096];
        const ssize_t got = read(m_monitor, buf, sizeof buf);
        if (got <= 0)
            return {};
        text.append(buf, got);
    }
    text.chop(7);
    return QString::fromUtf8(text);
}

// Failures come back as text, so a caller that expects an empty answer sees them as errors too.
QString Guest::monitor(const QString &command)
{
    if (m_monitor < 0)
        return "no monitor";
    const QByteArray line = command.toUtf8() + "\n";
    if (write(m_monitor, line.constData(), static_cast<size_t>(line.size())) != line.size())
        return "cannot write to the monitor";
    QString answer = readMonitorPrompt(30000);
    if (answer.isNull())
        return "no answer from the monitor";
    // The monitor echoes the command line first.
    const qsizetype eol = answer.indexOf('\n');
    return (eol < 0 ? QString() : answer.mid(eol + 1)).trimmed();
}

void Guest::shutDown()
{
    if (m_qemu.state() != QProcess::NotRunning) {
        if (m_monitor >= 0) {
            const QByteArray quit = "quit\n";
            (void)!write(m_monitor, quit.constData(), static_cast<size_t>(quit.size()));
        }
        // Waiting also reaps the process; kill is the fallback when QEMU does not quit within 10
        // seconds.
        if (!m_qemu.waitForFinished(10000)) {
            m_qemu.kill();
            m_qemu.waitForFinished(10000);
        }
    }
    if (m_monitor >= 0) {
        close(m_monitor);
        m_monitor = -1;
    }
}
