// The metrics through prometheus-cpp's registry, served with the wall by monitor's own web
// server.
#include "metrics.h"

#include "faultrecord.h"
#include "utf8.h"
#include "wallsite.h"
#include "webserver.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <map>
#include <mutex>
#include <sstream>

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

class PrometheusMetrics : public MonitorMetrics
{
public:
    PrometheusMetrics()
        : m_registry(std::make_shared<prometheus::Registry>()),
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
    }

    // The server starts once everything it serves exists.
    bool listen(const std::string &address, std::string &error)
    {
        m_server = WebServer::Start(
            address, [this](const std::string &path) { return answer(path); }, error);
        return m_server != nullptr;
    }

    void serveWall(WallSource snapshot) override
    {
        std::lock_guard lock(m_wallMutex);
        m_wall = std::move(snapshot);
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
    HttpReply answer(const std::string &path)
    {
        return WallSite(
            path,
            [this](const std::string *only) {
                std::lock_guard lock(m_wallMutex);
                return m_wall ? m_wall(only) : WallSnapshot{};
            },
            m_diagrams,
            [this] {
                std::ostringstream text;
                prometheus::TextSerializer().Serialize(text, m_registry->Collect());
                return text.str();
            });
    }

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
    std::mutex m_wallMutex;
    WallSource m_wall;
    WallDiagrams m_diagrams;
    // Last, so that it stops, and no request is still being answered, before the rest goes.
    std::unique_ptr<WebServer> m_server;
};

} // namespace

std::unique_ptr<MonitorMetrics> StartMetrics(const std::string &address, std::string &error)
{
    std::string why;
    try {
        auto metrics = std::make_unique<PrometheusMetrics>();
        if (metrics->listen(address, why))
            return metrics;
    } catch (const std::exception &e) {
        why = e.what();
    }
    error = "cannot serve metrics on " + address + ": " + why;
    return nullptr;
}
