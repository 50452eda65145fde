// The board's record: the cost of recording one detection beside the exchange's own time
// (bench_board's BM_StatusExchange), and its memory over a day of 500 ms polling.
#include "faultrecord.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

namespace
{

// Resident memory of this process, in KiB.
long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// Detections where three channels flicker, one in 50, one in 7, one in 2: many state changes.
std::vector<LedFlags> FlickeringDetections(int count)
{
    std::mt19937 random(2026);
    std::vector<LedFlags> all(static_cast<std::size_t>(count), AllLedsOn());
    for (LedFlags &f : all) {
        f[20] = random() % 50 != 0;
        f[33] = random() % 7 != 0;
        f[5] = random() % 2 != 0;
    }
    return all;
}

void BM_RecordDetection(benchmark::State &state)
{
    const std::vector<LedFlags> detections = FlickeringDetections(4096);
    FaultRecord record;
    record.BoardFound("/dev/ttyACM0", RecordClock::now());
    std::size_t i = 0;
    for (auto _ : state) {
        record.RecordValid(detections[i++ % detections.size()], RecordClock::now());
        benchmark::DoNotOptimize(record.validDetections());
    }
}
BENCHMARK(BM_RecordDetection)->Unit(benchmark::kNanosecond);

// 10^5 detections (14 hours at 500 ms), with the log's bound; memory before and after.
void BM_RecordDay(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<LedFlags> detections = FlickeringDetections(count);
    for (auto _ : state) {
        const long before = ResidentKiB();
        FaultRecord record;
        record.BoardFound("/dev/ttyACM0", RecordClock::now());
        const RecordTime start = RecordClock::now();
        for (int i = 0; i < count; ++i)
            record.RecordValid(detections[static_cast<std::size_t>(i)],
                               start + std::chrono::milliseconds(500) * i);
        state.counters["rows_kept"] = static_cast<double>(record.events().size());
        state.counters["rows_dropped"] = static_cast<double>(record.droppedEvents());
        state.counters["log_KiB"] =
            static_cast<double>(record.events().size() * sizeof(RecordEvent)) / 1024;
        state.counters["resident_growth_KiB"] = static_cast<double>(ResidentKiB() - before);
    }
}
BENCHMARK(BM_RecordDay)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
