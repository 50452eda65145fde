// glimtrace-cli monitor over a rack of simulated boards: the real program in a child process, the
// boards on pseudo-terminals in this one, and a real Prometheus scraping the program's metrics.
#include "comport.h"
#include "fakeusbsysfs.h"
#include "loadtimes.h"
#include "monitor.h"
#include "options.h"
#include "portlist.h"
#include "simboard.h"
#include "stopsignals.h"
#include "waitfor.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <condition_variable>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <streambuf>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace
{

// Generous: the waits below end as soon as what they wait for has happened.
constexpr int kEventTimeoutMs = 60000;
constexpr int kIntervalMs = 200;

// Keys that occur twice in one object of `json`: QJsonDocument would keep one of them silently.
QStringList DuplicateKeys(const QByteArray &json)
{
    QStringList duplicates;
    // For each object or array open around the current place: an object's keys so far, or none.
    std::vector<std::optional<std::set<QByteArray>>> open;
    bool expectKey = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            qsizetype end = i + 1;
            while (end < json.size() && json[end] != '"')
                end += json[end] == '\\' ? 2 : 1;
            const QByteArray text = json.mid(i + 1, end - i - 1);
            if (expectKey && !open.empty() && open.back() && !open.back()->insert(text).second)
                duplicates << QString::fromUtf8(text);
            expectKey = false;
            i = end;
        } else if (c == '{') {
            open.emplace_back(std::set<QByteArray>{});
            expectKey = true;
        } else if (c == '[') {
            open.emplace_back(std::nullopt);
        } else if ((c == '}' || c == ']') && !open.empty()) {
            open.pop_back();
        } else if (c == ',') {
            expectKey = !open.empty() && open.back().has_value();
        }
    }
    return duplicates;
}

QStringList MonitorArgs(const QStringList &more)
{
    return QStringList{"monitor",
                       "--interval",
                       QString::number(kIntervalMs),
                       "--probe-wait",
                       QString::number(kLoadedProbeWait.count()),
                       "--wait",
                       QString::number(kLoadedReplySlack.count())} +
           more;
}

// A port on 127.0.0.1 that nobody listens on right now.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return ntohs(a.sin_port);
}

// A plain HTTP GET on 127.0.0.1; the body, or empty when nothing answered.
QByteArray HttpGet(int port, const QByteArray &target)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray response;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const QByteArray request =
            "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (write(fd, request.constData(), request.size()) == request.size()) {
            QDeadlineTimer deadline(10000);
            char buf[4096];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                    break;
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                response.append(buf, n);
            }
        }
    }
    close(fd);
    const int body = response.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : response.mid(body + 4);
}

// The device's exclusive flag, as the next program to open it would find it.
int ExclusiveFlag(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int flag = -1;
    ioctl(fd, TIOCGEXCL, &flag);
    close(fd);
    return flag;
}

// Whether the port can be had again, exclusively, the way the program opens it.
bool Reopenable(const std::string &path)
{
    ComPort port;
    const bool opened = OpenComPort(port, path.c_str(), 256, 256, 2400) == 1;
    CloseComPort(port);
    return opened;
}

// glimtrace-cli monitor --json running, its output read as it comes.
class MonitorProcess
{
public:
    // `fileSizeLimit`: the files it writes end there (the disk fills up while it runs).
    void start(const QStringList &args, const QString &ports, rlim_t fileSizeLimit = 0)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GLIMTRACE_PORTS"), ports);
        m_process.setProcessEnvironment(env);
        if (fileSizeLimit > 0)
            m_process.setChildProcessModifier([fileSizeLimit] {
                // Past the limit a write fails with EFBIG (the signal ignored), as on a full disk.
                const rlimit fileSize{fileSizeLimit, fileSizeLimit};
                if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                    _exit(95);
            });
        m_process.start(QStringLiteral(GLIMTRACE_CLI_PATH), args);
    }
    // The ports as bytes, which a QString would not carry (a path that is not UTF-8).
    void start(const QStringList &args, const QByteArray &ports)
    {
        const QByteArray before = qgetenv("GLIMTRACE_PORTS");
        qputenv("GLIMTRACE_PORTS", ports);
        m_process.start(QStringLiteral(GLIMTRACE_CLI_PATH), args);
        m_process.waitForStarted();
        if (before.isNull())
            qunsetenv("GLIMTRACE_PORTS");
        else
            qputenv("GLIMTRACE_PORTS", before);
    }
    QProcess &process() { return m_process; }

    // Reads until `done` holds or the deadline passes.
    bool waitFor(const std::function<bool()> &done, int timeoutMs = kEventTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            take();
            if (done())
                return true;
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(std::min<qint64>(200, deadline.remainingTime() + 1)));
        }
    }
    bool finish(int signal)
    {
        ::kill(pid_t(m_process.processId()), signal);
        const bool ended = m_process.waitForFinished(kEventTimeoutMs);
        take();
        return ended;
    }

    const std::vector<QJsonObject> &objects() const { return m_objects; }
    QByteArray err() { return m_err += m_process.readAllStandardError(); }

    std::vector<QJsonObject> of(const QString &kind, const QString &board = {}) const
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject &o : m_objects)
            if (o["kind"].toString() == kind && (board.isEmpty() || o["board"].toString() == board))
                found.push_back(o);
        return found;
    }
    int valid(const QString &board) const
    {
        int n = 0;
        for (const QJsonObject &o : of("detection", board))
            n += o["valid"].toBool() ? 1 : 0;
        return n;
    }
    int boardEvents(const QString &board, const QString &event) const
    {
        int n = 0;
        for (const QJsonObject &o : of("board", board))
            n += o["event"].toString() == event ? 1 : 0;
        return n;
    }

private:
    void take()
    {
        m_out += m_process.readAllStandardOutput();
        int end;
        while ((end = m_out.indexOf('\n')) >= 0) {
            // Each line one well-formed object, no key twice in any object.
            const QByteArray line = m_out.left(end);
            m_out.remove(0, end + 1);
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line.constData());
            QVERIFY2(DuplicateKeys(line).isEmpty(),
                     qPrintable(DuplicateKeys(line).join(",") + " twice in " + line));
            m_objects.push_back(doc.object());
        }
    }

    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    std::vector<QJsonObject> m_objects;
};

std::unique_ptr<SimBoard> StartBoard(SimFaults faults, const std::string &link = {},
                                     SimPersonality personality = SimPersonality::Board)
{
    auto board = std::make_unique<SimBoard>(std::move(faults), personality);
    if (!board->start(link))
        return nullptr;
    // The test may run as root and the program as another user: the device is everyone's.
    chmod(board->devicePath().c_str(), 0666);
    return board;
}

std::vector<QJsonObject> Of(const std::vector<QJsonObject> &objects, const QString &kind,
                            const QString &board = {})
{
    std::vector<QJsonObject> found;
    for (const QJsonObject &o : objects)
        if (o["kind"].toString() == kind && (board.isEmpty() || o["board"].toString() == board))
            found.push_back(o);
    return found;
}

int ValidOf(const std::vector<QJsonObject> &objects, const QString &board)
{
    int n = 0;
    for (const QJsonObject &o : Of(objects, "detection", board))
        n += o["valid"].toBool() ? 1 : 0;
    return n;
}

// The board a "found" event on `path` named, "" while there is none.
QString FoundOn(const std::vector<QJsonObject> &objects, const QString &path)
{
    for (const QJsonObject &o : Of(objects, "board"))
        if (o["event"].toString() == "found" && o["path"].toString() == path)
            return o["board"].toString();
    return {};
}

