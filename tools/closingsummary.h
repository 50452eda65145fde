#pragma once

// What detect --repeat, watch and monitor sum up at their end, one shape for all three: each board
// they kept a record of (detect's and watch's latest one, every board of monitor's), worded by
// textreport.h's SummaryText and written as JSON by jsonreport.h's SummaryJson.
#include "faultrecord.h"

#include <string>

// One board of a closing summary: where it was last seen, how often it was found and lost, and
// its record.
struct SummaryBoard {
    std::string board;
    std::string path;
    std::string serial;
    bool present = false;
    int found = 0;
    int lost = 0;
    const FaultRecord *record = nullptr;
};
