// The device watch on a folder of our own: what counts as a device appearing, when it has
// settled, and that each appearance is reported once. The hang-up watch on a simulated board.
#include "comport.h"
#include "devicewatch.h"
#include "simboard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
constexpr auto kSettle = 50ms;
constexpr int kDeadlineMs = 10000;

// Everything the watch reports until `until` is among it or the deadline passes, waiting on its
// descriptor as an event loop would.
std::vector<std::string> SettledUntil(DeviceWatch &watch, const std::string &until,
                                      int deadlineMs = kDeadlineMs)
{
    std::vector<std::string> seen;
    QDeadlineTimer deadline(deadlineMs);
    while (std::find(seen.begin(), seen.end(), until) == seen.end() && !deadline.hasExpired()) {
        pollfd p{watch.fd(), POLLIN, 0};
        if (poll(&p, 1, int(deadline.remainingTime())) <= 0)
            break;
        for (auto &path : watch.takeSettled())
            seen.push_back(std::move(path));
    }
    return seen;
}

void Touch(const std::string &path)
{
    close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
}

// Plays `steps` on a settle queue of one second, each "<ms> <what> [path]", with `what` one of
// appear, change, remove, again, forget, take, or a PortProblem's number (a search passed the
// path over for it). Returns what each take gave, paths joined by spaces.
QStringList Play(SettleQueue &queue, const QStringList &steps)
{
    const auto start = SettleQueue::Clock::now();
    QStringList taken;
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        const auto at = start + std::chrono::milliseconds(w.value(0).toInt());
        const QString what = w.value(1);
        const std::string path = w.value(2).toStdString();
        bool isProblem = false;
        const int problem = what.toInt(&isProblem);
        if (what == "appear") {
            queue.appeared(path, at);
        } else if (what == "change") {
            queue.changed(path, at);
        } else if (what == "remove") {
            queue.removed(path);
        } else if (what == "again") {
            queue.lookAgainLater(path, at);
        } else if (what == "forget") {
            queue.forget();
        } else if (isProblem) {
            queue.lookAgainAt({PortAttempt{1, path, PortProblem(problem), {}}}, at);
        } else {
            QStringList paths;
            for (const std::string &p : queue.takeSettled(at))
                paths << QString::fromStdString(p);
            taken << paths.join(QLatin1Char(' '));
        }
    }
    return taken;
}

QString Problem(PortProblem problem)
{
    return QString::number(int(problem));
}

} // namespace

class TestDeviceWatch : public QObject
{
    Q_OBJECT
private slots:
    void settleQueue_data();
    void settleQueue();
    void lookingAgainHasItsLimit();
    void serialDeviceNames_data();
    void serialDeviceNames();
    void fixedPathsAppearOncePerAppearance();
    void pathInAFolderMadeLaterAppears();
    void kernelDevicesInTheDeviceFolder();
    void changesRestartTheQuietTime();
    void hangUpWakesTheWatchAndBytesDoNot();
};