// Text that other threads write, read by the test as it grows.
class SharedText : public std::streambuf
{
public:
    QByteArray text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

protected:
    int overflow(int c) override
    {
        if (c != traits_type::eof()) {
            std::lock_guard lock(m_mutex);
            m_text.append(char(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        std::lock_guard lock(m_mutex);
        m_text.append(s, qsizetype(n));
        return n;
    }

private:
    mutable std::mutex m_mutex;
    QByteArray m_text;
};

// A reader that has stopped reading (a pager scrolled back, Ctrl-S): a write waits until it is
// let go.
class StoppedReader : public std::streambuf
{
public:
    void letGo()
    {
        {
            std::lock_guard lock(m_mutex);
            m_reading = true;
        }
        m_condition.notify_all();
    }
    QByteArray text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

protected:
    int overflow(int c) override
    {
        const char byte = char(c);
        return c == traits_type::eof() ? traits_type::not_eof(c) : (xsputn(&byte, 1), c);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_reading; });
        m_text.append(s, qsizetype(n));
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_reading = false;
    QByteArray m_text;
};

// monitor in this process, for what no command-line option hands it: a sysfs tree in which the
// simulated boards are USB devices with serial numbers. Ended as a service is, by SIGTERM.
class MonitorInProcess
{
public:
    ~MonitorInProcess()
    {
        if (m_thread.joinable())
            finish();
    }
    // `out`: where its output goes, if not to objects().
    void start(const Options &o, const QString &ports, std::streambuf *out = nullptr)
    {
        m_savedPorts = qgetenv("GLIMTRACE_PORTS");
        qputenv("GLIMTRACE_PORTS", ports.toLocal8Bit());
        m_stop = std::make_unique<StopOnSignals>();
        if (out)
            m_outStream.rdbuf(out);
        m_thread = std::thread([this, o] { m_status = Monitor(o, m_outStream, m_errStream); });
    }
    bool waitFor(const std::function<bool()> &done, int timeoutMs = kEventTimeoutMs)
    {
        return WaitFor(done, std::chrono::milliseconds(timeoutMs));
    }
    int finish()
    {
        ::kill(getpid(), SIGTERM);
        m_thread.join();
        m_stop.reset();
        qputenv("GLIMTRACE_PORTS", m_savedPorts);
        return m_status;
    }
    std::vector<QJsonObject> objects() const
    {
        std::vector<QJsonObject> objects;
        for (const QByteArray &line : m_out.text().split('\n'))
            if (!line.isEmpty())
                objects.push_back(QJsonDocument::fromJson(line).object());
        return objects;
    }
    QByteArray err() const { return m_err.text(); }

private:
    SharedText m_out, m_err;
    std::ostream m_outStream{&m_out}, m_errStream{&m_err};
    std::unique_ptr<StopOnSignals> m_stop;
    std::thread m_thread;
    int m_status = -1;
    QByteArray m_savedPorts;
};

// Another program holding the port (another monitor, watch, a terminal program): its lock, which
// stops every program of ours, root too.
int HoldPort(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// How often the device was opened since the count began: each look of the monitor at a held
// port opens it, then finds it locked.
class OpenCount
{
public:
    explicit OpenCount(const std::string &path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_fd, path.c_str(), IN_OPEN);
    }
    ~OpenCount() { close(m_fd); }
    int count()
    {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof buf)) > 0)
            for (char *p = buf; p < buf + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                m_opens += (e->mask & IN_OPEN) ? 1 : 0;
                p += sizeof(inotify_event) + e->len;
            }
        return m_opens;
    }

private:
    int m_fd;
    int m_opens = 0;
};

int Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Clients that connect and never finish a request: half send nothing at all, half the first line
// of one. Each connection the server lets go is made again at once, so that there are always
// `count` of them.
class IdleClients
{
public:
    IdleClients(int port, int count)
        : m_thread([this, port, count] {
              std::vector<int> fds(std::size_t(count), -1);
              while (!m_stop) {
                  for (std::size_t i = 0; i < fds.size(); ++i) {
                      if (fds[i] >= 0)
                          continue;
                      fds[i] = Connect(port);
                      if (fds[i] >= 0 && i % 2 == 1)
                          (void)!write(fds[i], "GET /metrics HTTP/1.1\r\n", 23);
                      m_connections += fds[i] >= 0 ? 1 : 0;
                  }
                  std::vector<pollfd> p;
                  for (int fd : fds)
                      p.push_back({fd, POLLIN, 0});
                  poll(p.data(), nfds_t(p.size()), 50);
                  for (std::size_t i = 0; i < fds.size(); ++i) {
                      char buf[512];
                      if (p[i].revents && read(fds[i], buf, sizeof buf) <= 0) {
                          close(fds[i]);
                          fds[i] = -1;
                      }
                  }
              }
              for (int fd : fds)
                  if (fd >= 0)
                      close(fd);
          })
    {
    }
    ~IdleClients()
    {
        m_stop = true;
        m_thread.join();
    }
    int connections() const { return m_connections; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// A real Prometheus scraping the given targets (job name -> metrics port) once a second, with a
// second's timeout: a scrape that waits longer makes `up` 0.
class Prometheus
{
public:
    bool start(const QString &dir, const std::map<QString, int> &targets)
    {
        m_port = FreePort();
        QFile config(dir + "/prometheus.yml");
        if (!config.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n";
        for (const auto &[job, port] : targets)
            text += QStringLiteral("  - job_name: %1\n    static_configs:\n"
                                   "      - targets: ['127.0.0.1:%2']\n")
                        .arg(job)
                        .arg(port)
                        .toUtf8();
        config.write(text);
        config.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(
            QStringLiteral(GLIMTRACE_PROMETHEUS_PATH),
            {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + dir + "/data",
             "--web.listen-address=127.0.0.1:" + QString::number(m_port), "--log.level=warn"});
        return m_process.waitForStarted();
    }
    ~Prometheus()
    {
        m_process.terminate();
        m_process.waitForFinished(kEventTimeoutMs);
    }
    // What Prometheus answers for one series, "" while it has none.
    QString query(const QString &promql)
    {
        const QByteArray body =
            HttpGet(m_port, "/api/v1/query?query=" + QUrl::toPercentEncoding(promql));
        const QJsonArray result =
            QJsonDocument::fromJson(body).object()["data"].toObject()["result"].toArray();
        return result.size() == 1 ? result[0].toObject()["value"].toArray()[1].toString()
                                  : QString();
    }
    // Waits until the answer for `promql` holds.
    bool waitFor(const QString &promql, const std::function<bool(const QString &)> &holds)
    {
        QDeadlineTimer deadline(kEventTimeoutMs);
        while (!holds(query(promql))) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForFinished(250);
        }
        return true;
    }
    QByteArray log() { return m_process.readAll(); }

private:
    QProcess m_process;
    int m_port = 0;
};

// What each board of the rack must have shown.
struct RackBoard {
    const char *name;
    int found;
    int lost;
    bool invalid;    // requests without a valid reply (the stalled board)
    QStringList csv; // rows of the fault log, after the time and the board
    bool inSummaryPresent;
};

const RackBoard kRack[] = {
    {"healthy", 1, 0, false, {"5,5,red,failed"}, true},
    {"slow", 1, 0, false, {"33,9,green,failed"}, true},
    {"stalled", 1, 0, true, {"20,4,blue,failed"}, true},
    {"pulled and plugged in again", 2, 1, false, {",,,board lost", ",,,board found again"}, true},
};

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rackBoard_data();
    void rackBoard();
    void decoyIsNoBoard();
    void textNamesTheBoard();
    void pulledBoardIsLostAtOnce();
    void logKeepsWhatIsThere_data();
    void logKeepsWhatIsThere();
    void logWriteFailsMidRun();
    void metricsAddressRefused_data();
    void metricsAddressRefused();
    void metricsLabelsAreUtf8_data();
    void metricsLabelsAreUtf8();
    void prometheusCountsWhatEachBoardSent();
    void rackKeepsWatching();
    void readerLeavingEndsAtOnce();
    void logLockHeldStopsNoBoard();
    void logEmptiedMidRun();
    void invalidRepliesCountRequests();
    void lateReplyTimedAtArrival_data();
    void lateReplyTimedAtArrival();
    void quietKeepsTheLogAndTheCounts();
    void oddIdentitiesStayApart();
    void fullQueueSaysWhatItDropped();
    void stoppedTerminalStopsNoBoard();

private:
    QTemporaryDir m_dir;
    std::map<QString, std::unique_ptr<SimBoard>> m_boards;
    std::unique_ptr<SimBoard> m_decoy;
    std::map<QString, QString> m_id; // the board each row names, as monitor names it
    MonitorProcess m_monitor;
    int m_healthyGrewWhileStalled = 0;
    int m_healthyDuringStalledRequest = 0;
    int m_status = -1;
    QByteArray m_csv;
    QJsonObject m_summary;
};

// One rack for the table below: several boards on one host, one slow, one that stalls, one pulled
// out and plugged in again on the same path, and a decoy that never answers.
void TestMonitor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    chmod(m_dir.path().toLocal8Bit().constData(), 0755);
    SimFaults healthy;
    healthy.failedChannels = {5};
    SimFaults slow;
    slow.failedChannels = {33};
    slow.replyDelay = std::chrono::milliseconds(kIntervalMs * 3 / 4);
    SimFaults stalled;
    stalled.failedChannels = {20};
    stalled.stallAfter = 3;
    SimFaults pulled;
    pulled.comeBackAfter = std::chrono::milliseconds(300);
    m_boards["healthy"] = StartBoard(healthy);
    m_boards["slow"] = StartBoard(slow);
    m_boards["stalled"] = StartBoard(stalled);
    m_boards["pulled and plugged in again"] =
        StartBoard(pulled, (m_dir.path() + "/board-pulled").toStdString());
    m_decoy = StartBoard({}, {}, SimPersonality::Silent);
    QStringList ports{QString::fromStdString(m_decoy->path())};
    for (auto &[name, board] : m_boards) {
        QVERIFY(board);
        ports << QString::fromStdString(board->path());
        // Without a USB serial number or port, a board is known by its path.
        m_id[name] = QString::fromStdString(board->path());
    }
    const QString log = m_dir.path() + "/faults.csv";
    m_monitor.start(MonitorArgs({"--json", "--log", log}), ports.join(':'));

