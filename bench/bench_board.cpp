// How long the board link takes against the simulated board on pseudo-terminals.
// Run: build/bench/bench_board  (add --benchmark_repetitions=5 for spread)
#include "boardlink.h"
#include "simboard.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// Median and 99th percentile of `samples` (microseconds) as the benchmark's counters.
void ReportSpread(benchmark::State &state, std::vector<double> samples, const std::string &name)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[size_t(q * double(samples.size() - 1))]; };
    state.counters[name + "_median_us"] = at(0.5);
    state.counters[name + "_p99_us"] = at(0.99);
}

// Where finding the board is not what is measured: on a busy machine its answer may come later
// than the board's own 10 ms, and a failed search would end the benchmark.
void GiveTheSearchTime(BoardLink &link)
{
    link.setProbeWait(250ms);
}

// The search ends on COM n, or the benchmark is marked as failed.
bool FindsBoardOn(benchmark::State &state, BoardLink &link, int n)
{
    if (link.FindBoardPort() == n)
        return true;
    state.SkipWithError("board not found");
    return false;
}

// Time beyond the reply: the board answers at once, so the whole exchange is overhead, and it is
// compared with the 200 ms a fixed wait would cost.
void BM_StatusExchange(benchmark::State &state)
{
    SimBoard board;
    board.start();
    BoardLink link({board.path()});
    GiveTheSearchTime(link);
    if (!FindsBoardOn(state, link, 1))
        return;
    std::string text;
    LedFlags flags{};
    for (auto _ : state) {
        if (link.RunErrorDetection(200, text, flags) != Detection::Valid) {
            state.SkipWithError("no valid reply");
            break;
        }
    }
    state.SetLabel("wait 200 ms");
}
BENCHMARK(BM_StatusExchange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The time the exchange takes beyond the reply's arrival: from the moment the board starts
// writing the reply's last bytes to the moment RunErrorDetection returns (delivery by the line,
// waking up, reading, decoding). Median and 99th percentile of every exchange, in microseconds.
void BM_StatusExchangeBeyondReply(benchmark::State &state)
{
    SimFaults f;
    f.replyDelay = 2ms; // the reply comes while the exchange is already waiting
    SimBoard board(f);
    board.start();
    BoardLink link({board.path()});
    GiveTheSearchTime(link);
    if (!FindsBoardOn(state, link, 1))
        return;
    std::string text;
    LedFlags flags{};
    std::vector<double> beyondUs;
    for (auto _ : state) {
        if (link.RunErrorDetection(200, text, flags) != Detection::Valid) {
            state.SkipWithError("no valid reply");
            break;
        }
        const auto done = std::chrono::steady_clock::now();
        beyondUs.push_back(
            std::chrono::duration<double, std::micro>(done - board.lastReplySent()).count());
    }
    if (beyondUs.empty())
        return;
    ReportSpread(state, std::move(beyondUs), "beyond");
    state.SetLabel("reply 2 ms after the request");
}
BENCHMARK(BM_StatusExchangeBeyondReply)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2000);

// The same measure without the board link: a bare pseudo-terminal, one thread writing 58 bytes
// and another waiting for them in ppoll. What the kernel (and a virtual machine's scheduler)
// adds to every exchange, whoever reads.
void BM_PtyDeliveryAlone(benchmark::State &state)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    char name[128];
    ptsname_r(master, name, sizeof name);
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    // The writer sleeps until asked, as the board's thread does.
    const int ask = eventfd(0, EFD_CLOEXEC);
    std::atomic<std::chrono::steady_clock::rep> writeStarted{0};
    std::thread writer([&] {
        const std::string reply(58, 'x');
        for (;;) {
            uint64_t asked = 0;
            if (read(ask, &asked, sizeof asked) != sizeof asked || asked > 1000)
                break;                        // a large count means stop
            std::this_thread::sleep_for(2ms); // the reader is asleep in ppoll by now
            writeStarted = std::chrono::steady_clock::now().time_since_epoch().count();
            (void)!write(master, reply.data(), reply.size());
        }
    });
    std::vector<double> beyondUs;
    for (auto _ : state) {
        const uint64_t one = 1;
        (void)!write(ask, &one, sizeof one);
        std::size_t got = 0;
        char buffer[64];
        while (got < 58) {
            pollfd p{slave, POLLIN, 0};
            timespec wait{0, 200'000'000};
            if (ppoll(&p, 1, &wait, nullptr) <= 0)
                break;
            ssize_t n = read(slave, buffer, sizeof buffer);
            if (n > 0)
                got += std::size_t(n);
        }
        const auto done = std::chrono::steady_clock::now();
        beyondUs.push_back(std::chrono::duration<double, std::micro>(
                               done - std::chrono::steady_clock::time_point(
                                          std::chrono::steady_clock::duration(writeStarted.load())))
                               .count());
    }
    const uint64_t stop = 1u << 20;
    (void)!write(ask, &stop, sizeof stop);
    writer.join();
    close(ask);
    close(slave);
    close(master);
    ReportSpread(state, std::move(beyondUs), "beyond");
}
BENCHMARK(BM_PtyDeliveryAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2000);

