#pragma once

#include "boardlink.h"
#include "program.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

constexpr int kDefaultWaitMs = 200;
constexpr int kMaxWaitMs = 60000;
constexpr int kDefaultIntervalMs = 1000;
constexpr int kMaxIntervalMs = 3600000;
constexpr int kMaxRepeat = 1000000;
constexpr int kMaxTimeoutSeconds = 1000000;

// The command line, checked: a known command with its operands and only options it takes.
struct Options {
    std::string command;
    std::vector<std::string> operands;
    std::vector<std::string> given; // the options named, to check they fit the command
    int port = 0;                   // --port N
    std::string portPath;           // --port PATH
    int waitMs = kDefaultWaitMs;
    int probeWaitMs = static_cast<int>(kProbeWait.count());
    int repeat = 1;
    int intervalMs = kDefaultIntervalMs;
    int count = 0;     // watch: 0 runs until SIGINT
    int timeoutMs = 0; // find, watch: 0 has no end
    bool json = false;
    bool quiet = false;
    std::string logPath;        // detect, watch, monitor: fault log rows appended as they happen
    std::string svgPath;        // detect, watch: the board's picture written here at the end
    std::string metricsAddress; // monitor: "HOST:PORT" to serve /metrics on ("" for none)
    // Where the kernel tells of devices, for the boards' identities (a fake tree in tests).
    // monitor: how much of each output (stdout, stderr, the log) may wait for it to be taken.
    std::size_t outputQueueBytes = 4 << 20;
};

// Whether this build serves --metrics (prometheus-cpp is not there for every system).
bool MetricsBuiltIn();

struct UsageError {
    std::string message;
};

// Fills `o` from the arguments; otherwise the one-line reason they are not usable.
std::optional<UsageError> Parse(int argc, const char *const *argv, Options &o);

// The key a name on the command line stands for ("left", "right", "ok", "esc").
std::optional<BoardKey> KeyNamed(const std::string &name);

// What --help prints.
std::string UsageText();