    // Every board found; the stalled one stops taking bytes after its third reply, and while its
    // requests go unanswered the healthy board's detections keep coming.
    const QString healthyId = m_id["healthy"], stalledId = m_id["stalled"];
    QVERIFY2(m_monitor.waitFor([&] { return m_monitor.of("board").size() >= 4; }), m_monitor.err());
    QVERIFY(m_monitor.waitFor([&] { return m_monitor.valid(stalledId) == 3; }));
    const int healthyAtStall = m_monitor.valid(healthyId);
    QVERIFY(m_monitor.waitFor([&] {
        return m_monitor.of("detection", stalledId).size() >= 5 &&
               m_monitor.valid(healthyId) >= healthyAtStall + 10;
    }));
    m_healthyGrewWhileStalled = m_monitor.valid(healthyId) - healthyAtStall;
    // The stalled board's first unanswered request waits for the line through the whole write
    // bound (seconds); the healthy board's detections go on meanwhile, not after it.
    const auto &objects = m_monitor.objects();
    std::size_t stalledFirstInvalid = objects.size(), stalledLastValid = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]["kind"].toString() != "detection" || objects[i]["board"] != stalledId)
            continue;
        if (objects[i]["valid"].toBool())
            stalledLastValid = i;
        else
            stalledFirstInvalid = std::min(stalledFirstInvalid, i);
    }
    for (std::size_t i = stalledLastValid; i < stalledFirstInvalid; ++i)
        m_healthyDuringStalledRequest +=
            objects[i]["kind"].toString() == "detection" && objects[i]["board"] == healthyId;

    // Pulled out after a few detections, and back on the same path.
    SimBoard &pulledBoard = *m_boards["pulled and plugged in again"];
    const QString pulledId = m_id["pulled and plugged in again"];
    QVERIFY(m_monitor.waitFor([&] { return m_monitor.valid(pulledId) >= 3; }));
    const std::string before = pulledBoard.devicePath();
    pulledBoard.hangUp();
    QVERIFY(m_monitor.waitFor([&] { return m_monitor.boardEvents(pulledId, "lost") == 1; }));
    QVERIFY(m_monitor.waitFor([&] {
        if (pulledBoard.devicePath() != before)
            chmod(pulledBoard.devicePath().c_str(), 0666);
        return m_monitor.boardEvents(pulledId, "found") == 2;
    }));
    const int validBeforeBack = m_monitor.valid(pulledId);
    QVERIFY(m_monitor.waitFor([&] { return m_monitor.valid(pulledId) >= validBeforeBack + 3; }));

    QVERIFY(m_monitor.finish(SIGTERM));
    m_status = m_monitor.process().exitCode();
    QVERIFY(!m_monitor.objects().empty());
    m_summary = m_monitor.objects().back();
    QFile csv(log);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    m_csv = csv.readAll();
}

void TestMonitor::rackBoard_data()
{
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < std::size(kRack); ++i)
        QTest::newRow(kRack[i].name) << int(i);
}

void TestMonitor::rackBoard()
{
    QFETCH(int, row);
    const RackBoard &expected = kRack[row];
    const QString id = m_id[expected.name];
    SimBoard &board = *m_boards[expected.name];

    // Ended by SIGTERM, as a service is: status 0, the summary last.
    QCOMPARE(m_status, 0);
    QCOMPARE(m_summary["kind"].toString(), QStringLiteral("summary"));
    QVERIFY(m_healthyGrewWhileStalled >= 10);
    QVERIFY2(m_healthyDuringStalledRequest >= 8,
             qPrintable(QString::number(m_healthyDuringStalledRequest)));

    QCOMPARE(m_monitor.boardEvents(id, "found"), expected.found);
    QCOMPARE(m_monitor.boardEvents(id, "lost"), expected.lost);
    for (const QJsonObject &e : m_monitor.of("board", id))
        QCOMPARE(e["path"].toString(), id);

    // Every reply the board sent was one detection, counted in order: none lost, none twice.
    const std::vector<QJsonObject> detections = m_monitor.of("detection", id);
    int run = 0, valid = 0, invalid = 0;
    for (const QJsonObject &d : detections) {
        QCOMPARE(d["run"].toInt(), ++run);
        QCOMPARE(d["path"].toString(), id);
        if (d["valid"].toBool())
            ++valid;
        else
            ++invalid;
    }
    // The one exception: a reply under way when SIGTERM ended the monitor (its wait cut short by
    // the ending is not a detection), which a slow board on a loaded machine may be sending.
    const int replies = board.statusReplies();
    QVERIFY2(valid == replies || valid + 1 == replies,
             qPrintable(QStringLiteral("%1 valid, %2 replies").arg(valid).arg(replies)));
    QCOMPARE(invalid > 0, expected.invalid);

    // The summary's list has the board with the same counts.
    QJsonObject summary;
    for (const QJsonValue &b : m_summary["boards"].toArray())
        if (b.toObject()["board"].toString() == id)
            summary = b.toObject();
    QCOMPARE(summary["detections"].toInt(), valid);
    QCOMPARE(summary["invalid"].toInt(), invalid);
    QCOMPARE(summary["present"].toBool(), expected.inSummaryPresent);
    QCOMPARE(summary["found"].toInt(), expected.found);
    QCOMPARE(summary["lost"].toInt(), expected.lost);

    // One log for the rack, its header naming the board column, each row naming its board.
    QVERIFY(m_csv.startsWith("time,board,channel,position,colour,state\r\n"));
    for (const QString &row : expected.csv)
        QVERIFY2(m_csv.contains(("," + id + "," + row + "\r\n").toUtf8()), m_csv.constData());

    // The port is put back: not exclusive any more, and the next program can have it.
    QCOMPARE(ExclusiveFlag(board.path()), 0);
    QVERIFY(Reopenable(board.path()));
}

void TestMonitor::decoyIsNoBoard()
{
    // Probed, never polled, never named.
    const std::string got = m_decoy->receivedLog();
    QVERIFY(got.find('?') != std::string::npos);
    QCOMPARE(got.find('T'), std::string::npos);
    for (const QJsonObject &o : m_monitor.objects())
        QVERIFY(o["board"].toString() != QString::fromStdString(m_decoy->path()));
    QCOMPARE(m_summary["boards"].toArray().size(), qsizetype(std::size(kRack)));
    QCOMPARE(ExclusiveFlag(m_decoy->path()), 0);
}

