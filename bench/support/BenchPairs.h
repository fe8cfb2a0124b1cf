#pragma once
// Pairs of benchmarks, ours and its baseline, measured in turn in one
// process, so that a machine whose speed drifts disturbs both sides alike.

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <utility>

namespace vgn::bench {

struct BenchPair {
    const char *ours, *baseline;
    void (*runOurs)(benchmark::State &), (*runBaseline)(benchmark::State &);
};

// Registers each pair `turns` times, one run of each side per turn: ours
// first in the odd turns, the baseline first in the even ones, so that
// neither side always runs in the other's wake. `options` sets up each
// registration.
template <class Options>
bool registerPairs(std::initializer_list<BenchPair> pairs, int turns, Options options) {
    for (const BenchPair &g : pairs)
        for (int i = 0; i < turns; ++i) {
            std::pair<const char *, void (*)(benchmark::State &)> sides[2] = {{g.ours, g.runOurs}, {g.baseline, g.runBaseline}};
            if (i % 2 == 1) std::swap(sides[0], sides[1]);
            for (const auto &[name, run] : sides) options(benchmark::RegisterBenchmark(name, run));
        }
    return true;
}

} // namespace vgn::bench
