#pragma once

// The link's side of the allowance for a loaded machine (loadtimes.h).
#include "boardlink.h"
#include "loadtimes.h"

// Probes may take longer; with `replies`, status replies too (for tests that need a reply to
// count, not to be on time).
inline BoardLink &AllowForLoad(BoardLink &link, bool replies = false)
{
    link.setProbeWait(kLoadedProbeWait);
    if (replies)
        link.setReplySlack(kLoadedReplySlack);
    return link;
}