void TestMonitor::textNamesTheBoard()
{
    SimFaults faults;
    faults.failedChannels = {9, 40};
    auto failing = StartBoard(faults);
    auto good = StartBoard({});
    QVERIFY(failing && good);
    const QByteArray a = QByteArray::fromStdString(failing->path());
    const QByteArray b = QByteArray::fromStdString(good->path());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMTRACE_PORTS"), QString(a + ":" + b));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(GLIMTRACE_CLI_PATH), MonitorArgs({}));
    // A line a detection: the board, the time, the failed channels or "all good".
    const QRegularExpression failedLine("^" + QRegularExpression::escape(QString(a)) +
                                            " \\d{4}-\\d\\d-\\d\\dT[0-9:.]+[+-]\\d\\d:\\d\\d "
                                            "failed: channel 9 \\(position 1 green\\), "
                                            "channel 40 \\(position 8 blue\\)$",
                                        QRegularExpression::MultilineOption);
    const QRegularExpression goodLine("^" + QRegularExpression::escape(QString(b)) +
                                          " \\S+ all good$",
                                      QRegularExpression::MultilineOption);
    QByteArray out;
    QDeadlineTimer deadline(kEventTimeoutMs);
    while (!(failedLine.match(out).hasMatch() && goodLine.match(out).hasMatch()) &&
           !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    QVERIFY2(failedLine.match(out).hasMatch() && goodLine.match(out).hasMatch(), out.constData());
    QVERIFY(out.contains("board " + a + " found on COM1 " + a + "\n"));
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(kEventTimeoutMs));
    QCOMPARE(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    // The summary: a line for each board (in the order they were found), its failed channels
    // below it.
    QVERIFY2(out.contains("\nsummary: 2 boards\nboard "), out.constData());
    QVERIFY(out.contains("board " + a + " (" + a + ", present): "));
    QVERIFY(out.contains(
        "; 2 channels failed at least once\n  channel 9 (position 1 green): failed in "));
    QVERIFY(out.contains("board " + b + " (" + b + ", present): "));
}

void TestMonitor::pulledBoardIsLostAtOnce()
{
    // Pulled out between two detections ten minutes apart: lost now, not at the next one.
    auto board = StartBoard({});
    QVERIFY(board);
    const QString id = QString::fromStdString(board->path());
    MonitorProcess monitor;
    monitor.start(MonitorArgs({"--json"}).replaceInStrings(QString::number(kIntervalMs), "600000"),
                  id);
    QVERIFY(monitor.waitFor([&] { return monitor.valid(id) == 1; }));
    board->hangUp();
    QVERIFY(monitor.waitFor([&] { return monitor.boardEvents(id, "lost") == 1; }));
    QVERIFY(monitor.finish(SIGTERM));
    QCOMPARE(monitor.process().exitCode(), 0);
}

void TestMonitor::logKeepsWhatIsThere_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("appended");
    QTest::addColumn<QByteArray>("reason");
    const QByteArray row = "2026-01-01T00:00:00.000+00:00,KB-1,5,5,red,failed\r\n";
    QTest::newRow("a rack's log, appended")
        << "time,board,channel,position,colour,state\r\n" + row << 0 << true << QByteArray();
    // A log of an older version: its rows have no board, and are not mixed in.
    QTest::newRow("an older log, refused")
        << QByteArray("time,channel,position,colour,state\r\n2026-01-01T00:00:00.000+00:00,"
                      "5,5,red,failed\r\n")
        << 74 << false << QByteArray("without the board column");
    QTest::newRow("another file, refused")
        << QByteArray("name,value\r\nx,1\r\n") << 74 << false << QByteArray("has another header");
}

void TestMonitor::logKeepsWhatIsThere()
{
    QFETCH(QByteArray, before);
    QFETCH(int, status);
    QFETCH(bool, appended);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    QFile log(dir.path() + "/faults.csv");
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(before);
    log.close();
    SimFaults faults;
    faults.failedChannels = {9};
    auto board = StartBoard(faults);
    QVERIFY(board);
    MonitorProcess monitor;
    monitor.start(MonitorArgs({"--json", "--log", log.fileName(), "--timeout", "60"}),
                  QString::fromStdString(board->path()));
    if (appended) {
        QVERIFY(monitor.waitFor(
            [&] { return monitor.valid(QString::fromStdString(board->path())) >= 1; }));
        QVERIFY(monitor.finish(SIGTERM));
        QCOMPARE(monitor.process().exitCode(), status);
    } else {
        QVERIFY(monitor.process().waitForFinished(kEventTimeoutMs));
        QCOMPARE(monitor.process().exitCode(), status);
        QVERIFY2(monitor.err().contains(reason), monitor.err().constData());
        QCOMPARE(board->receivedLog(), std::string());
    }
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray after = log.readAll();
    QVERIFY(after.startsWith(before));
    QCOMPARE(after.contains(("," + board->path() + ",9,1,green,failed\r\n").c_str()), appended);
}

// The disk fills up while the monitor runs: the row that cannot be written is taken back, and the
// monitor ends at once with 74 and the reason, its log holding only whole rows, the port put back.
void TestMonitor::logWriteFailsMidRun()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/faults.csv";
    const QByteArray header = "time,board,channel,position,colour,state\r\n";
    SimFaults faults;
    faults.failedChannels = {9};
    auto board = StartBoard(faults);
    QVERIFY(board);
    MonitorProcess monitor;
    monitor.start(MonitorArgs({"--json", "--log", path, "--timeout", "60"}),
                  QString::fromStdString(board->path()), header.size() + 10);
    QVERIFY(monitor.process().waitForFinished(kEventTimeoutMs));
    QCOMPARE(monitor.process().exitCode(), 74);
    QVERIFY2(monitor.err().contains("fault log"), monitor.err().constData());
    // The summary, written after the failed row, says the status the monitor ends with.
    QVERIFY(monitor.waitFor([&] { return !monitor.of("summary").empty(); }));
    QCOMPARE(monitor.of("summary").back()["status"].toInt(), 74);
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), header);
    QCOMPARE(ExclusiveFlag(board->path()), 0);
    QVERIFY(Reopenable(board->path()));
}

void TestMonitor::metricsAddressRefused_data()
{
    QTest::addColumn<QString>("address"); // %1: a free port, %2: a port another program holds
    QTest::addColumn<QString>("reason");
    QTest::newRow("port taken") << "127.0.0.1:%2"
                                << "Address already in use";
    QTest::newRow(":PORT taken") << ":%2"
                                 << "Address already in use";
    QTest::newRow("not this machine's address") << "192.0.2.1:%1"
                                                << "Cannot assign requested address";
    QTest::newRow("a name, not an address") << "localhost:%1"
                                            << "is not an IPv4 address";
    QTest::newRow("an IPv6 address") << "[::1]:%1"
                                     << "takes IPv4 addresses only";
}

void TestMonitor::metricsAddressRefused()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    QCOMPARE(bind(held, reinterpret_cast<sockaddr *>(&a), size), 0);
    QCOMPARE(listen(held, 1), 0);
    QCOMPARE(getsockname(held, reinterpret_cast<sockaddr *>(&a), &size), 0);
    const QString given = QString(address)
                              .replace("%1", QString::number(FreePort()))
                              .replace("%2", QString::number(ntohs(a.sin_port)));

    auto board = StartBoard({});
    QVERIFY(board);
    MonitorProcess monitor;
    monitor.start(MonitorArgs({"--metrics", given}), QString::fromStdString(board->path()));
    QVERIFY(monitor.process().waitForFinished(kEventTimeoutMs));
    close(held);
    QCOMPARE(monitor.process().exitCode(), 64);
    const QByteArray err = monitor.err();
    QVERIFY2(err.contains("cannot serve metrics on "), err.constData());
    QVERIFY2(err.contains(reason.toUtf8()), err.constData());
    // At once, before any board was touched.
    QCOMPARE(board->receivedLog(), std::string());
}

