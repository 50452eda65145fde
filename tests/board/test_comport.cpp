// The serial channel against real pseudo-terminals: what a read, write, open and close return,
// and what they leave behind.
#include "boardlink.h"
#include "boardlinktext.h"
#include "comport.h"

#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace
{

// A bare pseudo-terminal: the test plays the board on the master side.
struct Pty {
    int master = -1;
    std::string path;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        char name[128];
        ptsname_r(master, name, sizeof name);
        path = name;
    }
    ~Pty() { closeMaster(); }
    void closeMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    void send(const std::string &bytes) const
    {
        QCOMPARE(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What the program wrote, once `count` bytes have come (or 5 s have passed).
    std::string receive(std::size_t count) const
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) == 1 && (p.revents & POLLIN)) {
                char buf[256];
                ssize_t n = read(master, buf, std::min(sizeof buf, count - got.size()));
                if (n > 0)
                    got.append(buf, std::size_t(n));
            }
        }
        return got;
    }
};

// Bytes queued for the program to read on its side of the line.
int Queued(const ComPort &port)
{
    int n = -1;
    ioctl(int(port.nativeHandle()), FIONREAD, &n);
    return n;
}

// Runs `body` in a child process (as `uid` when it is not -1) and returns its exit status.
template <typename F> int InChild(F body, uid_t uid = uid_t(-1))
{
    pid_t pid = fork();
    if (pid == 0) {
        if (uid != uid_t(-1) && (setgid(uid) != 0 || setuid(uid) != 0))
            _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

int OpenDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

} // namespace

class TestComPort : public QObject
{
    Q_OBJECT
private slots:
    void readReturnsAtOnceWithWhatIsQueued()
    {
        Pty pty;
        ComPort port;
        QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 1);

        char buffer[58];
        std::memset(buffer, 'x', sizeof buffer);
        QCOMPARE(ReadComPort(port, buffer, 58), 0);
        QCOMPARE(buffer[0], 'x');

        pty.send(std::string(70, 'a'));
        QTRY_COMPARE(Queued(port), 70);
        QCOMPARE(ReadComPort(port, buffer, 58), 58);
        QCOMPARE(ReadComPort(port, buffer, 58), 12);
        QCOMPARE(buffer[12], 'a'); // beyond the 12 placed: left as the first read put them
        QCOMPARE(ReadComPort(port, buffer, 58), 0);
        QCOMPARE(CloseComPort(port), 1);
        QVERIFY(!port.isOpen());
    }

    void openConfiguresRaw2400_8N1()
    {
        Pty pty;
        ComPort port;
        QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 1);
        termios tio{};
        QCOMPARE(tcgetattr(int(port.nativeHandle()), &tio), 0);
        QCOMPARE(cfgetispeed(&tio), speed_t(B2400));
        QCOMPARE(cfgetospeed(&tio), speed_t(B2400));
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL)));
        QVERIFY(!(tio.c_lflag & (ECHO | ICANON | ISIG)));
        QVERIFY(!(tio.c_iflag & (IXON | IXOFF | ICRNL)));
        QVERIFY(!(tio.c_oflag & OPOST));
        QCOMPARE(int(tio.c_cc[VMIN]), 0);

        // Bytes pass untouched both ways: no CR/LF translation, no echo.
        pty.send(std::string("\r\n\x00\x11\x13", 5));
        QTRY_COMPARE(Queued(port), 5);
        char in[8];
        QCOMPARE(ReadComPort(port, in, 8), 5);
        QCOMPARE(std::string(in, 5), std::string("\r\n\x00\x11\x13", 5));
        QCOMPARE(WriteComPort(port, "\n", 1), 1);
        QCOMPARE(pty.receive(1), std::string("\n"));
        CloseComPort(port);
    }

    void openStillSucceedsWhenLineSettingsAreRefused()
    {
        Pty pty;
        ComPort port;
        QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 12345), 1);
        CloseComPort(port);
    }

    void openRefusals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("refusal");
        QTest::newRow("missing device") << "missing" << int(OpenRefusal::NoSuchDevice);
        QTest::newRow("regular file") << "file" << int(OpenRefusal::NotATerminal);
        QTest::newRow("/dev/null is no terminal") << "null" << int(OpenRefusal::NotATerminal);
        QTest::newRow("held by another open") << "held" << int(OpenRefusal::InUse);
        QTest::newRow("held by another program") << "held elsewhere" << int(OpenRefusal::InUse);
    }
    void openRefusals()
    {
        QFETCH(QString, what);
        QFETCH(int, refusal);
        Pty pty;
        QTemporaryDir dir;
        std::string path;
        ComPort holder;
        int other = -1;
        if (what == "missing") {
            path = dir.filePath("ttyNOPE").toStdString();
        } else if (what == "file") {
            path = dir.filePath("plain").toStdString();
            close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
        } else if (what == "null") {
            path = "/dev/null";
        } else if (what == "held") {
            path = pty.path;
            QCOMPARE(OpenComPort(holder, path.c_str(), 1600, 1600, 2400), 1);
        } else {
            // A terminal program that took the device for itself the usual way.
            path = pty.path;
            other = open(path.c_str(), O_RDWR | O_NOCTTY);
            QVERIFY(other >= 0);
            QCOMPARE(flock(other, LOCK_EX | LOCK_NB), 0);
        }
        Pty spare;
        ComPort port;
        QCOMPARE(OpenComPort(port, spare.path.c_str(), 1600, 1600, 2400),
                 1); // closed by the next open
        const int before = OpenDescriptors() - 1;
        QCOMPARE(OpenComPort(port, path.c_str(), 1600, 1600, 2400), 0);
        QVERIFY(!port.isOpen());
        QCOMPARE(int(port.refusal()), refusal);
        QCOMPARE(OpenDescriptors(), before);
        CloseComPort(holder);
        if (other >= 0)
            close(other);
        if (what.startsWith("held")) // released by the holder's close
            QCOMPARE(OpenComPort(port, path.c_str(), 1600, 1600, 2400), 1);
        CloseComPort(port);
    }

    void deviceWithoutPermissionIsRefusedAsSuch()
    {
        // Owner-only and not ours: root would pass the check, so as root the open is tried as
        // nobody.
        Pty pty;
        QCOMPARE(chmod(pty.path.c_str(), geteuid() == 0 ? 0600 : 0000), 0);
        const int status = InChild(
            [&] {
                ComPort port;
                const int opened = OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400);
                if (opened != 0 || port.refusal() != OpenRefusal::PermissionDenied)
                    return 1;
                // The device's own owner, group and mode come with the refusal.
                struct stat st {
                };
                const DeviceAccess &access = port.refusedAccess();
                return stat(pty.path.c_str(), &st) == 0 && access.mode == st.st_mode &&
                               !access.owner.empty() && !access.group.empty()
                           ? 0
                           : 2;
            },
            geteuid() == 0 ? uid_t(65534) : uid_t(-1));
        QCOMPARE(status, 0);
    }

    void ownTerminalIsNeverOpened()
    {
        // A child whose controlling terminal is the pseudo-terminal: whichever name it is given,
        // it is refused and nothing is written to it.
        Pty pty;
        const int status = InChild([&] {
            if (setsid() < 0)
                return 2;
            int ctty = open(pty.path.c_str(), O_RDWR); // becomes the controlling terminal
            if (ctty < 0)
                return 3;
            for (const char *name : {pty.path.c_str(), "/dev/tty"}) {
                ComPort port;
                if (OpenComPort(port, name, 1600, 1600, 2400) != 0 ||
                    port.refusal() != OpenRefusal::OwnTerminal)
                    return 4;
            }
            return 0;
        });
        QCOMPARE(status, 0);
        fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
        char c;
        QVERIFY(read(pty.master, &c, 1) <= 0); // the probe never went out
    }

    void ownTerminalRuleHoldsWhileTheNameIsSwapped()
    {
        // A link that flips between /dev/null and the terminal the program runs in: whatever the
        // name pointed at when it was looked at, what was opened is what counts. The swap must
        // land between the look and the open to matter, so it is tried many times.
        Pty pty;
        QTemporaryDir dir;
        const std::string link = dir.filePath("flip").toStdString();
        const std::string next = link + ".next";
        QCOMPARE(symlink("/dev/null", link.c_str()), 0);
        const int status = InChild([&] {
            if (setsid() < 0 || open(pty.path.c_str(), O_RDWR) < 0) // the controlling terminal
                return 2;
            std::atomic<bool> stop{false};
            std::thread flipper([&] {
                for (bool toTerminal = true; !stop; toTerminal = !toTerminal) {
                    unlink(next.c_str());
                    if (symlink(toTerminal ? pty.path.c_str() : "/dev/null", next.c_str()) == 0)
                        std::rename(next.c_str(), link.c_str());
                }
            });
            int opened = 0;
            for (int i = 0; i < 20000 && opened == 0; ++i) {
                ComPort port;
                if (OpenComPort(port, link.c_str(), 1600, 1600, 2400) == 1) {
                    WriteComPort(port, "?", 1);
                    ++opened;
                }
            }
            stop = true;
            flipper.join();
            return opened == 0 ? 0 : 5;
        });
        QCOMPARE(status, 0);
        fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
        char c;
        QVERIFY(read(pty.master, &c, 1) <= 0); // nothing reached the terminal
    }

    void exclusiveFlagOfAnotherProgramIsLeftAlone()
    {
        // Another program (a terminal program, another user's) made the device exclusive. Root
        // passes that flag when opening; the device is still theirs: no byte, no change, and the
        // flag stays as they set it. Run as root too (ctest label root).
        Pty pty;
        const int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        termios before{};
        QCOMPARE(tcgetattr(other, &before), 0);
        QCOMPARE(ioctl(other, TIOCEXCL), 0);
        for (int round = 0; round < 2; ++round) {
            ComPort port;
            QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 0);
            QCOMPARE(int(port.refusal()), int(OpenRefusal::InUse));
            BoardLink link({pty.path});
            QCOMPARE(link.FindBoardPort(), 0);
            QCOMPARE(int(link.lastSearch().at(0).problem), int(PortProblem::InUse));
        }
        int exclusive = 0;
        QCOMPARE(ioctl(other, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
        termios after{};
        QCOMPARE(tcgetattr(other, &after), 0);
        QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
        QCOMPARE(after.c_lflag, before.c_lflag);
        QCOMPARE(after.c_iflag, before.c_iflag);
        fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
        char c;
        QVERIFY(read(pty.master, &c, 1) <= 0); // not even the probe
        // Once its holder lets go, the device is ours to take.
        QCOMPARE(ioctl(other, TIOCNXCL), 0);
        ComPort port;
        QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 1);
        close(other);
    }

    void permissionRefusalSaysWhatWouldHelp_data()
    {
        QTest::addColumn<unsigned>("owner");
        QTest::addColumn<unsigned>("group");
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<QList<unsigned>>("userGroups");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        // The user is 1000, in group 1000 and what the row adds.
        const QString dialout = "Add your user to the group dialout and log in again.";
        QTest::newRow("group dialout, not a member")
            << 0u << 20u << 020660u << QList<unsigned>{} << "permission denied" << dialout;
        QTest::newRow("already in dialout")
            << 0u << 20u << 020600u << QList<unsigned>{20}
            << "permission denied (owner root, group dialout, mode crw-------)"
            << "";
        QTest::newRow("kmsg: root's group may only read")
            << 0u << 0u << 020644u << QList<unsigned>{}
            << "permission denied (owner root, group root, mode crw-r--r--)"
            << "";
        QTest::newRow("own device, owner shut out")
            << 1000u << 20u << 020060u << QList<unsigned>{}
            << "permission denied (owner user, group dialout, mode c---rw----)"
            << "";
        QTest::newRow("a group of another name")
            << 0u << 14u << 020660u << QList<unsigned>{} << "permission denied"
            << "Add your user to the group uucp and log in again.";
    }
    void permissionRefusalSaysWhatWouldHelp()
    {
        QFETCH(unsigned, owner);
        QFETCH(unsigned, group);
        QFETCH(unsigned, mode);
        QFETCH(QList<unsigned>, userGroups);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        auto name = [](unsigned id, bool ofGroup) -> std::string {
            if (id == 0)
                return "root";
            if (id == 1000)
                return "user";
            return ofGroup ? (id == 20 ? "dialout" : "uucp") : "other";
        };
        std::vector<unsigned> groups{1000};
        groups.insert(groups.end(), userGroups.begin(), userGroups.end());
        PortAttempt attempt{
            1, "/dev/ttyUSB0", PortProblem::PermissionDenied,
            AccessFor(owner, group, mode, name(owner, false), name(group, true), 1000, groups)};
        QCOMPARE(QString::fromStdString(AttemptProblemText(attempt)), text);
        QCOMPARE(QString::fromStdString(AttemptHint(attempt)), hint);
    }

    void closeLeavesTheDeviceAsItWasFound()
    {
        Pty pty;
        // Another side holds the device open (as the simulator and ModemManager do), so the
        // device keeps whatever flags our close leaves.
        int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        termios before{};
        QCOMPARE(tcgetattr(other, &before), 0);
        cfsetispeed(&before, B9600);
        cfsetospeed(&before, B9600);
        before.c_lflag |= ECHO | ICANON;
        QCOMPARE(tcsetattr(other, TCSANOW, &before), 0);
        QCOMPARE(tcgetattr(other, &before), 0);

        for (int round = 0; round < 3; ++round) {
            ComPort port;
            QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 1);
            int exclusive = 0;
            QCOMPARE(ioctl(other, TIOCGEXCL, &exclusive), 0);
            QCOMPARE(exclusive, 1);
            QCOMPARE(CloseComPort(port), 1);
            QCOMPARE(ioctl(other, TIOCGEXCL, &exclusive), 0);
            QCOMPARE(exclusive, 0);
            termios after{};
            QCOMPARE(tcgetattr(other, &after), 0);
            QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
            QCOMPARE(after.c_lflag, before.c_lflag);
            QCOMPARE(after.c_iflag, before.c_iflag);
            QCOMPARE(after.c_oflag, before.c_oflag);
            QCOMPARE(after.c_cflag, before.c_cflag);
        }
        close(other);
    }

    void channelIsAMoveOnlyOwner()
    {
        Pty pty;
        ComPort first;
        QCOMPARE(OpenComPort(first, pty.path.c_str(), 1600, 1600, 2400), 1);
        ComPort second = std::move(first);
        QVERIFY(!first.isOpen());
        QVERIFY(second.isOpen());
        {
            ComPort third;
            third = std::move(second);
            QVERIFY(third.isOpen());
        } // destroyed: closed, so the device opens again
        ComPort again;
        QCOMPARE(OpenComPort(again, pty.path.c_str(), 1600, 1600, 2400), 1);
    }

    void closedChannelTouchesNoDevice()
    {
        ComPort port;
        char buffer[4] = {'a', 'b', 'c', 'd'};
        QCOMPARE(ReadComPort(port, buffer, 4), -1);
        QCOMPARE(WriteComPort(port, buffer, 4), -1);
        QCOMPARE(CloseComPort(port), 0);
        QCOMPARE(buffer[0], 'a');
        QCOMPARE(WaitComPortInput(port, std::chrono::steady_clock::now()), WaitResult::Gone);
    }

    void writeNobodyReadsGivesUpWithinTheTimeout()
    {
        Pty pty;
        ComPort port;
        QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 1);
        const std::string big(1 << 20, 'w'); // far more than the pty will hold
        const auto start = std::chrono::steady_clock::now();
        const int written = WriteComPort(port, big.data(), int(big.size()));
        const auto took = std::chrono::steady_clock::now() - start;
        QVERIFY2(written > 0 && written < int(big.size()), qPrintable(QString::number(written)));
        QVERIFY(took >= kWriteTimeout - std::chrono::milliseconds(50));
        QVERIFY(took < kWriteTimeout * 2); // bounded: it came back
        QVERIFY(!port.gone());
        // With no wait allowed, a device that takes nothing returns at once.
        const auto again = std::chrono::steady_clock::now();
        QCOMPARE(WriteComPortWithin(port, "T", 1, std::chrono::milliseconds(0)), 0);
        QVERIFY(std::chrono::steady_clock::now() - again < kWriteTimeout / 2);
        CloseComPort(port);
    }

    void byteWrittenJustBeforeCloseStillArrives()
    {
        // A key sent right before the program closes the port must not be thrown away; the loss
        // depended on timing, so try it often.
        Pty pty;
        fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
        std::string arrived;
        for (int i = 0; i < 30; ++i) {
            ComPort port;
            QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 1);
            QCOMPARE(WriteComPort(port, "s", 1), 1);
            QCOMPARE(CloseComPort(port), 1);
            arrived += pty.receive(1);
        }
        QCOMPARE(arrived, std::string(30, 's'));
    }

    void hangUpIsReportedAsGone()
    {
        Pty pty;
        ComPort port;
        QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 1);
        pty.send("LE");
        QTRY_COMPARE(Queued(port), 2);
        pty.closeMaster();
        // Bytes that arrived before the hang-up are still handed out first.
        char buffer[8];
        const int first = ReadComPort(port, buffer, 8);
        QVERIFY(first == 2 || first == -1);
        if (first == 2)
            QCOMPARE(ReadComPort(port, buffer, 8), -1);
        QVERIFY(port.gone());
        QCOMPARE(WaitComPortInput(port, std::chrono::steady_clock::now() + std::chrono::seconds(5)),
                 WaitResult::Gone);
        QCOMPARE(WriteComPort(port, "T", 1), -1);
        QCOMPARE(CloseComPort(port), 1);
    }
};

QTEST_GUILESS_MAIN(TestComPort)
#include "test_comport.moc"
