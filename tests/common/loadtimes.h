#pragma once

// On a loaded machine a simulated board's thread may be scheduled tens of milliseconds late, and
// the board's own 10 ms probe wait (or a reply wait) would then count a healthy board as silent.
// Tests whose subject is not that timing give the link this much time instead.
#include <chrono>
#include <string>
#include <vector>

constexpr std::chrono::milliseconds kLoadedProbeWait{250};
constexpr std::chrono::milliseconds kLoadedReplySlack{800};

// A command line of glimtrace-cli with that time given: the probe's wait, and the reply's unless
// the test sets it itself.
inline std::vector<std::string> WithLoadAllowance(std::vector<std::string> args)
{
    const std::string command = args.empty() ? std::string() : args.front();
    bool waitGiven = false;
    for (const std::string &a : args)
        waitGiven = waitGiven || a.rfind("--wait", 0) == 0;
    if (command == "find" || command == "detect" || command == "key" || command == "watch" ||
        command == "monitor")
        args.push_back("--probe-wait=" + std::to_string(kLoadedProbeWait.count()));
    if ((command == "detect" || command == "watch" || command == "monitor") && !waitGiven)
        args.push_back("--wait=" + std::to_string(kLoadedReplySlack.count()));
    return args;
}
