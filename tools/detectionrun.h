#pragma once

#include "boardlink.h"
#include "program.h"

#include <chrono>
#include <string>

// One detection: when it ran, where, what arrived and what it means.
struct Run {
    std::chrono::system_clock::time_point time;
    int com = 0;
    std::string path;
    std::string board; // the board's identity (portlist.h's BoardIdentity)
    Detection detection = Detection::NotValid;
    std::string text;
    LedFlags flags{};
    std::string received;
    int status = kExitAllGood;
    std::string error; // the failure in words; empty when there is none
    std::string code;  // and its code (reasoncodes.h)
};

class BoardLink;

// One detection on the board open in `link`; `com`: the COM number to show for the board's port
// (0 for a path the port list does not have); `board`: its identity; `which` ends the failure's
// words (" (run 2 of 5)").
Run RunDetection(BoardLink &link, int com, const std::string &board, int waitMs,
                 const std::string &which);
