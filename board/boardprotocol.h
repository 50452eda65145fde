#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

// The board's one-byte commands.
constexpr char kProbeCommand = '?';
constexpr char kDetectCommand = 'T';
enum class BoardKey : char { Right = 'd', Left = 'a', Ok = 's', Escape = 'q' };

constexpr int kMaxPorts = 32;
constexpr int kBaudRate = 2400;
constexpr int kQueueSize = 1600;
constexpr int kLedChannels = 48;
constexpr int kReplySize = 58;
constexpr int kReplyFlagsOffset = 5;
// "START" and every flag byte: what must have arrived for a reply to count.
constexpr int kReplyMinimum = kReplyFlagsOffset + kLedChannels;
constexpr int kProbeAnswerSize = 5;
constexpr std::chrono::milliseconds kProbeWait{10};
// A board whose firmware is not ready yet (just plugged in) answers after the first wait: ports
// that stayed silent get one more "?" together, and this long for the answer.
constexpr std::chrono::milliseconds kLateProbeWait{50};
// One byte at a real 2400 baud (10 bits): the slowest a reply can come once it has started.
constexpr std::chrono::microseconds kByteTimeAt2400{4167};

// Flags in the order of the reply's flag characters: 0 off, anything else on.
using LedFlags = std::array<std::uint8_t, kLedChannels>;

// The channels' vocabulary, one place for every layer: a channel (0..47, the flag's index) is the
// LED of colour 0 red, 1 green or 2 blue in group position 0..15.
constexpr int kLedPositions = 16;
constexpr int kLedColours = 3;
constexpr std::array<const char *, kLedColours> kLedColourNames{"red", "green", "blue"};

constexpr int LedFlagIndex(int position, int colour)
{
    return 24 * (position / 8) + 8 * colour + position % 8;
}
constexpr int ChannelPosition(int channel)
{
    return 8 * (channel / 24) + channel % 8;
}
constexpr int ChannelColour(int channel)
{
    return (channel % 24) / 8;
}
// "red", "green" or "blue".
constexpr const char *ChannelColourName(int channel)
{
    return kLedColourNames[static_cast<std::size_t>(ChannelColour(channel))];
}

inline LedFlags AllLedsOn()
{
    LedFlags f;
    f.fill(1);
    return f;
}

enum class Detection { NotValid, Valid, BoardGone };

// Pure decoding of what arrived for one status request. Valid only when "START" and all 48 flag
// bytes are among `received`; the text is what arrived up to the first zero byte (at most 58).
Detection DecodeStatusReply(const std::string &received, std::string &replyText, LedFlags &flags);

// True when the first three bytes that arrived are "LED".
bool IsProbeAnswer(const std::string &received);
// True when what arrived is "LED" or its start ("L", "LE"): an answer, complete or on its way.
bool IsProbeAnswerSoFar(const std::string &received);
