// soak: many status exchanges against the simulated board under a random schedule of faults.
// Run: build/bench/soak [exchanges] [seed]     (defaults: 10000 exchanges, seed 1)
//
// Before each exchange the board's flags are changed at random, so a valid result can be checked
// against what the board sent. Between exchanges the soak waits until the board has finished
// answering, so that a late reply is never mistaken for the next one (the protocol cannot tell
// them apart). Prints one summary line; exits 1 if a valid result was wrong, descriptors leaked,
// or the board could not be found again.
#include "boardlink.h"
#include "simboard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

// Passed to RunErrorDetection, which adds its own slack. The injected delays are derived from this
// value, so changing it moves them too.
constexpr int kWaitMs = 30;
constexpr auto kComeBack = 20ms;
constexpr auto kSettleLimit = 3s;
constexpr auto kFindLimit = 5s;
// The input queue's byte count must hold unchanged this long before a stale reply is added to it.
constexpr auto kQueueStill = 5ms;

// Counts the entries of /proc/self/fd except "." and "..". Gives -1 when the directory cannot be
// opened.
int OpenDescriptors()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count - 1; // the directory's own descriptor
}

// In KiB, from the "VmRSS:" line: strtol skips the blanks before the number and stops at the unit.
// Gives -1 when there is no such line. The figure is only printed and never decides the exit
// status.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Same order and digits as main's sentFlags, so that the two compare as plain strings.
std::string FlagText(const LedFlags &f)
{
    std::string s;
    for (auto v : f)
        s.push_back(v ? '1' : '0');
    return s;
}

// The number is what a "wrong result" message prints: fault 8 is StaleReplyQueued. Most kinds are
// settings handed to the board, but StaleReplyQueued and UnplugWhileIdle act on the line before
// the request goes out.
enum class Fault {
    Clean,
    DelayWithin,
    DelayPast,
    ChunksWithin,
    ChunksPast,
    Truncated,
    Oversized,
    Flood,
    StaleReplyQueued,
    HangUpMidReply,
    UnplugWhileIdle,
};

struct Weighted {
    Fault fault;
    int weight;
};

// The weights add up to 100 and so read as percentages, but main sums them itself: an entry can
// change without the others being adjusted.
constexpr Weighted kSchedule[] = {
    {Fault::Clean, 30},         {Fault::DelayWithin, 8},     {Fault::DelayPast, 8},
    {Fault::ChunksWithin, 10},  {Fault::ChunksPast, 5},      {Fault::Truncated, 10},
    {Fault::Oversized, 8},      {Fault::Flood, 8},           {Fault::StaleReplyQueued, 8},
    {Fault::HangUpMidReply, 3}, {Fault::UnplugWhileIdle, 2},
};

