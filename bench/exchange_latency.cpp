// How long a status exchange takes beyond the board's own reply delay: the request going out,
// the board's side seeing it and the reply reaching the program. The same source on Linux and,
// under Wine, on Windows; bench/wine-latency.sh runs both against one simulated board.
//   exchange_latency PATH DELAY_MS [EXCHANGES]
#include "boardlink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: exchange_latency PATH DELAY_MS [EXCHANGES]\n");
        return 64;
    }
    const double delayMs = std::atof(argv[2]);
    const int exchanges = argc > 3 ? std::atoi(argv[3]) : 200;
    constexpr int kWaitMs = 200;

    BoardLink link({argv[1]});
    if (!link.ProbeBoard(1)) {
        std::fprintf(stderr, "exchange_latency: no board on %s\n", argv[1]);
        return 3;
    }
    std::vector<double> beyond;
    for (int i = 0; i < exchanges; ++i) {
        std::string text;
        LedFlags flags{};
        const auto start = std::chrono::steady_clock::now();
        const Detection d = link.RunErrorDetection(kWaitMs, text, flags);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (d != Detection::Valid) {
            std::fprintf(stderr, "exchange_latency: exchange %d not valid\n", i + 1);
            return 2;
        }
        beyond.push_back(took.count() - delayMs);
    }
    std::sort(beyond.begin(), beyond.end());
    auto at = [&](double q) { return beyond[static_cast<std::size_t>(q * (beyond.size() - 1))]; };
    std::printf("%d exchanges, beyond the %.0f ms reply delay: median %.2f ms, p90 %.2f ms, "
                "max %.2f ms\n",
                exchanges, delayMs, at(0.5), at(0.9), beyond.back());
    return 0;
}
