#pragma once

// On a loaded machine a simulated board's thread may be scheduled tens of milliseconds late, and
// the board's own 10 ms probe wait (or a reply wait) would then count a healthy board as silent.
// Tests whose subject is not that timing give the link this much time instead.
#include "boardlink.h"

#include <chrono>

constexpr std::chrono::milliseconds kLoadedProbeWait{250};
constexpr std::chrono::milliseconds kLoadedReplySlack{800};

// Probes may take longer; with `replies`, status replies too (for tests that need a reply to
// count, not to be on time).
inline BoardLink &AllowForLoad(BoardLink &link, bool replies = false)
{
    link.setProbeWait(kLoadedProbeWait);
    if (replies)
        link.setReplySlack(kLoadedReplySlack);
    return link;
}
