// How long the board link takes against the simulated board on pseudo-terminals.
// Run: build/bench/bench_board  (add --benchmark_repetitions=5 for spread)
#include "boardprotocol.h"
#include "simboard.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Time beyond the reply: the board answers at once, so the whole exchange is overhead, and it is
// compared with the 200 ms a fixed wait would cost.
void BM_StatusExchange(benchmark::State &state)
{
    SimBoard board;
    board.start();
    BoardLink link({board.path()});
    if (link.FindBoardPort() != 1) {
        state.SkipWithError("board not found");
        return;
    }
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

// The reply arrives 20 ms after the request: the exchange should end right after it.
void BM_StatusExchangeLateReply(benchmark::State &state)
{
    SimFaults f;
    f.replyDelay = 20ms;
    SimBoard board(f);
    board.start();
    BoardLink link({board.path()});
    if (link.FindBoardPort() != 1) {
        state.SkipWithError("board not found");
        return;
    }
    std::string text;
    LedFlags flags{};
    for (auto _ : state)
        benchmark::DoNotOptimize(link.RunErrorDetection(200, text, flags));
    state.SetLabel("reply at 20 ms");
}
BENCHMARK(BM_StatusExchangeLateReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// The board behind k-1 paths that do not exist.
void BM_SearchBehindAbsent(benchmark::State &state)
{
    SimBoard board;
    board.start();
    std::vector<std::string> ports(size_t(state.range(0) - 1), "/nonexistent/ttyNONE");
    ports.push_back(board.path());
    BoardLink link(ports);
    for (auto _ : state) {
        if (link.FindBoardPort() != int(state.range(0))) {
            state.SkipWithError("board not found");
            break;
        }
    }
}
BENCHMARK(BM_SearchBehindAbsent)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        if (link.FindBoardPort() != int(state.range(0))) {
            state.SkipWithError("board not found");
            break;
        }
    }
}
BENCHMARK(BM_SearchBehindSilent)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
