#pragma once
// Pairs of benchmarks, ours and its baseline, measured in turn in one
// process, so that a machine whose speed drifts disturbs both sides alike.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace vgn::bench {

// A positive whole number from the environment, or `fallback`.
inline int envCount(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return *end == '\0' && v > 0 && v < 1000000 ? static_cast<int>(v) : fallback;
}

// How many times a benchmark whose one run takes seconds to minutes (a whole
// maintenance run, the 20,000 lines of a log) is repeated when it is not
// measured in turn: VGN_BENCH_SLOW_REPETITIONS, by default once, so that the
// whole of ./dev bench stays within its time; the table marks such figures
// "(1 run)".
inline int slowRepetitions()
{
    return envCount("VGN_BENCH_SLOW_REPETITIONS", 1);
}

struct BenchPair {
    const char *ours, *baseline;
    void (*runOurs)(benchmark::State &), (*runBaseline)(benchmark::State &);
};

// Registers each pair `turns` times, one run of each side per turn: ours
// first in the odd turns, the baseline first in the even ones, so that
// neither side always runs in the other's wake. `options` sets up each
// registration.
template <class Options> bool registerPairs(std::initializer_list<BenchPair> pairs, int turns, Options options)
{
    for (const BenchPair &g : pairs)
        for (int i = 0; i < turns; ++i) {
            std::pair<const char *, void (*)(benchmark::State &)> sides[2] = {{g.ours, g.runOurs}, {g.baseline, g.runBaseline}};
            if (i % 2 == 1)
                std::swap(sides[0], sides[1]);
            for (const auto &[name, run] : sides)
                options(benchmark::RegisterBenchmark(name, run));
        }
    return true;
}

} // namespace vgn::bench
