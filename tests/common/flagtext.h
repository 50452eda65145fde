#pragma once

#include "boardprotocol.h"

#include <string>

// Flags as the board writes them: '1' on, '0' off.
inline std::string FlagText(const LedFlags &f)
{
    std::string s;
    for (auto v : f)
        s.push_back(v ? '1' : '0');
    return s;
}

// A value no decoding ever produces, to see that flags were left untouched.
inline LedFlags Marker()
{
    LedFlags f;
    f.fill(7);
    return f;
}