void TestDeviceWatch::settleQueue_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("taken");
    QTest::newRow("settled after a quiet second")
        << QStringList{"0 appear a", "999 take", "1000 take", "2000 take"}
        << QStringList{"", "a", ""};
    QTest::newRow("arrivals together make one search, in their order")
        << QStringList{"0 appear b", "400 appear a", "1000 take", "1400 take"}
        << QStringList{"", "b a"};
    QTest::newRow("a change restarts the quiet time")
        << QStringList{"0 appear a", "600 change a", "1000 take", "1600 take"}
        << QStringList{"", "a"};
    QTest::newRow("a change to a device that does not wait is nothing")
        << QStringList{"0 appear a", "600 change b", "1000 take"} << QStringList{"a"};
    QTest::newRow("gone before it settled")
        << QStringList{"0 appear a", "0 appear b", "500 remove a", "1000 take"} << QStringList{"b"};
    QTest::newRow("forgotten after a full search")
        << QStringList{"0 appear a", "500 forget", "1000 take", "5000 take"} << QStringList{"", ""};
    QTest::newRow("looked at again a second later")
        << QStringList{"0 again a", "999 take", "1000 take"} << QStringList{"", "a"};
    // Only what waiting may change: a holder letting go, udev's permissions, a firmware
    // getting ready. A silent device, a wrong answer or nothing there is left alone.
    QStringList passedOver;
    const std::pair<PortProblem, const char *> problems[] = {
        {PortProblem::InUse, "held"},        {PortProblem::PermissionDenied, "denied"},
        {PortProblem::AnsweredLate, "late"}, {PortProblem::NoAnswer, "silent"},
        {PortProblem::WrongAnswer, "wrong"}, {PortProblem::NoSuchDevice, "missing"},
        {PortProblem::NotATerminal, "file"}, {PortProblem::ProbeNotTaken, "stopped"},
        {PortProblem::OwnTerminal, "own"},   {PortProblem::OpenFailed, "failed"},
    };
    for (const auto &[problem, path] : problems)
        passedOver << QStringLiteral("0 %1 %2").arg(Problem(problem), QLatin1String(path));
    QTest::newRow("passed over: only what waiting may change")
        << (passedOver << "1000 take") << QStringList{"held denied late"};
    QTest::newRow("passed over: an empty entry names nothing")
        << QStringList{"0 " + Problem(PortProblem::InUse), "1000 take"} << QStringList{""};
}

void TestDeviceWatch::settleQueue()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, taken);
    SettleQueue queue(1s);
    QCOMPARE(Play(queue, steps), taken);
}

void TestDeviceWatch::lookingAgainHasItsLimit()
{
    // Looked at again, each time a second after the last look, as often as the limit allows;
    // a new appearance may be looked at again as often as the first; a search with a deadline of
    // its own looks again until then.
    auto looks = [](SettleQueue &queue, int tries, const QString &first) {
        QStringList steps{first};
        for (int i = 1; i <= tries; ++i)
            steps << QStringLiteral("%1 take").arg(i * 1000)
                  << QStringLiteral("%1 again a").arg(i * 1000);
        return int(Play(queue, steps).count(QStringLiteral("a")));
    };
    SettleQueue limited(1s, 3);
    QCOMPARE(looks(limited, 10, "0 again a"), 3);
    QCOMPARE(looks(limited, 10, "0 again a"), 0);
    QCOMPARE(looks(limited, 10, "0 appear a"), 4); // the appearance, then three looks again
    SettleQueue unlimited(1s, kLookAgainUntilDeadline);
    QCOMPARE(looks(unlimited, 40, "0 again a"), 40);
}

void TestDeviceWatch::serialDeviceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("serial");
    QTest::newRow("ttyACM0") << "ttyACM0" << true;
    QTest::newRow("ttyUSB12") << "ttyUSB12" << true;
    QTest::newRow("ttyS4") << "ttyS4" << true;
    QTest::newRow("ttyAMA0") << "ttyAMA0" << true;
    QTest::newRow("virtual console tty1") << "tty1" << false;
    QTest::newRow("tty itself") << "tty" << false;
    QTest::newRow("no number") << "ttyUSB" << false;
    QTest::newRow("udev's temporary name") << "ttyACM0.tmp" << false;
    QTest::newRow("not a tty") << "sda1" << false;
}

void TestDeviceWatch::serialDeviceNames()
{
    QFETCH(QString, name);
    QFETCH(bool, serial);
    QCOMPARE(IsSerialDeviceName(name.toStdString()), serial);
}

