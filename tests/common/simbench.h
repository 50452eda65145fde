#pragma once

// The board on COM3, behind a port that never answers and one that answers the probe wrongly: the
// bench the window tests search.
#include "simboard.h"

#include <string>
#include <vector>

struct Bench {
    explicit Bench(SimFaults faults = {}) : board(std::move(faults)) {}

    bool start() { return silent.start() && wrong.start() && board.start(); }
    std::vector<std::string> ports() const { return {silent.path(), wrong.path(), board.path()}; }

    SimBoard silent{SimFaults{}, SimPersonality::Silent};
    SimBoard wrong{SimFaults{}, SimPersonality::WrongAnswer};
    SimBoard board;
};