void TestMonitor::metricsLabelsAreUtf8_data()
{
    QTest::addColumn<QByteArray>("name");  // the board's link, in the test's folder
    QTest::addColumn<QByteArray>("label"); // the end of its board label as /metrics has it
    QTest::newRow("UTF-8 as it is") << QByteArray("b\xc3\xa9") << QByteArray("b\xc3\xa9\"");
    QTest::newRow("not UTF-8, a control byte, a quote")
        << QByteArray("b\xff\x01\"x") << QByteArray("b\\\\xff\\\\x01\\\"x\"");
    QTest::newRow("a cut UTF-8 character") << QByteArray("b\xc3") << QByteArray("b\\\\xc3\"");
    // The text \x01, not the byte: another label than the byte's.
    QTest::newRow("a backslash") << QByteArray("b\\x01") << QByteArray("b\\\\x5cx01\"");
}

// One label that is not UTF-8 makes Prometheus refuse the whole scrape, every board's series.
void TestMonitor::metricsLabelsAreUtf8()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, label);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto board = StartBoard({}, (dir.path().toUtf8() + "/" + name).toStdString());
    QVERIFY(board);
    const int port = FreePort();
    MonitorProcess monitor;
    monitor.start(MonitorArgs({"--json", "--metrics", ":" + QString::number(port)}),
                  QByteArray::fromStdString(board->path()));
    QVERIFY(monitor.waitFor([&] { return !monitor.of("board").empty(); }));
    const QByteArray body = HttpGet(port, "/metrics");
    QVERIFY(monitor.finish(SIGTERM));
    QCOMPARE(monitor.process().exitCode(), 0);
    QVERIFY2(QString::fromUtf8(body).toUtf8() == body, body.constData());
    QVERIFY2(body.contains("glimtrace_detections_total{board=\"" + dir.path().toUtf8() + "/" +
                           label + "}"),
             body.constData());
}

// A real Prometheus scrapes monitor; what it answers for each board's channel failures is what
// each simulated board sent. Each board stops taking bytes after its own number of replies, so
// that its counts are final and can be waited for.
void TestMonitor::prometheusCountsWhatEachBoardSent()
{
    struct Flickering {
        std::map<int, int> flicker; // channel -> one in K
        int replies;
    };
    const Flickering rack[] = {
        {{{3, 2}, {10, 3}}, 12},
        {{{7, 2}}, 18},
        {{{41, 4}, {0, 2}}, 15},
    };
    std::vector<std::unique_ptr<SimBoard>> boards;
    QStringList ports;
    for (const Flickering &f : rack) {
        SimFaults faults;
        faults.flicker = f.flicker;
        faults.flickerSeed = 7;
        faults.stallAfter = f.replies;
        boards.push_back(StartBoard(faults));
        QVERIFY(boards.back());
        ports << QString::fromStdString(boards.back()->path());
    }
    const int metricsPort = FreePort(), prometheusPort = FreePort();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile config(dir.path() + "/prometheus.yml");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("global:\n  scrape_interval: 1s\n"
                                "scrape_configs:\n  - job_name: glimtrace\n"
                                "    static_configs:\n      - targets: ['127.0.0.1:%1']\n")
                     .arg(metricsPort)
                     .toUtf8());
    config.close();

    MonitorProcess monitor;
    monitor.start(MonitorArgs({"--json", "--metrics", ":" + QString::number(metricsPort)}),
                  ports.join(':'));
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start(
        QStringLiteral(GLIMTRACE_PROMETHEUS_PATH),
        {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + dir.path() + "/data",
         "--web.listen-address=127.0.0.1:" + QString::number(prometheusPort), "--log.level=warn"});
    QVERIFY2(prometheus.waitForStarted(), qPrintable(prometheus.errorString()));

    // What Prometheus answers for one series, "" while it has none.
    auto query = [&](const QString &promql) {
        const QByteArray body =
            HttpGet(prometheusPort, "/api/v1/query?query=" + QUrl::toPercentEncoding(promql));
        const QJsonArray result =
            QJsonDocument::fromJson(body).object()["data"].toObject()["result"].toArray();
        return result.size() == 1 ? result[0].toObject()["value"].toArray()[1].toString()
                                  : QString();
    };
    for (std::size_t i = 0; i < boards.size(); ++i) {
        SimBoard &board = *boards[i];
        const QString id = ports[int(i)];
        // The board's replies are all out; what it sent is final.
        QVERIFY(monitor.waitFor([&] { return monitor.valid(id) == rack[i].replies; }));
        // The board counts a reply once it is written: the monitor may have read it first.
        QTRY_COMPARE(board.statusReplies(), rack[i].replies);
        std::map<QString, QString> expected;
        expected[QStringLiteral("glimtrace_detections_total{board=\"%1\"}").arg(id)] =
            QString::number(rack[i].replies);
        expected[QStringLiteral("glimtrace_board_up{board=\"%1\"}").arg(id)] = "1";
        for (const auto &[channel, oneIn] : rack[i].flicker)
            expected[QStringLiteral("glimtrace_channel_failures_total{board=\"%1\",channel=\"%2\"}")
                         .arg(id)
                         .arg(channel)] = QString::number(board.flickered(channel));
        // A channel that never failed has its series, at 0.
        expected[QStringLiteral("glimtrace_channel_failures_total{board=\"%1\",channel=\"47\"}")
                     .arg(id)] = "0";
        for (const auto &[promql, value] : expected) {
            QString answer;
            QDeadlineTimer deadline(kEventTimeoutMs);
            while ((answer = query(promql)) != value && !deadline.hasExpired() &&
                   prometheus.state() == QProcess::Running)
                prometheus.waitForFinished(250); // Prometheus scrapes once a second
            QVERIFY2(answer == value, qPrintable(promql + " = '" + answer + "', not " + value +
                                                 "\n" + prometheus.readAll()));
            qInfo("%s = %s (Prometheus's answer; the board's own count: %s)", qPrintable(promql),
                  qPrintable(answer), qPrintable(value));
        }
    }
    prometheus.terminate();
    QVERIFY(prometheus.waitForFinished(kEventTimeoutMs));
    QVERIFY(monitor.finish(SIGINT));
    QCOMPARE(monitor.process().exitCode(), 0);
}

