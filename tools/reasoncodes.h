#pragma once

#include "boardlink.h"

#include <variant>
#include <vector>

// How a command ended short of its result, where no port's problem says it.
enum class Outcome {
    NoPorts,         // the port list is empty
    RequestNotTaken, // the board did not take the status request (its line is stopped)
    NoValidReply,    // the reply did not come in time, or did not read as a reply
    LateReply,       // nothing came in time, and the board was seen answering after its wait
    BoardGone,       // the board went away
};

using Reason = std::variant<PortProblem, Outcome>;

struct ReasonCode {
    Reason reason;
    const char *code;
};

// Every reason with its code, the "code" member of the JSON output: stable words for scripts to
// test, where the English "error" and "problem" texts may change. The manual lists them all.
const std::vector<ReasonCode> &ReasonCodes();

const char *CodeOf(Reason reason);
