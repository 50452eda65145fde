#pragma once

// monitor's counts for Prometheus, served on /metrics while it runs, beside the board wall on
// the same address. The counters start from zero with every run, as Prometheus's rate() and
// increase() expect of a restarted process.
#include "boardprotocol.h"
#include "boardwall.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// Not thread-safe itself: monitor calls it under the lock that guards its output.
class MonitorMetrics
{
public:
    virtual ~MonitorMetrics() = default;
    // A board found on `path` (it may have had another path before), or lost.
    virtual void boardFound(const std::string &board, const std::string &path) = 0;
    virtual void boardLost(const std::string &board) = 0;
    // One valid detection, with the flags it read, or one request without a valid reply.
    virtual void validDetection(const std::string &board, const LedFlags &flags,
                                std::chrono::system_clock::time_point when) = 0;
    virtual void invalidReply(const std::string &board) = 0;
    // Lines that did not fit in an output's queue ("stdout", "log") and were dropped.
    virtual void outputDropped(const std::string &output, std::size_t lines) = 0;
    // Where the wall's pages take the rack's state from; null to stop asking (the wall is then
    // empty). Returns once no page is being made from the one before.
    virtual void serveWall(WallSource snapshot) = 0;
};

// Serves /metrics and the wall on `address` ("HOST:PORT"). Null, with the reason in `error`,
// when the address cannot be had (taken, not this machine's) or this build has no web server.
std::unique_ptr<MonitorMetrics> StartMetrics(const std::string &address, std::string &error);