void TestDeviceWatch::fixedPathsAppearOncePerAppearance()
{
    QTemporaryDir dir;
    const std::string a = dir.filePath("a").toStdString();
    const std::string b = dir.filePath("b").toStdString();
    const std::string other = dir.filePath("other").toStdString();
    DeviceWatch watch(WatchScope{false, {a, b}, {}}, kSettle);
    QVERIFY(watch.isOpen());

    Touch(other); // not on the list
    Touch(a);
    QCOMPARE(SettledUntil(watch, a), std::vector<std::string>{a});
    // A change of its permissions is not a new appearance.
    chmod(a.c_str(), 0600);
    Touch(b);
    QCOMPARE(SettledUntil(watch, b), std::vector<std::string>{b});
    // Re-pointed in one step, as a link that follows a board coming back.
    const std::string fresh = a + ".new";
    Touch(fresh);
    QCOMPARE(rename(fresh.c_str(), a.c_str()), 0);
    QCOMPARE(SettledUntil(watch, a), std::vector<std::string>{a});
    // Gone before it settled: nothing to probe.
    unlink(b.c_str());
    Touch(b);
    unlink(b.c_str());
    Touch(other);
    QCOMPARE(SettledUntil(watch, b, 500), std::vector<std::string>{});
}

void TestDeviceWatch::pathInAFolderMadeLaterAppears()
{
    QTemporaryDir dir;
    // As /dev/serial/by-id, made with the first device's link.
    const QString folder = dir.filePath("serial/by-id");
    const std::string link = (folder + "/usb-Kestrola").toStdString();
    DeviceWatch watch(WatchScope{false, {link}, {}}, kSettle);
    QVERIFY(QDir().mkpath(folder));
    Touch(link);
    QCOMPARE(SettledUntil(watch, link), std::vector<std::string>{link});
}

void TestDeviceWatch::kernelDevicesInTheDeviceFolder()
{
    QTemporaryDir dir;
    WatchScope scope;
    scope.devDir = dir.path().toStdString();
    DeviceWatch watch(scope, kSettle);
    const std::string acm = scope.devDir + "/ttyACM0";
    Touch(scope.devDir + "/tty5");
    Touch(scope.devDir + "/null2");
    Touch(acm);
    QCOMPARE(SettledUntil(watch, acm), std::vector<std::string>{acm});
    // Looked at again on request (it was held), without appearing anew.
    watch.lookAgainLater(acm);
    QCOMPARE(SettledUntil(watch, acm), std::vector<std::string>{acm});
    // A full search has just looked at everything: what waited to settle is forgotten.
    const std::string usb = scope.devDir + "/ttyUSB3";
    Touch(usb);
    watch.forgetPending();
    QCOMPARE(SettledUntil(watch, usb, 500), std::vector<std::string>{});
}

void TestDeviceWatch::changesRestartTheQuietTime()
{
    QTemporaryDir dir;
    const std::string a = dir.filePath("a").toStdString();
    DeviceWatch watch(WatchScope{false, {a}, {}}, 300ms);
    const auto start = std::chrono::steady_clock::now();
    Touch(a);
    // udev still at work on it: its permissions change after it appeared.
    usleep(150000);
    chmod(a.c_str(), 0660);
    QCOMPARE(SettledUntil(watch, a), std::vector<std::string>{a});
    QVERIFY(std::chrono::steady_clock::now() - start >= 450ms);
}

void TestDeviceWatch::hangUpWakesTheWatchAndBytesDoNot()
{
    SimBoard board;
    QVERIFY(board.start());
    ComPort port;
    QCOMPARE(OpenComPort(port, board.path().c_str(), 1600, 1600, 2400), 1);
    HangUpWatch watch(port.nativeHandle());
    QVERIFY(watch.isOpen());

    board.inject("noise");
    pollfd bytes{static_cast<int>(port.nativeHandle()), POLLIN, 0};
    QCOMPARE(poll(&bytes, 1, kDeadlineMs), 1); // the bytes are there...
    pollfd p{watch.fd(), POLLIN, 0};
    QCOMPARE(poll(&p, 1, 0), 0); // ...and the watch sleeps on
    QVERIFY(!watch.hungUp());

    board.hangUp();
    QCOMPARE(poll(&p, 1, kDeadlineMs), 1);
    QVERIFY(watch.hungUp());
}

QTEST_GUILESS_MAIN(TestDeviceWatch)
#include "test_devicewatch.moc"
