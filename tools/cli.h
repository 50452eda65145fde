#pragma once

#include "textreport.h"

#include <iosfwd>

// Exit statuses of glimtrace-cli. With several detections the worst (highest) one counts. Ended
// by a signal: 128 + its number (SIGPIPE: kExitOutputError), see stopsignals.h.
enum CliExit : int {
    kExitAllGood = 0,
    kExitSomeFailed = 1,
    kExitNoValidReply = 2,
    kExitNoBoard = 3,
    kExitBoardGone = 4,
    kExitTimedOut = 5,
    kExitNothingToWatch = 6,
    kExitUsage = 64,
    kExitOutputError = 74,
};

// The whole program: arguments in, text out, exit status back.
int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err);
