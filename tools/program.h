#pragma once

// glimtrace-cli's name and its exit statuses: what every part of the tool says and ends with,
// below them all so that nothing needs the command line's parts for them.

constexpr const char *kProgram = "glimtrace-cli";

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
