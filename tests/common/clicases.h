#pragma once

// The command-line tool's table of cases, shared by its Linux test and by the Windows build's test
// under Wine, so that both builds answer the same questions. Each row: the devices (the decoys in
// front, the board), the board's faults, the arguments, and what must come of it.
// In the arguments, kArgBoardPath stands for the board's device path and kArgMissingPath for a path
// with no device behind it, each as the system under test spells them. With --quiet a row that
// succeeds prints nothing at all; one that fails prints its one error line as usual.
// An argument that starts with kArgFolder is a path in the row's own empty folder, its "/" the
// system's separator: file names in any script, and paths longer than Windows' old 260.
#include <set>
#include <string>
#include <vector>

constexpr const char *kArgBoardPath = "@board";
constexpr const char *kArgMissingPath = "@missing";
constexpr const char *kArgFolder = "@folder/";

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
    // Files the run must leave in the row's folder, not empty; folders made there before it.
    std::vector<std::string> written = {};
    std::vector<std::string> folders = {};
    // The one error line, with kArgFolder as above ("": not checked beyond its kind).
    std::string errorLine = {};
    // Once the board has received this, the program is interrupted (SIGINT on Linux, Ctrl-C on
    // Windows): it must end with `expected`, its summary written and the port put back.
    std::string interruptAt = {};
};

// What the board received is what the row says, or, under load, with the second "?" that the
// search's second chance sends a board whose answer came late.
inline bool BoardSawWhatTheRowSays(const std::string &received, const std::string &boardSees)
{
    return received == boardSees || (boardSees.rfind('?', 0) == 0 && received == "?" + boardSees);
}

// A folder of 120 letters: three of them make a path past 260 characters.
inline std::string LongFolderName(char letter)
{
    return std::string(120, letter);
}

// A row's arguments with the placeholders replaced by the system's own paths.
inline std::vector<std::string> WithPaths(std::vector<std::string> args,
                                          const std::string &boardPath,
                                          const std::string &missingPath,
                                          const std::string &folder = {}, char separator = '/')
{
    const std::string prefix = kArgFolder;
    for (std::string &a : args) {
        if (a == kArgBoardPath) {
            a = boardPath;
        } else if (a == kArgMissingPath) {
            a = missingPath;
        } else if (a.rfind(prefix, 0) == 0) {
            std::string rest = a.substr(prefix.size());
            for (char &c : rest)
                if (c == '/')
                    c = separator;
            a = folder + separator + rest;
        }
    }
    return args;
}

inline std::string WithPaths(const std::string &text, const std::string &folder,
                             char separator = '/')
{
    std::string out = text;
    for (std::size_t at; (at = out.find(kArgFolder)) != std::string::npos;) {
        std::size_t end = out.find(' ', at);
        if (end == std::string::npos)
            end = out.size();
        out.replace(at, end - at,
                    WithPaths({out.substr(at, end - at)}, {}, {}, folder, separator)[0]);
    }
    return out;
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
        // Names in any script, and past 260 characters: the files written, the errors naming them
        // as typed.
        {"a log and a picture named in Japanese: 1",
         false,
         true,
         {5},
         -1,
         -1,
         {"detect", "--log", "@folder/ログ.csv", "--svg", "@folder/ログ.svg"},
         1,
         {"5 red"},
         "?T",
         {"ログ.csv", "ログ.svg"}},
        {"a log and a picture named in Greek: 1",
         false,
         true,
         {5},
         -1,
         -1,
         {"detect", "--log", "@folder/Ζήτα.csv", "--svg", "@folder/Ζήτα.svg"},
         1,
         {"5 red"},
         "?T",
         {"Ζήτα.csv", "Ζήτα.svg"}},
        {"a log and a picture past 260 characters: 1",
         false,
         true,
         {5},
         -1,
         -1,
         {"detect", "--log",
          "@folder/" + LongFolderName('a') + "/" + LongFolderName('b') + "/Ω.csv", "--svg",
          "@folder/" + LongFolderName('a') + "/" + LongFolderName('b') + "/Ω.svg"},
         1,
         {"5 red"},
         "?T",
         {LongFolderName('a') + "/" + LongFolderName('b') + "/Ω.csv",
          LongFolderName('a') + "/" + LongFolderName('b') + "/Ω.svg"},
         {LongFolderName('a'), LongFolderName('a') + "/" + LongFolderName('b')}},
        {"a log in a folder that is not there, named as typed: 74",
         false,
         true,
         {},
         -1,
         -1,
         {"detect", "--log", "@folder/nofolder/ログ.csv"},
         74,
         {},
         "",
         {},
         {},
         "glimtrace-cli: cannot open the fault log @folder/nofolder/ログ.csv: "},
        {"a picture in a folder that is not there, named as typed: 74",
         false,
         true,
         {},
         -1,
         -1,
         {"detect", "--svg", "@folder/nofolder/Ζήτα.svg"},
         74,
         {},
         "",
         {},
         {},
         "glimtrace-cli: cannot write the picture @folder/nofolder/Ζήτα.svg: its folder "
         "@folder/nofolder does not exist"},
        {"--port on a path in Japanese with nothing there: 3",
         false,
         true,
         {},
         -1,
         -1,
         {"detect", "--port", "@folder/ポート"},
         3,
         {},
         "",
         {},
         {},
         "glimtrace-cli: cannot open @folder/ポート: no such device"},
        // Interrupted (Ctrl-C on Windows): the summary written, the status of SIGINT.
        {"interrupted repeat with a failed channel: 130 and the summary",
         false,
         true,
         {5},
         -1,
         -1,
         {"detect", "--repeat", "100", "--interval", "200"},
         130,
         {},
         "",
         {},
         {},
         "",
         "?TT"},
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
