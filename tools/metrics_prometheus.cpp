// The metrics through prometheus-cpp's pull exposer (its own small HTTP server).
#include "metrics.h"

#include "faultrecord.h"
#include "utf8.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;

// A label value as Prometheus takes it: its text format must be UTF-8, and one value that is not
// makes the whole scrape fail, every board's series with it. A well-formed UTF-8 character
// passes as it is; a control byte and a byte that is not UTF-8 become the text \xHH, as in the
// picture's caption.
std::string LabelValue(const std::string &bytes)
{
    return Utf8OrHex(bytes);
}

// Whether `address` can be listened on, the way the exposer will; the system's reason if not.
// The exposer's own failure says only that it failed.
bool CanListen(const std::string &address, std::string &error)
{
    const std::size_t colon = address.rfind(':');
    const std::string host = address.substr(0, colon);
    const int port = std::stoi(address.substr(colon + 1));
    if (host.size() > 2 && host.front() == '[') {
        // The exposer's HTTP server, as Debian builds it, listens on IPv4 only; said here
        // rather than in its own words ("null context").
        error = "the metrics server takes IPv4 addresses only";
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
        error = "'" + host + "' is not an IPv4 address (names are not looked up)";
        return false;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // As the exposer's server does, so that a port in TIME_WAIT from a previous run is no refusal.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
    if (!ok)
        error = std::strerror(errno);
    close(fd);
    return ok;
}

// The exposer's HTTP server (civetweb) gives each connection a worker thread of its own for as
// long as the connection waits for its request. Enough workers that idle, slow or half-open
// clients leave one free for Prometheus, and a short wait for a request, so that even more of
// them let go of theirs within a fraction of a scrape's timeout.
constexpr int kServerThreads = 64;
constexpr int kRequestWaitMs = 500;

std::vector<std::string> ServerOptions(const std::string &address)
{
    return {"listening_ports",       address,
            "num_threads",           std::to_string(kServerThreads),
            "request_timeout_ms",    std::to_string(kRequestWaitMs),
            "keep_alive_timeout_ms", std::to_string(kRequestWaitMs)};
}

constexpr std::chrono::milliseconds kWakeEvery{20};

// A connection to `host` (an IPv4 address; any address of this machine for 0.0.0.0), or -1.
int ConnectTo(const std::string &host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || a.sin_addr.s_addr == INADDR_ANY)
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class PrometheusMetrics : public MonitorMetrics
{
public:
    explicit PrometheusMetrics(const std::string &address)
        : m_host(address.substr(0, address.rfind(':'))),
          m_exposer(std::make_unique<prometheus::Exposer>(ServerOptions(address))),
          m_registry(std::make_shared<prometheus::Registry>()),
          m_up(prometheus::BuildGauge()
                   .Name("glimtrace_board_up")
                   .Help("1 while the board is present, 0 once it was lost")
                   .Register(*m_registry)),
          m_detections(prometheus::BuildCounter()
                           .Name("glimtrace_detections_total")
                           .Help("Valid detections")
                           .Register(*m_registry)),
          m_invalid(prometheus::BuildCounter()
                        .Name("glimtrace_invalid_replies_total")
                        .Help("Status requests without a valid reply")
                        .Register(*m_registry)),
          m_failures(prometheus::BuildCounter()
                         .Name("glimtrace_channel_failures_total")
                         .Help("Valid detections in which the channel was reported failed")
                         .Register(*m_registry)),
          m_failed(prometheus::BuildGauge()
                       .Name("glimtrace_channel_failed")
                       .Help("1 if the channel was reported failed in the latest valid detection")
                       .Register(*m_registry)),
          m_last(prometheus::BuildGauge()
                     .Name("glimtrace_last_detection_timestamp_seconds")
                     .Help("When the latest valid detection ran (Unix time)")
                     .Register(*m_registry)),
          m_dropped(prometheus::BuildCounter()
                        .Name("glimtrace_output_dropped_lines_total")
                        .Help("Lines of output (stdout) or rows of the fault log (log) dropped "
                              "because they were not taken in time")
                        .Register(*m_registry))
    {
        // Both outputs' series from the start, at 0.
        m_droppedSeries["stdout"] = &m_dropped.Add({{"output", "stdout"}});
        m_droppedSeries["log"] = &m_dropped.Add({{"output", "log"}});
        m_exposer->RegisterCollectable(m_registry);
    }

    ~PrometheusMetrics() override
    {
        // The server's stop waits for its listening thread to wake by itself, a second or two
        // later: connections made meanwhile wake it at once, so that the monitor ends at once.
        const std::vector<int> ports = m_exposer->GetListeningPorts();
        std::atomic<bool> stopped{false};
        std::thread waker([&] {
            while (!stopped && !ports.empty()) {
                if (const int fd = ConnectTo(m_host, ports.front()); fd >= 0)
                    close(fd);
                std::this_thread::sleep_for(kWakeEvery);
            }
        });
        m_exposer.reset();
        stopped = true;
        waker.join();
    }

    void boardFound(const std::string &board, const std::string &path) override
    {
        Board &b = series(board);
        // One up series a board: the one for the path it had before goes.
        if (b.up && b.path != path) {
            m_up.Remove(b.up);
            b.up = nullptr;
        }
        if (!b.up)
            b.up = &m_up.Add({{"board", LabelValue(board)}, {"path", LabelValue(path)}});
        b.path = path;
        b.up->Set(1);
    }

    void boardLost(const std::string &board) override
    {
        if (Board &b = series(board); b.up)
            b.up->Set(0);
    }

    void validDetection(const std::string &board, const LedFlags &flags,
                        std::chrono::system_clock::time_point when) override
    {
        Board &b = series(board);
        b.detections->Increment();
        for (int ch = 0; ch < kLedChannels; ++ch) {
            const bool failed = flags[ch] == 0;
            if (failed)
                b.failures[ch]->Increment();
            b.failed[ch]->Set(failed ? 1 : 0);
        }
        b.last->Set(std::chrono::duration<double>(when.time_since_epoch()).count());
    }

    void invalidReply(const std::string &board) override { series(board).invalid->Increment(); }

    void outputDropped(const std::string &output, std::size_t lines) override
    {
        if (auto it = m_droppedSeries.find(output); it != m_droppedSeries.end())
            it->second->Increment(static_cast<double>(lines));
    }

private:
    struct Board {
        std::string path;
        Gauge *up = nullptr;
        Counter *detections = nullptr;
        Counter *invalid = nullptr;
        Gauge *last = nullptr;
        std::array<Counter *, kLedChannels> failures{};
        std::array<Gauge *, kLedChannels> failed{};
    };

    // Every series of a board exists from its first sight, at 0: a counter that appeared only
    // with its first failure would lose that failure to increase().
    Board &series(const std::string &board)
    {
        auto [it, fresh] = m_boards.try_emplace(board);
        Board &b = it->second;
        if (!fresh)
            return b;
        const std::string label = LabelValue(board);
        b.detections = &m_detections.Add({{"board", label}});
        b.invalid = &m_invalid.Add({{"board", label}});
        b.last = &m_last.Add({{"board", label}});
        for (int ch = 0; ch < kLedChannels; ++ch) {
            const std::map<std::string, std::string> labels = {
                {"board", label},
                {"channel", std::to_string(ch)},
                {"position", std::to_string(ChannelPosition(ch))},
                {"colour", ChannelColourName(ch)}};
            b.failures[ch] = &m_failures.Add(labels);
            b.failed[ch] = &m_failed.Add(labels);
        }
        return b;
    }

    std::string m_host;
    std::unique_ptr<prometheus::Exposer> m_exposer;
    std::shared_ptr<prometheus::Registry> m_registry;
    Family<Gauge> &m_up;
    Family<Counter> &m_detections;
    Family<Counter> &m_invalid;
    Family<Counter> &m_failures;
    Family<Gauge> &m_failed;
    Family<Gauge> &m_last;
    Family<Counter> &m_dropped;
    std::map<std::string, Counter *> m_droppedSeries;
    std::map<std::string, Board> m_boards;
};

} // namespace

std::unique_ptr<MonitorMetrics> StartMetrics(const std::string &address, std::string &error)
{
    std::string why;
    if (!CanListen(address, why)) {
        error = "cannot serve metrics on " + address + ": " + why;
        return nullptr;
    }
    try {
        return std::make_unique<PrometheusMetrics>(address);
    } catch (const std::exception &e) {
        error = "cannot serve metrics on " + address + ": " + e.what();
        return nullptr;
    }
}
