// The serial channel against real pseudo-terminals: what a read, write, open and close return,
// and what they leave behind.
#include "comport.h"

#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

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
};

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

// Bytes written to the master need a moment to pass the line discipline.
void Settle()
{
    QTest::qWait(20);
}

} // namespace

class TestComPort : public QObject {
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
        Settle();
        QCOMPARE(ReadComPort(port, buffer, 58), 58);
        QCOMPARE(ReadComPort(port, buffer, 58), 12);
        QCOMPARE(buffer[12], 'a'); // beyond the 12 placed: left as the first read put them
        QCOMPARE(ReadComPort(port, buffer, 58), 0);
        QCOMPARE(CloseComPort(port), 1);
        QCOMPARE(port.fd, -1);
    }

    void openConfiguresRaw2400_8N1()
    {
        Pty pty;
        ComPort port;
        QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 1);
        termios tio{};
        QCOMPARE(tcgetattr(port.fd, &tio), 0);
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
        Settle();
        char in[8];
        QCOMPARE(ReadComPort(port, in, 8), 5);
        QCOMPARE(std::string(in, 5), std::string("\r\n\x00\x11\x13", 5));
        QCOMPARE(WriteComPort(port, "\n", 1), 1);
        Settle();
        char out[8];
        QCOMPARE(read(pty.master, out, sizeof out), ssize_t(1));
        QCOMPARE(out[0], '\n');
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
        QTest::newRow("missing device") << "missing";
        QTest::newRow("regular file") << "file";
        QTest::newRow("/dev/null is no terminal") << "null";
        QTest::newRow("held by another open") << "held";
    }
    void openRefusals()
    {
        QFETCH(QString, what);
        Pty pty;
        QTemporaryDir dir;
        std::string path;
        ComPort holder;
        if (what == "missing") {
            path = dir.filePath("ttyNOPE").toStdString();
        } else if (what == "file") {
            path = dir.filePath("plain").toStdString();
            close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
        } else if (what == "null") {
            path = "/dev/null";
        } else {
            path = pty.path;
            QCOMPARE(OpenComPort(holder, path.c_str(), 1600, 1600, 2400), 1);
        }
        const int before = OpenDescriptors();
        ComPort port;
        port.fd = 12345; // whatever it held before is forgotten
        QCOMPARE(OpenComPort(port, path.c_str(), 1600, 1600, 2400), 0);
        QCOMPARE(port.fd, -1);
        QCOMPARE(OpenDescriptors(), before);
        CloseComPort(holder);
        if (what == "held") // released by the holder's close
            QCOMPARE(OpenComPort(port, path.c_str(), 1600, 1600, 2400), 1);
        CloseComPort(port);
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
        QVERIFY(!port.gone);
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
            Settle();
            char c;
            while (read(pty.master, &c, 1) == 1)
                arrived.push_back(c);
        }
        QCOMPARE(arrived, std::string(30, 's'));
    }

    void hangUpIsReportedAsGone()
    {
        Pty pty;
        ComPort port;
        QCOMPARE(OpenComPort(port, pty.path.c_str(), 1600, 1600, 2400), 1);
        pty.send("LE");
        Settle();
        pty.closeMaster();
        // Bytes that arrived before the hang-up are still handed out first.
        char buffer[8];
        const int first = ReadComPort(port, buffer, 8);
        QVERIFY(first == 2 || first == -1);
        if (first == 2)
            QCOMPARE(ReadComPort(port, buffer, 8), -1);
        QVERIFY(port.gone);
        QCOMPARE(WaitComPortInput(port, std::chrono::steady_clock::now() +
                                            std::chrono::seconds(5)),
                 WaitResult::Gone);
        QCOMPARE(WriteComPort(port, "T", 1), -1);
        QCOMPARE(CloseComPort(port), 1);
    }
};

QTEST_GUILESS_MAIN(TestComPort)
#include "test_comport.moc"
