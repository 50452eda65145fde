// The board link as a Windows program, under Wine, against simulated devices that wine_lab (on
// the Linux side) places behind the COM numbers of wine_layout.h before it runs each case.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "boardlink.h"
#include "boardlinktext.h"
#include "loadtimes.h"
#include "portlist.h"
#include "wine_layout.h"

#include <cstring>
#include <string>
#include <thread>
#include <windows.h>

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: the machine may be loaded, and each wait ends at its event long before.
constexpr milliseconds kEventDeadline{20000};
// What "at once" may cost under Wine on a loaded machine; a read that waited for data or for
// a timeout would take seconds.
constexpr milliseconds kAtOnce{500};

std::string ComPath(int n)
{
    return "\\\\.\\COM" + std::to_string(n);
}

int Open(ComPort &port, int n)
{
    return OpenComPort(port, ComPath(n).c_str(), kQueueSize, kQueueSize, kBaudRate);
}

DWORD Queued(ComPort &port)
{
    DWORD errors = 0;
    COMSTAT status{};
    ClearCommError(reinterpret_cast<HANDLE>(port.nativeHandle()), &errors, &status);
    return status.cbInQue;
}

milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

const std::string kGoodReply = "START" + std::string(48, '1') + "\r\n0\r\n";

} // namespace

TEST_CASE("channel")
{
    SUBCASE("opening applies 2400 8-N-1")
    {
        ComPort port;
        REQUIRE(Open(port, layout::kChannelBoard) == 1);
        DCB state{};
        state.DCBlength = sizeof state;
        REQUIRE(GetCommState(reinterpret_cast<HANDLE>(port.nativeHandle()), &state));
        CHECK(state.BaudRate == 2400);
        CHECK(state.ByteSize == 8);
        CHECK(state.Parity == NOPARITY);
        CHECK(state.StopBits == ONESTOPBIT);
    }
    SUBCASE("a read with nothing queued returns 0 at once and leaves the buffer as it was")
    {
        ComPort port;
        REQUIRE(Open(port, layout::kChannelBoard) == 1);
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        const auto start = Clock::now();
        CHECK(ReadComPort(port, buffer, sizeof buffer) == 0);
        CHECK(Since(start) < kAtOnce);
        CHECK(std::string(buffer, sizeof buffer) == std::string(8, 'x'));
    }
    SUBCASE("70 queued: a read of 58 takes 58, the other 12 stay for the next read")
    {
        ComPort port;
        REQUIRE(Open(port, layout::kChannelBoard) == 1);
        REQUIRE(WriteComPort(port, &kDetectCommand, 1) == 1);
        const DWORD all = kReplySize + layout::kChannelExtraBytes;
        const auto deadline = Clock::now() + kEventDeadline;
        while (Queued(port) < all && Clock::now() < deadline)
            std::this_thread::yield();
        REQUIRE(Queued(port) == all);
        char buffer[kReplySize];
        CHECK(ReadComPort(port, buffer, kReplySize) == kReplySize);
        CHECK(std::string(buffer, kReplySize) == kGoodReply);
        CHECK(ReadComPort(port, buffer, kReplySize) == layout::kChannelExtraBytes);
        CHECK(ReadComPort(port, buffer, kReplySize) == 0);
    }
    SUBCASE("refused opens leave the channel closed, with the reason")
    {
        struct Row {
            std::string path;
            OpenRefusal reason;
        };
        const Row rows[] = {
            {ComPath(layout::kNothing), OpenRefusal::NoSuchDevice}, // mapped, nothing there
            {"\\\\.\\COM99", OpenRefusal::NoSuchDevice},            // not mapped at all
            {"\\\\.\\NUL", OpenRefusal::NotATerminal},              // a device, not a line
            {"C:\\windows\\win.ini", OpenRefusal::NotATerminal},    // a file
        };
        for (const Row &row : rows) {
            CAPTURE(row.path);
            ComPort port;
            CHECK(OpenComPort(port, row.path.c_str(), kQueueSize, kQueueSize, kBaudRate) == 0);
            CHECK(port.refusal() == row.reason);
            CHECK_FALSE(port.isOpen());
            CHECK(port.nativeHandle() == 0);
        }
    }
    SUBCASE("a closed channel gives -1, -1 and 0")
    {
        ComPort never;
        ComPort closed;
        REQUIRE(Open(closed, layout::kChannelBoard) == 1);
        CHECK(CloseComPort(closed) == 1);
        for (ComPort *port : {&never, &closed}) {
            char byte = 'x';
            CHECK(ReadComPort(*port, &byte, 1) == -1);
            CHECK(WriteComPort(*port, &byte, 1) == -1);
            CHECK(CloseComPort(*port) == 0);
            CHECK(WaitComPortInput(*port, Clock::now()) == WaitResult::Gone);
        }
    }
}

TEST_CASE("line settings")
{
    // The Linux side looks at the line while the port is open, then answers.
    ComPort port;
    REQUIRE(Open(port, layout::kPlainBoard) == 1);
    REQUIRE(WriteComPort(port, &layout::kLineLookKey, 1) == 1);
    REQUIRE(WaitComPortInput(port, Clock::now() + kEventDeadline) == WaitResult::Ready);
    char byte = 0;
    REQUIRE(ReadComPort(port, &byte, 1) == 1);
    CHECK(byte == layout::kLineLookedAt);
    CHECK(CloseComPort(port) == 1);
}

