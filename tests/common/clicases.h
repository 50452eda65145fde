#pragma once

// The command-line tool's table of cases, shared by its Linux test and by the Windows build's test
// under Wine, so that both builds answer the same questions. Each row: the devices (the decoys in
// front, the board), the board's faults, the arguments, and what must come of it.
// In the arguments, kArgBoardPath stands for the board's device path and kArgMissingPath for a path
// with no device behind it, each as the system under test spells them. With --quiet a row that
// succeeds prints nothing at all; one that fails prints its one error line as usual.
#include <set>
#include <string>
#include <vector>

constexpr const char *kArgBoardPath = "@board";
constexpr const char *kArgMissingPath = "@missing";

struct CliCase {
    std::string name;
    bool decoys; // a silent device, one that answers wrongly and an empty entry, then the board
    bool board;  // whether the board is there at all
    std::set<int> failed; // channels the board reports failed
    int truncateTo;       // >= 0: the board sends only this much of each reply
    int hangUpAfter;      // >= 0: the board hangs up after this many replies
    std::vector<std::string> args;
    int expected;                         // the exit status
    std::vector<std::string> failedCells; // for a detection: "position colour" of each FAILED cell
    std::string boardSees;                // what the board must receive, where that is the point
};

// A row's arguments with the placeholders replaced by the system's own paths.
inline std::vector<std::string> WithPaths(std::vector<std::string> args,
                                          const std::string &boardPath,
                                          const std::string &missingPath)
{
    for (std::string &a : args) {
        if (a == kArgBoardPath)
            a = boardPath;
        else if (a == kArgMissingPath)
            a = missingPath;
    }
    return args;
}

inline std::vector<CliCase> CliCases()
{
    const std::vector<std::string> detect{"detect"};
    std::vector<CliCase> rows = {
        {"all good: 0", false, true, {}, -1, -1, detect, 0, {}, "?T"},
        // Channels at the edges of the two blocks of 24 and of the colour runs of 8.
        {"some failed: 1",
         false,
         true,
         {0, 9, 23, 24, 47},
         -1,
         -1,
         detect,
         1,
         {"0 red", "1 green", "7 blue", "8 red", "15 blue"},
         "?T"},
        {"behind the decoys: 1",
         true,
         true,
         {2, 10, 18},
         -1,
         -1,
         detect,
         1,
         {"2 red", "2 green", "2 blue"},
         "?T"},
        {"--port on the board: 1",
         true,
         true,
         {40},
         -1,
         -1,
         {"detect", "--port", "4"},
         1,
         {"8 blue"},
         "?T"},
        {"truncated reply: 2", false, true, {}, 40, -1, detect, 2, {}, ""},
        {"only START arrives: 2", false, true, {}, 5, -1, detect, 2, {}, ""},
        {"only decoys: 3", true, false, {}, -1, -1, detect, 3, {}, ""},
        {"no ports: 3", false, false, {}, -1, -1, detect, 3, {}, ""},
        {"--port on a silent decoy: 3",
         true,
         true,
         {},
         -1,
         -1,
         {"detect", "--port", "1"},
         3,
         {},
         ""},
        {"--port on a missing path: 3", true, true, {}, -1, -1, {"detect", "--port=3"}, 3, {}, ""},
        {"--port past the list: 3", false, true, {}, -1, -1, {"detect", "--port", "2"}, 3, {}, ""},
        {"key with no board: 3", true, false, {}, -1, -1, {"key", "ok"}, 3, {}, ""},
        {"board hangs up: 4", false, true, {}, -1, 0, detect, 4, {}, ""},
        {"key left: 0", true, true, {}, -1, -1, {"key", "left"}, 0, {}, "?a"},
        {"key right: 0", true, true, {}, -1, -1, {"key", "right"}, 0, {}, "?d"},
        {"key ok: 0", true, true, {}, -1, -1, {"key", "ok"}, 0, {}, "?s"},
        {"key esc on --port: 0",
         true,
         true,
         {},
         -1,
         -1,
         {"key", "--port", "4", "esc"},
         0,
         {},
         "?q"},
        {"--port COMn: 1",
         true,
         true,
         {47},
         -1,
         -1,
         {"detect", "--port=COM4"},
         1,
         {"15 blue"},
         "?T"},
        {"--port with the board's path: 1",
         true,
         true,
         {8},
         -1,
         -1,
         {"detect", "--port", kArgBoardPath},
         1,
         {"0 green"},
         "?T"},
        {"key on the board's path: 0",
         true,
         true,
         {},
         -1,
         -1,
         {"key", "--port", kArgBoardPath, "right"},
         0,
         {},
         "?d"},
        {"--port with a path to nothing: 3",
         true,
         true,
         {},
         -1,
         -1,
         {"detect", "--port", kArgMissingPath},
         3,
         {},
         ""},
        {"--quiet, some failed: 1 and no output",
         false,
         true,
         {9},
         -1,
         -1,
         {"detect", "--quiet"},
         1,
         {},
         "?T"},
        {"--quiet key: 0 and no output",
         true,
         true,
         {},
         -1,
         -1,
         {"key", "--quiet", "ok"},
         0,
         {},
         "?s"},
        {"--quiet, no board: 3 and the error",
         true,
         false,
         {},
         -1,
         -1,
         {"detect", "--quiet"},
         3,
         {},
         ""},
        {"--quiet, truncated reply: 2 and the error",
         false,
         true,
         {},
         30,
         -1,
         {"detect", "--quiet"},
         2,
         {},
         ""},
        {"find --timeout, only decoys: 5",
         true,
         false,
         {},
         -1,
         -1,
         {"find", "--timeout", "0.5"},
         5,
         {},
         ""},
    };
    const std::vector<std::vector<std::string>> usage{
        {},
        {"frobnicate"},
        {"detect", "--colour"},
        {"detect", "-p", "1"},
        {"detect", "--wait", "abc"},
        {"detect", "--wait", "0"},
        {"detect", "--wait"},
        {"detect", "--port", "33"},
        {"detect", "--repeat", "0"},
        {"detect", "--interval", "-5"},
        {"detect", "extra"},
        {"key"},
        {"key", "up"},
        {"key", "ok", "left"},
        {"key", "ok", "--wait", "100"},
        {"find", "--port", "1"},
        {"ports", "now"},
        {"detect", "--port", "ttyACM0"},
        {"detect", "--port", "COM33"},
        {"detect", "--port="},
        {"find", "--timeout", "0"},
        {"find", "--timeout", "1.2345"},
        {"find", "--timeout", "-1"},
        {"find", "--timeout", "ten"},
        {"detect", "--timeout", "5"},
        {"key", "ok", "--timeout=5"},
        {"ports", "--quiet=yes"},
        {"find", "--quiet", "--json"},
        {"detect", "-q"},
        {"monitor", "--listen", ":0"},
        {"monitor", "--listen", "127.0.0.1"},
        {"monitor", "--listen", ":9471", "--metrics", ":9472"},
        {"detect", "--listen", ":9471"},
    };
    for (const auto &args : usage) {
        std::string name = "usage: '";
        for (std::size_t i = 0; i < args.size(); ++i)
            name += (i ? " " : "") + args[i];
        rows.push_back({name + "': 64", false, false, {}, -1, -1, args, 64, {}, ""});
    }
    return rows;
}
