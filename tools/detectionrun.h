#pragma once

#include "boardlink.h"
#include "cli.h"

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