// The board behind k-1 paths that do not exist.
void BM_SearchBehindAbsent(benchmark::State &state)
{
    SimBoard board;
    board.start();
    std::vector<std::string> ports(size_t(state.range(0) - 1), "/nonexistent/ttyNONE");
    ports.push_back(board.path());
    BoardLink link(ports);
    for (auto _ : state) {
        if (!FindsBoardOn(state, link, int(state.range(0))))
            break;
    }
}
BENCHMARK(BM_SearchBehindAbsent)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// How late a 10 ms wait on a silent line comes back: the kernel's wake-up lateness, which every
// silent port in a search pays once. Median and 99th percentile, in microseconds.
void BM_ProbeWaitLateness(benchmark::State &state)
{
    SimBoard silent(SimFaults{}, SimPersonality::Silent);
    silent.start();
    ComPort port;
    if (!OpenComPort(port, silent.path().c_str(), kQueueSize, kQueueSize, kBaudRate)) {
        state.SkipWithError("cannot open");
        return;
    }
    std::vector<double> lateUs;
    for (auto _ : state) {
        const auto deadline = std::chrono::steady_clock::now() + kProbeWait;
        WaitComPortInput(port, deadline);
        lateUs.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - deadline)
                .count());
    }
    CloseComPort(port);
    ReportSpread(state, std::move(lateUs), "late");
}
BENCHMARK(BM_ProbeWaitLateness)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// The board behind k-1 devices that never answer: each costs the 10 ms probe wait.
void BM_SearchBehindSilent(benchmark::State &state)
{
    std::vector<std::unique_ptr<SimBoard>> decoys;
    std::vector<std::string> ports;
    for (int i = 1; i < state.range(0); ++i) {
        decoys.push_back(std::make_unique<SimBoard>(SimFaults{}, SimPersonality::Silent));
        decoys.back()->start();
        ports.push_back(decoys.back()->path());
    }
    SimBoard board;
    board.start();
    ports.push_back(board.path());
    BoardLink link(ports);
    for (auto _ : state) {
        if (!FindsBoardOn(state, link, int(state.range(0))))
            break;
    }
}
BENCHMARK(BM_SearchBehindSilent)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A search that finds no board among k silent devices: each costs its 10 ms first wait, then all
// of them share the second chance (50 ms, and 10 ms to tell a late answer).
void BM_SearchNoBoard(benchmark::State &state)
{
    std::vector<std::unique_ptr<SimBoard>> decoys;
    std::vector<std::string> ports;
    for (int i = 0; i < state.range(0); ++i) {
        decoys.push_back(std::make_unique<SimBoard>(SimFaults{}, SimPersonality::Silent));
        decoys.back()->start();
        ports.push_back(decoys.back()->path());
    }
    BoardLink link(ports);
    for (auto _ : state) {
        if (link.FindBoardPort() != 0) {
            state.SkipWithError("a silent device was taken for the board");
            break;
        }
    }
}
// The same k as BM_SearchBehindSilent's k - 1 silent ports: what the search cost before.
BENCHMARK(BM_SearchNoBoard)->Arg(3)->Arg(7)->Arg(31)->Unit(benchmark::kMillisecond)->UseRealTime();

// The board alone, answering every "?" range(0) ms late: how often, and how fast, it is found by
// the search at start-up (range(1) 0) and by the probe of a device that just appeared (1).
void BM_LateBoard(benchmark::State &state)
{
    SimFaults f;
    f.probeDelay = std::chrono::milliseconds(state.range(0));
    SimBoard board(f);
    board.start();
    BoardLink link({board.path()});
    const bool plugIn = state.range(1) != 0;
    int found = 0;
    for (auto _ : state) {
        const int n = plugIn ? link.ProbePaths({board.path()}) : link.FindBoardPort();
        state.PauseTiming();
        found += n == 1;
        // Closing waits out the answer to a second "?"; a board not found may still owe answers.
        link.Close();
        if (n != 1)
            std::this_thread::sleep_for(2 * f.probeDelay + 20ms);
        state.ResumeTiming();
    }
    state.counters["found"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
    state.SetLabel(plugIn ? "at plug-in" : "at start-up");
}
BENCHMARK(BM_LateBoard)
    ->ArgsProduct({{0, 20, 30, 40, 50, 55, 60, 65, 70}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// What a timed-out exchange costs when the port is closed after it (the same as the next request
// pays): the line is let go quiet, so that a reply still on its way reaches nobody. range(0): the
// reply comes that many ms after the request, which waits 200 ms; -1: no reply comes at all.
void BM_CloseAfterTimedOutExchange(benchmark::State &state)
{
    SimFaults f;
    if (state.range(0) >= 0)
        f.replyDelay = std::chrono::milliseconds(state.range(0));
    else
        f.truncateTo = 0;
    SimBoard board(f);
    board.start();
    BoardLink link({board.path()});
    GiveTheSearchTime(link);
    std::string text;
    LedFlags flags{};
    for (auto _ : state) {
        if (!FindsBoardOn(state, link, 1))
            break;
        if (link.RunErrorDetection(200, text, flags) != Detection::NotValid) {
            state.SkipWithError("the reply came in time");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        link.Close();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetLabel(state.range(0) >= 0 ? "reply " + std::to_string(state.range(0)) + " ms late"
                                       : "no reply");
}
BENCHMARK(BM_CloseAfterTimedOutExchange)
    ->Arg(250)
    ->Arg(300)
    ->Arg(-1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

} // namespace

BENCHMARK_MAIN();