// A rack as a lab runs it for days, with a real Prometheus scraping it: a board another program
// holds at the start, taken once it is freed; two boards flashed with one serial number, kept
// apart; fifty clients that connect and never ask, beside Prometheus's scrapes; and, in a second
// monitor, an output that nobody reads.
void TestMonitor::rackKeepsWatching()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto first = StartBoard(SimFaults{{3}});
    auto second = StartBoard(SimFaults{{40}});
    auto held = StartBoard(SimFaults{{7}});
    auto unread = StartBoard({});
    QVERIFY(first && second && held && unread);
    FakeUsbSysfs sysfs;
    sysfs.addBoard(first->path(), "GT-0001");
    sysfs.addBoard(second->path(), "GT-0001");
    sysfs.addBoard(held->path(), "GT-0009");
    const int holder = HoldPort(held->path());
    QVERIFY(holder >= 0);
    OpenCount looks(held->path());

    const int metricsPort = FreePort(), unreadMetricsPort = FreePort();
    Prometheus prometheus;
    QVERIFY(prometheus.start(dir.path(), {{"rack", metricsPort}, {"unread", unreadMetricsPort}}));

    Options o;
    o.command = "monitor";
    o.json = true;
    o.intervalMs = kIntervalMs;
    o.probeWaitMs = int(kLoadedProbeWait.count());
    o.waitMs = int(kLoadedReplySlack.count());
    o.logPath = (dir.path() + "/faults.csv").toStdString();
    o.metricsAddress = "127.0.0.1:" + std::to_string(metricsPort);
    const SysfsClassTtyFor sysfsRoot(sysfs.classTtyPath());
    MonitorInProcess rack;
    rack.start(o,
               QString::fromStdString(first->path() + ":" + second->path() + ":" + held->path()));

    // The phases below wait on clocks (a look at the held port now and then, a scrape a second,
    // the second monitor's detections); they overlap rather than follow one another.

    // A second monitor whose output nobody reads: its pipe fills, and its counts go on (looked at
    // at the end).
    const QString fifo = dir.path() + "/unread";
    QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const int reader = open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    QVERIFY(fcntl(reader, F_SETPIPE_SZ, 4096) > 0);
    QProcess stalled;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GLIMTRACE_PORTS", QString::fromStdString(unread->path()));
    stalled.setProcessEnvironment(env);
    stalled.setStandardOutputFile(fifo);
    stalled.start(
        QStringLiteral(GLIMTRACE_CLI_PATH),
        MonitorArgs({"--json", "--metrics", "127.0.0.1:" + QString::number(unreadMetricsPort)}));
    QVERIFY(stalled.waitForStarted());

    // The held board: said once, in the output and in words, and looked at again for longer than
    // the fifteen looks the window gives a port; then freed, and taken.
    const QString heldPath = QString::fromStdString(held->path());
    QVERIFY2(rack.waitFor([&] {
        for (const QJsonObject &e : Of(rack.objects(), "board"))
            if (e["event"].toString() == "busy" && e["path"].toString() == heldPath)
                return true;
        return false;
    }),
             rack.err());

    // Idle and half-open clients beside Prometheus: a scrape is never kept waiting past its
    // second, and the metrics answer at once. Meanwhile the held port is looked at again.
    const QString rackUp = QStringLiteral("up{job=\"rack\"}");
    QVERIFY(prometheus.waitFor(rackUp, [](const QString &v) { return v == "1"; }));
    {
        IdleClients idle(metricsPort, 50);
        QVERIFY(rack.waitFor([&] { return idle.connections() >= 50; }));
        const qint64 idleSince = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(HttpGet(metricsPort, "/metrics").contains("glimtrace_board_up"));
        auto window = [&] {
            return QString::number((QDateTime::currentMSecsSinceEpoch() - idleSince) / 1000) + "s";
        };
        QVERIFY(prometheus.waitFor(QString(), [&](const QString &) {
            return prometheus.query("count_over_time(" + rackUp + "[" + window() + "])").toInt() >=
                   10;
        }));
        const QString w = window();
        QCOMPARE(prometheus.query("min_over_time(" + rackUp + "[" + w + "])"), QStringLiteral("1"));
        qInfo("up stayed 1 through %s of scrapes beside 50 idle clients (%d connections made)",
              qPrintable(w), idle.connections());
    }

    // The held port, looked at past the window's fifteen looks, freed and taken: the first open
    // is the search at the start, the seventeenth the sixteenth look.
    QVERIFY(rack.waitFor([&] { return looks.count() >= 17; }, 3 * kEventTimeoutMs));
    close(holder);
    const qint64 freedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(rack.waitFor([&] { return FoundOn(rack.objects(), heldPath) == "GT-0009"; }));
    qInfo("held board taken %lld ms after it was freed (after %d looks)",
          QDateTime::currentMSecsSinceEpoch() - freedAt, looks.count());
    int busyEvents = 0;
    for (const QJsonObject &e : Of(rack.objects(), "board"))
        busyEvents += e["event"].toString() == "busy";
    QCOMPARE(busyEvents, 1);
    QCOMPARE(rack.err().count("cannot be used"), 1);
    QVERIFY2(rack.err().contains("cannot be used: in use by another program; "),
             rack.err().constData());

    // One serial number, two boards: the second is told apart by its USB port, and says so.
    const QString firstPath = QString::fromStdString(first->path());
    const QString secondPath = QString::fromStdString(second->path());
    QString firstId, secondId;
    QVERIFY(rack.waitFor([&] {
        firstId = FoundOn(rack.objects(), firstPath);
        secondId = FoundOn(rack.objects(), secondPath);
        return !firstId.isEmpty() && !secondId.isEmpty() && ValidOf(rack.objects(), firstId) >= 5 &&
               ValidOf(rack.objects(), secondId) >= 5;
    }));
    QVERIFY(firstId != secondId);
    QVERIFY2(QStringList({firstId, secondId}).contains("GT-0001"), qPrintable(firstId + secondId));
    QVERIFY(QStringList({firstId, secondId})
                .filter(QRegularExpression("^GT-0001@usb-1-[12]$"))
                .size() == 1);
    QVERIFY2(rack.err().contains(
                 "two boards report serial number GT-0001: told apart by their USB ports"),
             rack.err().constData());

    // Each board its own series: its own failed channel, its own up.
    for (const auto &[id, failed, good] : {std::tuple{firstId, 3, 40}, std::tuple{secondId, 40, 3},
                                           std::tuple{QStringLiteral("GT-0009"), 7, 3}}) {
        const QString series =
            QStringLiteral("glimtrace_channel_failed{job=\"rack\",board=\"%1\",channel=\"%2\"}");
        QVERIFY(prometheus.waitFor(series.arg(id).arg(failed),
                                   [](const QString &v) { return v == "1"; }));
        QCOMPARE(prometheus.query(series.arg(id).arg(good)), QStringLiteral("0"));
        QCOMPARE(prometheus.query(
                     QStringLiteral("glimtrace_board_up{job=\"rack\",board=\"%1\"}").arg(id)),
                 QStringLiteral("1"));
    }

    // The second monitor's first lines are in the pipe, and nobody takes them; a page holds some
    // fifteen lines, and a monitor whose output stopped it would count no more than that.
    int queued = 0;
    QVERIFY(rack.waitFor([&] {
        ioctl(reader, FIONREAD, &queued);
        return queued > 0;
    }));
    const QString unreadCount = QStringLiteral("glimtrace_detections_total{job=\"unread\"}");
    QVERIFY2(prometheus.waitFor(unreadCount, [&](const QString &v) { return v.toInt() >= 40; }),
             qPrintable(prometheus.query(unreadCount)));
    ioctl(reader, FIONREAD, &queued);
    QVERIFY(queued <= 4096);
    qInfo("with its pipe unread (%d bytes in it), the monitor counted %s detections", queued,
          qPrintable(prometheus.query(unreadCount)));
    // The reader goes away: the monitor ends at once with 74, the port put back.
    close(reader);
    QVERIFY(stalled.waitForFinished(kEventTimeoutMs));
    QCOMPARE(stalled.exitCode(), 74);
    QCOMPARE(ExclusiveFlag(unread->path()), 0);

    QCOMPARE(rack.finish(), 0);
    const std::vector<QJsonObject> objects = rack.objects();
    QVERIFY(!objects.empty());
    const QJsonObject summary = objects.back();
    QCOMPARE(summary["kind"].toString(), QStringLiteral("summary"));
    QStringList seen;
    for (const QJsonValue &b : summary["boards"].toArray()) {
        seen << b.toObject()["board"].toString();
        QVERIFY(b.toObject()["present"].toBool());
        QCOMPARE(b.toObject()["serial"].toString(),
                 seen.last() == "GT-0009" ? QStringLiteral("GT-0009") : QStringLiteral("GT-0001"));
    }
    seen.sort();
    QStringList expected{firstId, secondId, "GT-0009"};
    expected.sort();
    QCOMPARE(seen, expected);

    // The log: each board's failed channel once, under its own name; nothing flipping between them.
    QFile csv(dir.path() + "/faults.csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray rows = csv.readAll();
    for (const auto &[id, failed, other] :
         {std::tuple{firstId, ",3,", ",40,"}, std::tuple{secondId, ",40,", ",3,"}}) {
        QCOMPARE(rows.count(("," + id + failed).toUtf8()), 1);
        QCOMPARE(rows.count(("," + id + other).toUtf8()), 0);
    }
}

// `monitor --interval 600000 | head -1`: the reader goes away after one line, and the monitor
// ends at once, not at the next detection ten minutes later.
void TestMonitor::readerLeavingEndsAtOnce()
{
    auto board = StartBoard({});
    QVERIFY(board);
    QTemporaryDir dir;
    const QString fifo = dir.path() + "/out";
    QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const int reader = open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    QProcess monitor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GLIMTRACE_PORTS", QString::fromStdString(board->path()));
    monitor.setProcessEnvironment(env);
    monitor.setStandardOutputFile(fifo);
    monitor.start(QStringLiteral(GLIMTRACE_CLI_PATH),
                  MonitorArgs({}).replaceInStrings(QString::number(kIntervalMs), "600000"));
    QVERIFY(monitor.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return board->statusReplies() == 1; }, kEventTimeoutMs));
    close(reader);
    QVERIFY(monitor.waitForFinished(kEventTimeoutMs));
    QCOMPARE(monitor.exitCode(), 74);
    QCOMPARE(board->statusReplies(), 1);
    QCOMPARE(ExclusiveFlag(board->path()), 0);
    QVERIFY(Reopenable(board->path()));
}

