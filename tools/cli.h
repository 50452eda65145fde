#pragma once

#include "boardlink.h"
#include "portlist.h"

#include <iosfwd>
#include <string>

// Exit statuses of glimtrace-cli. With several detections the worst (highest) one counts.
enum CliExit : int {
    kExitAllGood = 0,
    kExitSomeFailed = 1,
    kExitNoValidReply = 2,
    kExitNoBoard = 3,
    kExitBoardGone = 4,
    kExitUsage = 64,
    kExitOutputError = 74,
};

// Bytes as a terminal can show them safely: printable ASCII as is, a backslash doubled, CR and
// LF as \r and \n, every other byte as \xHH.
std::string PrintableBytes(const std::string &bytes);

// "COM<n> <path>", then "vvvv:pppp" and the product name for USB devices where sysfs has them.
std::string FormatPortLine(int n, const PortInfo &port);

// The reply text, a table of the 16 positions with each colour good or FAILED, and the flags.
std::string FormatDetection(const std::string &replyText, const LedFlags &flags);

// The whole program: arguments in, text out, exit status back.
int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err);
