#include "boardprotocol.h"

#include "portlist.h"

#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

enum class Gather { Complete, Timeout, Gone };

// Reads into `received` until it holds `want` bytes or `deadline` passes, never taking more than
// `want`: bytes beyond stay queued for the next drain.
Gather GatherBytes(ComPort &port, std::string &received, std::size_t want,
                   Clock::time_point deadline)
{
    char chunk[kReplySize];
    while (received.size() < want) {
        WaitResult w = WaitComPortInput(port, deadline);
        if (w == WaitResult::Timeout)
            return Gather::Timeout;
        if (w == WaitResult::Gone)
            return Gather::Gone;
        int n = ReadComPort(port, chunk, static_cast<int>(want - received.size()));
        if (n < 0)
            return port.gone ? Gather::Gone : Gather::Timeout;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return Gather::Complete;
}

} // namespace

bool IsProbeAnswer(const std::string &received)
{
    return received.size() >= 3 && received.compare(0, 3, "LED") == 0;
}

Detection DecodeStatusReply(const std::string &received, std::string &replyText, LedFlags &flags)
{
    if (received.size() < static_cast<std::size_t>(kReplyMinimum) ||
        received.compare(0, 5, "START") != 0)
        return Detection::NotValid;
    std::size_t end = received.find('\0');
    if (end == std::string::npos)
        end = received.size();
    if (end > static_cast<std::size_t>(kReplySize))
        end = kReplySize;
    replyText.assign(received, 0, end);
    for (int j = 0; j < kLedChannels; ++j)
        flags[j] = received[kReplyFlagsOffset + j] == '1' ? 1 : 0;
    return Detection::Valid;
}

BoardLink::BoardLink() = default;

BoardLink::BoardLink(std::vector<std::string> ports) : m_fixedPorts(true), m_ports(std::move(ports))
{
}

BoardLink::~BoardLink()
{
    Close();
}

void BoardLink::refreshPorts()
{
    if (!m_fixedPorts)
        m_ports = ListComPortPaths();
}

std::string BoardLink::PortPath(int n) const
{
    if (n < 1 || n > kMaxPorts || n > static_cast<int>(m_ports.size()))
        return {};
    return m_ports[static_cast<std::size_t>(n - 1)];
}

int BoardLink::OpenBoardPort(int n)
{
    // Opening forgets whatever the channel held: release it rather than leak it.
    Close();
    std::string path = PortPath(n);
    baudRate = kBaudRate;
    if (path.empty() || !OpenComPort(comPort, path.c_str(), kQueueSize, kQueueSize, baudRate)) {
        m_openPort = 0;
        return 0;
    }
    m_openPort = n;
    return 1;
}

int BoardLink::ProbeBoard(int n)
{
    if (!OpenBoardPort(n))
        return 0;
    const char probe = kProbeCommand;
    std::string answer;
    // The wait counts from the probe going out. "LED" is all we look at; return as soon as
    // those three bytes are in.
    const auto sent = Clock::now();
    if (WriteComPort(comPort, &probe, 1) == 1)
        GatherBytes(comPort, answer, 3, sent + kProbeWait);
    if (IsProbeAnswer(answer))
        return 1;
    Close();
    return 0;
}

int BoardLink::FindBoardPort()
{
    Close();
    refreshPorts();
    const int count = std::min<int>(kMaxPorts, static_cast<int>(m_ports.size()));
    for (int n = 1; n <= count; ++n) {
        if (ProbeBoard(n))
            return n;
    }
    return 0;
}

Detection BoardLink::RunErrorDetection(int waitMs, std::string &replyText, LedFlags &flags)
{
    if (!isOpen())
        return Detection::NotValid;
    // Whatever is queued (a late reply, line noise) is not the answer to this request.
    FlushComPortInput(comPort);
    const char request = kDetectCommand;
    std::string received;
    Gather g = Gather::Timeout;
    if (WriteComPort(comPort, &request, 1) == 1)
        g = GatherBytes(comPort, received, kReplySize,
                        Clock::now() + std::chrono::milliseconds(waitMs));
    if (g == Gather::Gone || comPort.gone) {
        Close();
        return Detection::BoardGone;
    }
    return DecodeStatusReply(received, replyText, flags);
}

int BoardLink::SendKey(BoardKey key)
{
    if (!isOpen())
        return 0;
    const char byte = static_cast<char>(key);
    int n = WriteComPort(comPort, &byte, 1);
    if (comPort.gone) {
        Close();
        return -1;
    }
    return n == 1 ? 1 : 0;
}

int BoardLink::Close()
{
    m_openPort = 0;
    return CloseComPort(comPort);
}
