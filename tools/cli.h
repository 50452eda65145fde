#pragma once

#include "textreport.h"

#include <iosfwd>

// Exit statuses of glimtrace-cli. With several detections the worst (highest) one counts.
enum CliExit : int {
    kExitAllGood = 0,
    kExitSomeFailed = 1,
    kExitNoValidReply = 2,
    kExitNoBoard = 3,
    kExitBoardGone = 4,
    kExitTimedOut = 5,
    kExitUsage = 64,
    kExitOutputError = 74,
};

// The whole program: arguments in, text out, exit status back.
int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err);