// Another program holds the log's lock (a script reading it): detections go on and their rows
// wait, in order, and come once the lock is let go. SIGTERM while it is held ends the monitor at
// once, with 0, saying what was not written.
void TestMonitor::logLockHeldStopsNoBoard()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/faults.csv";
    SimFaults faults;
    faults.flicker = {{12, 2}};
    auto board = StartBoard(faults);
    QVERIFY(board);
    const QString id = QString::fromStdString(board->path());
    MonitorProcess monitor;
    monitor.start(MonitorArgs({"--json", "--log", path}), id);
    QVERIFY(monitor.waitFor([&] { return monitor.valid(id) >= 1; }));
    const int lockFd = open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lockFd >= 0);
    QCOMPARE(flock(lockFd, LOCK_SH), 0);
    const int atLock = monitor.valid(id);
    QVERIFY2(monitor.waitFor([&] { return monitor.valid(id) >= atLock + 15; }), monitor.err());
    // Let go: the rows come, whole and in order.
    flock(lockFd, LOCK_UN);
    const int flickers = board->flickered(12);
    QFile log(path);
    auto rowsOf12 = [&] {
        if (!log.open(QIODevice::ReadOnly))
            return qsizetype(0);
        const QByteArray text = log.readAll();
        log.close();
        return text.count(",12,");
    };
    QVERIFY(monitor.waitFor([&] { return rowsOf12() > 2 && flickers > 0; }));
    // Held again, and SIGTERM meanwhile.
    QCOMPARE(flock(lockFd, LOCK_SH), 0);
    const int atSecondLock = monitor.valid(id);
    QVERIFY(monitor.waitFor([&] { return monitor.valid(id) >= atSecondLock + 5; }));
    QVERIFY(monitor.finish(SIGTERM));
    QCOMPARE(monitor.process().exitCode(), 0);
    close(lockFd);
    QCOMPARE(ExclusiveFlag(board->path()), 0);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = log.readAll().split('\n');
    QVERIFY(lines.first().startsWith("time,board,"));
    QByteArray previous;
    for (const QByteArray &line : lines.mid(1)) {
        if (line.isEmpty())
            continue;
        QVERIFY2(line.endsWith('\r'), line.constData());
        QVERIFY2(line.left(23) >= previous, line.constData()); // in order
        previous = line.left(23);
    }
}

// logrotate's copytruncate empties the log under the monitor: the rows after it have their
// header again, and the next start takes the file.
void TestMonitor::logEmptiedMidRun()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/faults.csv";
    const QByteArray header = "time,board,channel,position,colour,state\r\n";
    SimFaults faults;
    faults.flicker = {{12, 2}};
    auto board = StartBoard(faults);
    QVERIFY(board);
    const QString id = QString::fromStdString(board->path());
    MonitorProcess monitor;
    monitor.start(MonitorArgs({"--json", "--log", path}), id);
    QFile log(path);
    auto text = [&] {
        if (!log.open(QIODevice::ReadOnly))
            return QByteArray();
        const QByteArray all = log.readAll();
        log.close();
        return all;
    };
    QVERIFY(monitor.waitFor([&] { return text().count(",12,") >= 2; }));
    QVERIFY(log.resize(0));
    QVERIFY(monitor.waitFor([&] { return text().count(",12,") >= 2; }));
    QVERIFY2(text().startsWith(header), text().constData());
    QCOMPARE(text().count(header), 1);
    QVERIFY(monitor.finish(SIGTERM));
    QCOMPARE(monitor.process().exitCode(), 0);
    MonitorProcess again;
    again.start(MonitorArgs({"--json", "--log", path}), id);
    QVERIFY2(again.waitFor([&] { return again.valid(id) >= 1; }), again.err());
    QVERIFY(again.finish(SIGTERM));
    QCOMPARE(again.process().exitCode(), 0);
}

