#pragma once

#include "comport.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Flags in the order of the reply's flag characters: 0 off, anything else on.
using LedFlags = std::array<std::uint8_t, kLedChannels>;

// Position 0..15, colour 0 red, 1 green, 2 blue.
constexpr int LedFlagIndex(int position, int colour)
{
    return 24 * (position / 8) + 8 * colour + position % 8;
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

// The board link: one channel, the search over COM1..COM32 and the exchanges with the board.
class BoardLink {
public:
    // Ports are listed afresh on every search (GLIMTRACE_PORTS or the kernel's serial devices).
    BoardLink();
    // A fixed port list: entry 0 is COM1.
    explicit BoardLink(std::vector<std::string> ports);
    ~BoardLink();
    BoardLink(const BoardLink &) = delete;
    BoardLink &operator=(const BoardLink &) = delete;

    int OpenBoardPort(int n);
    int ProbeBoard(int n);
    // The number of the first port that answered, left open; 0 when none did.
    int FindBoardPort();
    // `waitMs`: the longest wait for the reply. Returns as soon as the reply is complete.
    // On anything but Valid, `replyText` and `flags` are left untouched. BoardGone: the device hung
    // up and the port is closed.
    Detection RunErrorDetection(int waitMs, std::string &replyText, LedFlags &flags);
    // 1 sent, 0 not sent (no port open, or no room within the write timeout), -1 the board is gone.
    int SendKey(BoardKey key);
    int Close();

    bool isOpen() const { return comPort.fd >= 0; }
    // The device path behind COM n in the latest port list, or "" when there is none.
    std::string PortPath(int n) const;
    int openPortNumber() const { return m_openPort; }

    ComPort comPort;
    int baudRate = kBaudRate;

private:
    void refreshPorts();

    bool m_fixedPorts = false;
    std::vector<std::string> m_ports;
    int m_openPort = 0;
};
