#pragma once

// A QEMU guest on Debian's own kernel, for testing against the kernel's real serial drivers. Its
// console (ttyS0) takes shell commands one a line and is the tests' control channel; its monitor
// plugs and unplugs USB devices. Serial devices are backed by Unix sockets that the tests serve.
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

struct GuestResult {
    bool finished = false; // false: no answer within the time given (the guest is stuck)
    int status = -1;       // the command's exit status
    QString out;           // its standard output
    QString err;           // its standard error
};

struct GuestConfig {
    QString imageDir;        // vmlinuz and initramfs.cpio.gz
    QString workDir;         // the monitor's socket goes here
    QStringList isaSockets;  // ttyS1, ttyS2, ... (ttyS0 is the console)
    QStringList pciSockets;  // 8250 UARTs on PCI
    QStringList usbChardevs; // chardev ids, one a socket below, for usb-serial devices
    QStringList usbSockets;  // ...their sockets
};

class Guest
{
public:
    explicit Guest(GuestConfig config);
    ~Guest();
    Guest(const Guest &) = delete;
    Guest &operator=(const Guest &) = delete;

    // Starts QEMU and waits for the guest's shell; on failure `why` says what went wrong.
    bool boot(int timeoutMs, QString &why);
    qint64 bootMs() const { return m_bootMs; }

    // Runs a shell command in the guest and waits for it to end.
    GuestResult run(const QString &command, int timeoutMs = 60000);
    // The same in two halves, for acting on the host while the command runs.
    void start(const QString &command);
    GuestResult finish(int timeoutMs = 60000);

    // One monitor command; returns the monitor's answer (empty when it says nothing).
    QString monitor(const QString &command);

    // Everything the console has shown (for a failure's message).
    QString consoleLog() const { return QString::fromUtf8(m_log); }

private:
    bool readConsoleUntil(const QByteArray &marker, int timeoutMs, QByteArray &text);
    bool connectMonitor(int timeoutMs);
    QString readMonitorPrompt(int timeoutMs);
    void shutDown();

    GuestConfig m_config;
    QProcess m_qemu;
    QByteArray m_pending; // console bytes read but not yet taken
    QByteArray m_log;
    int m_monitor = -1;
    int m_sequence = 0;
    qint64 m_bootMs = -1;
};