TEST_CASE("search")
{
    BoardLink link;
    link.setProbeWait(kLoadedProbeWait); // the search is not what is timed here
    REQUIRE(link.FindBoardPort() == layout::kBoardBehindDecoys);
    CHECK(link.portCount() == kMaxPorts);
    CHECK(link.openPortNumber() == layout::kBoardBehindDecoys);
    CHECK(link.PortPath(layout::kBoardBehindDecoys) == ComPath(layout::kBoardBehindDecoys));
    const std::vector<PortAttempt> &passed = link.lastSearch();
    REQUIRE(passed.size() == 3);
    CHECK(passed[0].number == layout::kSilentDecoy);
    CHECK(passed[0].problem == PortProblem::NoAnswer);
    CHECK(passed[1].number == layout::kWrongDecoy);
    CHECK(passed[1].problem == PortProblem::WrongAnswer);
    CHECK(passed[2].number == layout::kEmptyNumber);
    CHECK(passed[2].problem == PortProblem::NoSuchDevice);
    CHECK(DescribeAttempt(passed[2]) == "COM3 \\\\.\\COM3: no such device");
}

TEST_CASE("exchange")
{
    struct Row {
        const char *name;
        int port;
        milliseconds wait;
        Detection expected;
        std::string received; // what arrived within the wait
    };
    const Row rows[] = {
        // A long wait: the exchange must end when the reply is complete, not when the wait is.
        {"valid", layout::kValidBoard, milliseconds(5000), Detection::Valid, kGoodReply},
        {"short", layout::kShortBoard, milliseconds(300), Detection::NotValid,
         kGoodReply.substr(0, layout::kShortReplyBytes)},
        {"only START", layout::kStartOnlyBoard, milliseconds(300), Detection::NotValid, "START"},
        {"late", layout::kLateBoard, layout::kLateWait, Detection::NotValid, ""},
        {"chunked", layout::kChunkedBoard, milliseconds(5000), Detection::Valid, kGoodReply},
    };
    for (const Row &row : rows) {
        INFO(row.name);
        BoardLink link(ListComPortPaths());
        REQUIRE(link.OpenBoardPort(row.port) == 1);
        std::string text = "untouched";
        LedFlags flags{};
        flags.fill(7);
        const auto start = Clock::now();
        CHECK(link.RunErrorDetection(static_cast<int>(row.wait.count()), text, flags) ==
              row.expected);
        const milliseconds took = Since(start);
        CHECK(link.lastExchange().requestSent);
        CHECK(link.lastExchange().received == row.received);
        if (row.expected == Detection::Valid) {
            CHECK(took < row.wait / 2);
            CHECK(text == kGoodReply);
            CHECK(flags == AllLedsOn());
        } else {
            CHECK(took >= row.wait - milliseconds(20)); // the wait is given its due
            CHECK(text == "untouched");
            CHECK(flags[0] == 7);
        }
    }
    SUBCASE("a late reply is drained before the next request")
    {
        BoardLink link(ListComPortPaths());
        REQUIRE(link.OpenBoardPort(layout::kDrainBoard) == 1);
        std::string text;
        LedFlags flags{};
        const int lateWait = static_cast<int>(layout::kLateWait.count());
        REQUIRE(link.RunErrorDetection(lateWait, text, flags) == Detection::NotValid);
        const auto deadline = Clock::now() + kEventDeadline;
        while (Queued(link.comPort) < kReplySize && Clock::now() < deadline)
            std::this_thread::yield();
        REQUIRE(Queued(link.comPort) == kReplySize);
        // Taken as the answer, the stale reply would end the exchange at once.
        const auto start = Clock::now();
        const int longWait = static_cast<int>(3 * layout::kLateDelay.count());
        CHECK(link.RunErrorDetection(longWait, text, flags) == Detection::Valid);
        CHECK(Since(start) >= layout::kLateDelay - milliseconds(20));
        CHECK(text == kGoodReply);
    }
}

TEST_CASE("hang-up")
{
    BoardLink link;
    link.setProbeWait(kLoadedProbeWait); // the search is not what is timed here
    REQUIRE(link.FindBoardPort() == layout::kHangUpBoard);
    std::string text;
    LedFlags flags{};
    for (int i = 0; i < layout::kRepliesBeforeHangUp; ++i)
        REQUIRE(link.RunErrorDetection(5000, text, flags) == Detection::Valid);
    text = "untouched";
    const auto start = Clock::now();
    CHECK(link.RunErrorDetection(5000, text, flags) == Detection::BoardGone);
    CHECK(Since(start) < milliseconds(2500)); // seen when it happens, not at the end of the wait
    CHECK(text == "untouched");
    CHECK_FALSE(link.isOpen());
    CHECK(link.SendKey(BoardKey::Ok) == 0);
    CHECK(link.RunErrorDetection(100, text, flags) == Detection::NotValid);
}

TEST_CASE("keys")
{
    BoardLink link;
    link.setProbeWait(kLoadedProbeWait); // the search is not what is timed here
    REQUIRE(link.FindBoardPort() == layout::kPlainBoard);
    for (BoardKey key : {BoardKey::Left, BoardKey::Right, BoardKey::Ok, BoardKey::Escape})
        CHECK(link.SendKey(key) == 1);
    // The last key must reach the board although the port closes right after it.
    CHECK(link.Close() == 1);
}
