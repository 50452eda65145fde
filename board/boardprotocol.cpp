/*
 * Recognises the board's probe answer and decodes its status reply, working only on bytes already
 * received.
 */
#include "boardprotocol.h"

#include <algorithm>

bool IsProbeAnswer(const std::string &received)
{
    return received.size() >= 3 && received.compare(0, 3, "LED") == 0;
}

bool IsProbeAnswerSoFar(const std::string &received)
{
    const std::string answer = "LED";
    // Only the shared length is compared: "LE" and "LEDx" pass, "LX" fails.
    const std::size_t n = std::min(received.size(), answer.size());
    return !received.empty() && received.compare(0, n, answer, 0, n) == 0;
}

Detection DecodeStatusReply(const std::string &received, std::string &replyText, LedFlags &flags)
{
    // Rejected before either output is written.
    if (received.size() < static_cast<std::size_t>(kReplyMinimum) ||
        received.compare(0, 5, "START") != 0)
        return Detection::NotValid;
    std::size_t end = received.find('\0');
    if (end == std::string::npos)
        end = received.size();
    if (end > static_cast<std::size_t>(kReplySize))
        end = kReplySize;
    replyText.assign(received, 0, end);
    // Read from the received bytes, so a cut at a NUL cannot shorten them.
    for (int j = 0; j < kLedChannels; ++j)
        flags[j] = received[kReplyFlagsOffset + j] == '1' ? 1 : 0;
    return Detection::Valid;
}
