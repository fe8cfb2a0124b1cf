#include "platform/core/Random.h"

#include <mutex>
#include <random>

namespace platform {
namespace {

struct Generator {
    std::mutex mutex;
    std::mt19937 engine{5489u};
};

Generator &generator()
{
    static Generator g;
    return g;
}

} // namespace

void Randomize()
{
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device()};
    Generator &g = generator();
    std::lock_guard lock(g.mutex);
    g.engine.seed(seq);
}

void RandSeed(uint32_t seed)
{
    Generator &g = generator();
    std::lock_guard lock(g.mutex);
    g.engine.seed(seed);
}

int32_t Random(int32_t range)
{
    if (range <= 0)
        return 0;
    Generator &g = generator();
    std::lock_guard lock(g.mutex);
    return std::uniform_int_distribution<int32_t>(0, range - 1)(g.engine);
}

double RandomFloat()
{
    Generator &g = generator();
    std::lock_guard lock(g.mutex);
    // 53 random bits over 2^53: every value is exact and 1.0 cannot come out,
    // which generate_canonical does not promise on every library.
    const uint64_t hi = g.engine() >> 5; // 27 bits
    const uint64_t lo = g.engine() >> 6; // 26 bits
    return static_cast<double>((hi << 26) | lo) * (1.0 / 9007199254740992.0);
}

} // namespace platform