// A board whose replies come after their wait: a turn that only waits for an earlier request's
// reply sends nothing, and is no request without a reply.
void TestMonitor::invalidRepliesCountRequests()
{
    SimFaults faults;
    faults.replyDelay = std::chrono::milliseconds(kIntervalMs * 3);
    auto board = StartBoard(faults);
    QVERIFY(board);
    const QString id = QString::fromStdString(board->path());
    const int port = FreePort();
    MonitorProcess monitor;
    monitor.start({"monitor", "--interval", QString::number(kIntervalMs), "--probe-wait",
                   QString::number(kLoadedProbeWait.count()), "--wait", "100", "--json",
                   "--metrics", ":" + QString::number(port)},
                  id);
    auto counted = [&](const QByteArray &body, const QByteArray &name) {
        const QRegularExpression value("^" + QRegularExpression::escape(QString(name)) +
                                           "\\{board=\"[^\"]*\"\\} (\\d+)",
                                       QRegularExpression::MultilineOption);
        const auto m = value.match(QString::fromUtf8(body));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // Between turns, what was counted is what the board was asked; turns that only waited
    // would make it more.
    QVERIFY(monitor.waitFor([&] {
        return monitor.of("detection", id).size() >= 8 &&
               std::size_t(board->statusRequests()) < monitor.of("detection", id).size();
    }));
    QVERIFY(monitor.waitFor([&] {
        const QByteArray body = HttpGet(port, "/metrics");
        const int invalid = counted(body, "glimtrace_invalid_replies_total");
        const int valid = counted(body, "glimtrace_detections_total");
        return invalid >= 3 && invalid + valid == board->statusRequests();
    }));
    QVERIFY(monitor.finish(SIGTERM));
    QCOMPARE(monitor.process().exitCode(), 0);
}

void TestMonitor::lateReplyTimedAtArrival_data()
{
    // A board that answers after its wait, asked at intervals longer than its lateness: the board's
    // delay, monitor's wait and interval, and the lateness each detection that was asked must
    // tell, at least and below. Timed when the next detection read the reply, it would be about
    // the interval.
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("wait");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("lateAtLeast");
    QTest::addColumn<int>("lateBelow");
    // At least: the delay less a little, for a monitor that noted its request's time a few ms
    // after the board had it (a thread put aside on a loaded machine between its write and
    // its clock).
    QTest::newRow("250 late, wait 100, every 1000") << 250 << 100 << 1000 << 200 << 450;
    QTest::newRow("250 late, wait 100, every 500") << 250 << 100 << 500 << 200 << 450;
}

void TestMonitor::lateReplyTimedAtArrival()
{
    QFETCH(int, delay);
    QFETCH(int, wait);
    QFETCH(int, interval);
    QFETCH(int, lateAtLeast);
    QFETCH(int, lateBelow);
    SimFaults faults;
    faults.replyDelay = std::chrono::milliseconds(delay);
    auto board = StartBoard(faults);
    QVERIFY(board);
    const QString id = QString::fromStdString(board->path());
    MonitorProcess monitor;
    monitor.start({"monitor", "--interval", QString::number(interval), "--probe-wait",
                   QString::number(kLoadedProbeWait.count()), "--wait", QString::number(wait),
                   "--json"},
                  id);
    const QRegularExpression late("the board answers (\\d+) ms late, after its wait$");
    auto told = [&] {
        std::vector<int> lateness;
        for (const QJsonObject &o : monitor.of("detection", id))
            if (const auto m = late.match(o["error"].toString()); m.hasMatch())
                lateness.push_back(m.captured(1).toInt());
        return lateness;
    };
    QVERIFY(monitor.waitFor([&] { return told().size() >= 3; }));
    QVERIFY(monitor.finish(SIGTERM));
    QStringList seen;
    for (const QJsonObject &o : monitor.of("detection", id))
        seen << o["error"].toString();
    for (const QJsonObject &o : monitor.of("detection", id))
        QVERIFY2(!o["valid"].toBool(), qPrintable(seen.join('|')));
    for (const int lateBy : told())
        QVERIFY2(lateBy >= lateAtLeast && lateBy < lateBelow, qPrintable(seen.join('|')));
}

// --quiet, as the service runs it: no line is made for anyone, and the log and the metrics get
// every detection all the same.
void TestMonitor::quietKeepsTheLogAndTheCounts()
{
    SimFaults faults;
    faults.failedChannels = {5};
    auto board = StartBoard(faults);
    QVERIFY(board);
    const QString log = m_dir.path() + "/quiet.csv";
    const int port = FreePort();
    MonitorProcess monitor;
    monitor.start({"monitor", "--quiet", "--interval", QString::number(kIntervalMs), "--probe-wait",
                   QString::number(kLoadedProbeWait.count()), "--log", log, "--metrics",
                   ":" + QString::number(port)},
                  QString::fromStdString(board->path()));
    const QRegularExpression detections("^glimtrace_detections_total\\{[^}]*\\} (\\d+)",
                                        QRegularExpression::MultilineOption);
    QVERIFY(monitor.waitFor([&] {
        const auto m = detections.match(QString::fromUtf8(HttpGet(port, "/metrics")));
        return m.hasMatch() && m.captured(1).toInt() >= 3;
    }));
    QVERIFY(monitor.finish(SIGTERM));
    QCOMPARE(monitor.process().exitCode(), 0);
    QVERIFY(monitor.objects().empty());
    QCOMPARE(monitor.err(), QByteArray());
    QFile csv(log);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY2(csv.readAll().contains(",5,5,red,failed\r\n"), "the failed channel is not in the log");
}

// Two boards with one serial number beside boards whose serial numbers are the very names the
// two would be told apart by: four boards, four names, four records.
void TestMonitor::oddIdentitiesStayApart()
{
    const int channels[] = {3, 10, 20, 40};
    const char *serials[] = {"GT-0001", "GT-0001", "GT-0001@usb-1-1", "GT-0001@usb-1-2"};
    std::vector<std::unique_ptr<SimBoard>> boards;
    FakeUsbSysfs sysfs; // the first board on usb-1-1, the second on usb-1-2
    QStringList ports;
    for (std::size_t i = 0; i < std::size(channels); ++i) {
        boards.push_back(StartBoard(SimFaults{{channels[i]}}));
        QVERIFY(boards.back());
        sysfs.addBoard(boards.back()->path(), serials[i]);
        ports << QString::fromStdString(boards.back()->path());
    }
    Options o;
    o.command = "monitor";
    o.json = true;
    o.intervalMs = kIntervalMs;
    o.probeWaitMs = int(kLoadedProbeWait.count());
    o.waitMs = int(kLoadedReplySlack.count());
    const SysfsClassTtyFor sysfsRoot(sysfs.classTtyPath());
    MonitorInProcess rack;
    rack.start(o, ports.join(':'));
    QStringList ids;
    QVERIFY(rack.waitFor([&] {
        ids.clear();
        for (const QString &path : ports)
            if (const QString id = FoundOn(rack.objects(), path);
                !id.isEmpty() && ValidOf(rack.objects(), id) >= 2)
                ids << id;
        return ids.size() == ports.size();
    }));
    QCOMPARE(rack.finish(), 0);
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    // Each name's detections are all its own board's.
    for (int i = 0; i < ids.size(); ++i)
        for (const QJsonObject &d : Of(rack.objects(), "detection", ids[i]))
            QCOMPARE(d["path"].toString(), ports[i]);
    QCOMPARE(rack.objects().back()["boards"].toArray().size(), ids.size());
}

// The output stops being read for longer than its queue holds: what does not fit is dropped,
// said in words and counted, while the detections and the counts go on; what was kept comes out
// in order once the reader reads again.
void TestMonitor::fullQueueSaysWhatItDropped()
{
    auto board = StartBoard(SimFaults{{9}});
    QVERIFY(board);
    const QString id = QString::fromStdString(board->path());
    const int port = FreePort();
    Options o;
    o.command = "monitor";
    o.json = true;
    o.intervalMs = kIntervalMs;
    o.probeWaitMs = int(kLoadedProbeWait.count());
    o.waitMs = int(kLoadedReplySlack.count());
    o.metricsAddress = "127.0.0.1:" + std::to_string(port);
    o.outputQueueBytes = 2000; // a few lines
    StoppedReader reader;
    MonitorInProcess rack;
    rack.start(o, id, &reader);
    auto counted = [&](const QByteArray &series) {
        const QByteArray body = HttpGet(port, "/metrics");
        const int at = body.indexOf("\n" + series + " ");
        return at < 0 ? -1 : body.mid(at + series.size() + 2).split('\n').first().toInt();
    };
    const QByteArray dropped = "glimtrace_output_dropped_lines_total{output=\"stdout\"}";
    const QByteArray detections = "glimtrace_detections_total{board=\"" + id.toUtf8() + "\"}";
    QVERIFY2(rack.waitFor([&] {
        return rack.err().contains("the output is not read: lines are dropped until it is");
    }),
             rack.err());
    QVERIFY(rack.waitFor([&] { return counted(dropped) >= 3 && counted(detections) >= 12; }));
    reader.letGo();
    QRegularExpression words("(\\d+) lines of output dropped: it was not read meanwhile");
    QVERIFY(rack.waitFor([&] { return words.match(QString::fromUtf8(rack.err())).hasMatch(); }));
    QCOMPARE(words.match(QString::fromUtf8(rack.err())).captured(1).toInt(), counted(dropped));
    const int atLetGo = board->statusReplies();
    QVERIFY(rack.waitFor([&] { return board->statusReplies() >= atLetGo + 3; }));
    QCOMPARE(rack.finish(), 0);
    // Whole lines, the detections in the order they ran, the summary last.
    int run = 0;
    const QList<QByteArray> lines = reader.text().split('\n');
    QVERIFY(lines.last().isEmpty());
    for (const QByteArray &line : lines.mid(0, lines.size() - 2)) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QVERIFY2(!o.isEmpty(), line.constData());
        if (o["kind"].toString() == "detection") {
            QVERIFY(o["run"].toInt() > run);
            run = o["run"].toInt();
        }
    }
    QCOMPARE(QJsonDocument::fromJson(lines[lines.size() - 2]).object()["kind"].toString(),
             QStringLiteral("summary"));
}

// A terminal stopped with Ctrl-S (a pseudo-terminal nobody reads): the detections go on past all
// the terminal holds, and SIGTERM ends the monitor at once with 0, saying what was not written.
void TestMonitor::stoppedTerminalStopsNoBoard()
{
    auto board = StartBoard({});
    QVERIFY(board);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    const QString terminal = QString::fromLocal8Bit(ptsname(master));
    const int port = FreePort();
    QProcess monitor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GLIMTRACE_PORTS", QString::fromStdString(board->path()));
    monitor.setProcessEnvironment(env);
    monitor.setStandardOutputFile(terminal);
    monitor.start(QStringLiteral(GLIMTRACE_CLI_PATH),
                  {"monitor", "--json", "--interval", "10", "--probe-wait",
                   QString::number(kLoadedProbeWait.count()), "--metrics",
                   ":" + QString::number(port)});
    QVERIFY(monitor.waitForStarted());
    // Far more lines than a terminal holds (a few dozen kilobytes).
    const QByteArray series =
        "glimtrace_detections_total{board=\"" + QByteArray::fromStdString(board->path()) + "\"} ";
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QByteArray body = HttpGet(port, "/metrics");
            const int at = body.indexOf(series);
            return at >= 0 && body.mid(at + series.size()).split('\n').first().toInt() >= 500;
        },
        3 * kEventTimeoutMs));
    int queued = 0;
    ioctl(master, FIONREAD, &queued);
    ::kill(pid_t(monitor.processId()), SIGTERM);
    QVERIFY(monitor.waitForFinished(kEventTimeoutMs));
    close(master);
    QCOMPARE(monitor.exitCode(), 0);
    const QByteArray err = monitor.readAllStandardError();
    QVERIFY2(err.contains("lines of output not written: it was not read"), err.constData());
    QCOMPARE(ExclusiveFlag(board->path()), 0);
    qInfo("500 detections with the terminal not read (%d bytes waiting in it)", queued);
}

QTEST_GUILESS_MAIN(TestMonitor)
#include "test_monitor.moc"