// Polls `done` every 200 us. The condition is tried before the clock, so one that already holds
// succeeds whatever the limit; a slow `done` can overrun the limit, as the clock is only read
// between calls.
template <typename Pred> bool WaitFor(Pred done, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const long exchanges = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    // Text that is not a number comes out of strtol as 0 and ends here too.
    if (exchanges <= 0) {
        std::fprintf(stderr, "usage: soak [exchanges] [seed]\n");
        return 64;
    }
    // No draw depends on how an exchange ended, so a seed gives the same flags and faults again;
    // only the timing differs between runs.
    std::mt19937_64 rng(seed);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

    // An array, not a pointer to a literal: mkdtemp writes the chosen name over the X's.
    char dirTemplate[] = "/tmp/glimtrace-soak-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("soak: mkdtemp");
        return 1;
    }
    const std::string linkPath = std::string(dirTemplate) + "/kestrola";

    SimFaults base;
    base.comeBackAfter = kComeBack;
    int status = 0;
    {
        // The inner block ends the link first, then the board, before rmdir, which removes only an
        // empty directory.
        SimBoard board(base);
        if (!board.start(linkPath)) {
            std::fprintf(stderr, "soak: cannot start the simulated board\n");
            return 1;
        }
        BoardLink link({linkPath});
        // The link has a single fixed path, so the board can only be found as port 1. Each try
        // closes the port and searches anew.
        auto findAgain = [&] {
            return WaitFor([&] { return link.FindBoardPort() == 1; }, kFindLimit);
        };
        if (!findAgain()) {
            std::fprintf(stderr, "soak: board not found\n");
            return 1;
        }

        // Taken once the board is found, so that the open port and the board's own descriptors are
        // in the count before as well as after.
        const int fdsBefore = OpenDescriptors();
        const long rssBefore = ResidentKb();
        const auto started = Clock::now();
        long valid = 0, notValid = 0, wrong = 0, gone = 0, cleanMissed = 0, stuck = 0;
        int repliesExpected = board.statusReplies();
        int totalWeight = 0;
        for (const Weighted &w : kSchedule)
            totalWeight += w.weight;

        for (long i = 0; i < exchanges && stuck == 0; ++i) {
            std::string sentFlags(kLedChannels, '1');
            for (int c = 0; c < kLedChannels; ++c) {
                const bool failed = below(4) == 0;
                board.setChannelFailed(c, failed);
                sentFlags[size_t(c)] = failed ? '0' : '1';
            }
            Fault fault = Fault::Clean;
            // Walks the table, taking off each weight passed: a pick of 35 is not below Clean's
            // 30, leaves 5, and 5 is below 8, so DelayWithin is chosen.
            for (int pick = below(totalWeight); const Weighted &w : kSchedule) {
                if (pick < w.weight) {
                    fault = w.fault;
                    break;
                }
                pick -= w.weight;
            }

            // Starts from `base` each time, so that no fault carries over into the next exchange.
            SimFaults f = base;
            switch (fault) {
            case Fault::Clean:
                break;
            case Fault::DelayWithin:
                // 0 to 14 ms.
                f.replyDelay = std::chrono::milliseconds(below(kWaitMs / 2));
                break;
            case Fault::DelayPast:
                // 32 to 51 ms.
                f.replyDelay = std::chrono::milliseconds(kWaitMs + 2 + below(20));
                break;
            case Fault::ChunksWithin:
                f.chunkSize = 4 + below(20);
                f.chunkGap = std::chrono::milliseconds(below(2));
                break;
            case Fault::ChunksPast:
                f.chunkSize = 1 + below(5);
                f.chunkGap = std::chrono::milliseconds(3);
                break;
            case Fault::Truncated:
                // Always at least one byte short of a whole reply, and possibly nothing at all. A
                // cut that only touches the trailer may still decode as valid, which the check
                // below allows for.
                f.truncateTo = below(kReplySize);
                break;
            case Fault::Oversized:
                f.extraBytes = 1 + below(200);
                break;
            case Fault::Flood:
                f.floodBefore = 1 + below(400);
                break;
            case Fault::StaleReplyQueued:
                break;
            case Fault::HangUpMidReply:
                f.hangUpAfter = 0;
                break;
            case Fault::UnplugWhileIdle:
                break;
            }
            board.setFaults(f);

            if (fault == Fault::StaleReplyQueued) {
                // A complete reply with every flag turned round, already queued: the drain must
                // drop it.
                std::string stale = "START";
                // With every flag inverted, a stale reply taken for the real one can never match
                // sentFlags by chance.
                for (char c : sentFlags)
                    stale.push_back(c == '1' ? '0' : '1');
                stale += "\r\n0\r\n";
                // What an earlier reply left is queued too, and the kernel may still be moving it
                // into the queue: wait until the count holds still, then for the sum.
                auto queued = [&] {
                    int n = 0;
                    return ioctl(int(link.comPort.nativeHandle()), FIONREAD, &n) == 0 ? n : -1;
                };
                int before = queued();
                // Each change of the count starts the 5 ms afresh.
                for (auto still = Clock::now(); Clock::now() - still < kQueueStill;) {
                    std::this_thread::sleep_for(200us);
                    if (int now = queued(); now != before) {
                        before = now;
                        still = Clock::now();
                    }
                }
                board.inject(stale);
                // The request must not go out earlier: stale bytes arriving after the drain would
                // look like the reply to it.
                WaitFor([&] { return queued() >= before + int(stale.size()); }, kSettleLimit);
            } else if (fault == Fault::UnplugWhileIdle) {
                // Read before the hang-up, so that its increment cannot be missed. The wait then
                // makes sure that the exchange meets a line already cut.
                const int before = board.hangUps();
                board.hangUp();
                WaitFor([&] { return board.hangUps() > before; }, kSettleLimit);
            }

            // Were a Valid result to leave the text unwritten, this would fail the comparison with
            // what was sent.
            std::string text = "untouched";
            LedFlags flags{};
            const Detection outcome = link.RunErrorDetection(kWaitMs, text, flags);
            switch (outcome) {
            case Detection::Valid: {
                ++valid;
                // The comparison below is for a prefix: text that runs on past the trailer counts
                // as wrong as well.
                const std::string sent = "START" + sentFlags + "\r\n0\r\n";
                // The text is what arrived: all of "START" and the flags, perhaps the trailer.
                if (FlagText(flags) != sentFlags || text.size() < size_t(kReplyMinimum) ||
                    sent.compare(0, text.size(), text) != 0) {
                    ++wrong;
                    std::fprintf(
                        stderr,
                        "soak: exchange %ld (fault %d): wrong result\n  sent %s\n  got  %s\n", i,
                        static_cast<int>(fault), sentFlags.c_str(), FlagText(flags).c_str());
                    std::string log = board.receivedLog();
                    std::string shown;
                    for (unsigned char c : log.substr(log.size() > 40 ? log.size() - 40 : 0))
                        shown += (c >= 0x20 && c < 0x7f) ? std::string(1, char(c))
                                                         : "\\x" + std::to_string(c);
                    std::fprintf(stderr, "  board heard: ...%s\n", shown.c_str());
                }
                break;
            }
            case Detection::NotValid:
                // A clean exchange that got no valid reply is counted and printed, but does not
                // fail the run.
                ++notValid;
                if (fault == Fault::Clean)
                    ++cleanMissed;
                break;
            case Detection::BoardGone:
                ++gone;
                break;
            }

            if (outcome == Detection::BoardGone) {
                // RunErrorDetection has closed the port by now. The search runs without the fault
                // that was set, and the reply count is read afresh because a cut-off exchange may
                // or may not have added to it.
                board.setFaults(base);
                if (!findAgain()) {
                    std::fprintf(stderr, "soak: exchange %ld: board did not come back\n", i);
                    ++stuck;
                }
                repliesExpected = board.statusReplies();
                continue;
            }
            // Let the board finish this answer (a late or long one) before the next request.
            ++repliesExpected;
            // Replies are counted on the board's side, so a late one is waited for even though the
            // link gave up on it. Its bytes are then dropped by the drain at the start of the next
            // exchange.
            if (!WaitFor([&] { return board.statusReplies() >= repliesExpected; }, kSettleLimit)) {
                std::fprintf(stderr, "soak: exchange %ld: the board never finished its reply\n", i);
                ++stuck;
            }
        }

        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const int fdsAfter = OpenDescriptors();
        const long rssAfter = ResidentKb();
        // The exchanges printed are those that reached an outcome: fewer than asked for when a
        // stuck board ended the loop early.
        std::printf("soak: exchanges=%ld valid=%ld not-valid=%ld wrong=%ld board-gone=%ld "
                    "clean-missed=%ld fds=%d->%d vmrss-kb=%ld->%ld seconds=%.1f seed=%llu\n",
                    valid + notValid + gone, valid, notValid, wrong, gone, cleanMissed, fdsBefore,
                    fdsAfter, rssBefore, rssAfter, seconds, seed);
        // Only a rise in descriptors counts as a leak; memory growth is left to the reader of the
        // summary.
        if (wrong > 0 || fdsAfter > fdsBefore || stuck > 0)
            status = 1;
    }
    rmdir(dirTemplate);
    return status;
}
