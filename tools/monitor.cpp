#include "monitor.h"

#include "boardpoller.h"
#include "logfile.h"
#include "metrics.h"
#include "portlist.h"
#include "program.h"
#include "rack.h"
#include "recordreport.h"
#include "stopsignals.h"
#include "textreport.h"
#include "wakeup.h"
#include "watchwait.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

} // namespace

int Monitor(const Options &o, std::ostream &out, std::ostream &err)
{
    // The metrics' address first: a port that cannot be had ends the command before any board
    // is touched.
    std::unique_ptr<MonitorMetrics> metrics;
    if (!o.metricsAddress.empty()) {
        std::string error;
        metrics = StartMetrics(o.metricsAddress, error);
        if (!metrics)
            return Fail(err, kExitUsage, error);
    }
    LogFile log{"fault log"};
    if (!o.logPath.empty())
        if (const std::string error = OpenFaultLog(log, o.logPath); !error.empty())
            return Fail(err, kExitOutputError, error);
    if (!out.flush())
        return kExitOutputError;

    std::optional<Clock::time_point> deadline;
    if (o.timeoutMs > 0)
        deadline = Clock::now() + milliseconds(o.timeoutMs);
    // The ports as the search sees them: GLIMTRACE_PORTS, or the kernel's serial devices.
    BoardLink scope;
    // Watching starts before the first look, so that a board plugged in meanwhile is not missed.
    // A port that could not be used is looked at again for as long as the monitor runs, at the
    // settle time's pace: another monitor, watch or a terminal program may hold it for hours.
    WatchWaiter devices(scope, kLookAgainUntilDeadline);
    if (int status = SayWhatCannotBeWatched(err, devices.problem(), devices.unwatched(),
                                            devices.watchesNothing());
        status != kExitAllGood)
        return status;

    Rack rack(o, out, err, log, metrics.get());
    // The wall asks the rack while it lives, and no longer.
    struct WallHook {
        MonitorMetrics *metrics;
        ~WallHook()
        {
            if (metrics)
                metrics->serveWall(nullptr);
        }
    } wallHook{metrics.get()};
    if (metrics)
        metrics->serveWall([&rack](const std::string *only) { return rack.wall(only); });
    // Wakes the thread that looks for boards when a board's thread has ended.
    WakeUp wake;
    std::map<std::string, std::unique_ptr<Poller>> pollers; // by device path
    std::set<std::string> appearedWhileHeld;
    auto start = [&](const std::string &path, const std::vector<std::string> &ports) {
        if (path.empty())
            return;
        if (pollers.count(path)) {
            appearedWhileHeld.insert(path);
            return;
        }
        const int com = ComNumberOf(ports, path);
        auto p = std::make_unique<Poller>();
        p->path = path;
        p->com = com;
        Poller &poller = *p;
        pollers[path] = std::move(p);
        poller.thread = std::thread(Poll, std::ref(rack), std::ref(poller), ports, com,
                                    std::cref(o), [&wake] { wake.notify(); });
    };
    auto startAll = [&] {
        const std::vector<std::string> ports = ListComPortPaths();
        for (std::size_t i = 0; i < ports.size() && i < static_cast<std::size_t>(kMaxPorts); ++i)
            start(ports[i], ports);
    };
    // Threads that ended: a port that was held by another program, or not yet open to us, is
    // looked at again later; one that appeared again while its thread was ending is taken now.
    auto reap = [&] {
        std::vector<std::string> again;
        for (auto it = pollers.begin(); it != pollers.end();) {
            Poller &p = *it->second;
            if (!p.done) {
                ++it;
                continue;
            }
            p.thread.join();
            if (!p.wasBoard && WorthAnotherLook(p.attempt.problem)) {
                rack.held(p.attempt, p.com);
                devices.lookAgainLater(p.path);
            } else if (!p.wasBoard) {
                rack.notHeld(p.path); // gone, or no board after all
            }
            if (appearedWhileHeld.erase(p.path))
                again.push_back(p.path);
            it = pollers.erase(it);
        }
        if (!again.empty()) {
            const std::vector<std::string> ports = ListComPortPaths();
            for (const std::string &path : again)
                start(path, ports);
        }
    };

    startAll();
    bool timedOut = false;
    bool readerGone = false;
    // A pipe whose reader went away ("| head -1") is seen at once, not at the next line, which
    // may be an interval away: the monitor ends as it would at a failed write.
    const bool watchReader = out.rdbuf() == std::cout.rdbuf();
    std::vector<std::string> appeared;
    while (!rack.quitting()) {
        reap();
        const auto now = Clock::now();
        if (deadline && now >= *deadline) {
            timedOut = true;
            break;
        }
        const RackWake event =
            devices.waitOnce({wake.handle(), rack.quitHandle()}, watchReader, appeared, deadline);
        if (event == RackWake::Stop)
            break;
        if (event == RackWake::ReaderGone) {
            readerGone = true;
            break;
        }
        wake.drain();
        if (!appeared.empty()) {
            const std::vector<std::string> ports = ListComPortPaths();
            for (const std::string &path : appeared)
                start(path, ports);
        }
    }
    rack.quit();
    for (auto &[path, p] : pollers)
        p->thread.join();

    // A row that could not be written has ended the run already: the summary says so.
    const int summaryStatus = StatusOnStop(rack.logFailed() ? kExitOutputError
                                           : timedOut       ? kExitTimedOut
                                                            : kExitAllGood,
                                           true);
    if (!rack.end(rack.summary(summaryStatus), readerGone) || readerGone)
        return Fail(err, kExitOutputError, CannotWriteOutputWords(readerGone));
    int status = kExitAllGood;
    if (timedOut)
        status = Fail(err, kExitTimedOut, TimeoutWhileWatchingWords(o.timeoutMs));
    if (const std::string error = rack.logError(); !error.empty())
        status = std::max(status, Fail(err, kExitOutputError, error));
    return status;
}
