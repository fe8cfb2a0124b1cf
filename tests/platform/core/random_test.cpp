/*
 * Checks the integer and floating draws of a generator whose state RandSeed sets and the free
 * functions Random and RandomFloat then advance. Each test seeds before it draws, so its outcome
 * does not depend on which tests ran earlier.
 */
#include "platform/core/Random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace platform;

TEST(Random, SameSeedSameSequence)
{
    RandSeed(42);
    std::vector<int32_t> first;
    for (int i = 0; i < 50; ++i)
        first.push_back(Random(1000));
    RandSeed(42);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(Random(1000), first[size_t(i)]) << i;
    // Another seed has to diverge, or a generator that ignored its seed would pass the replay
    // above.
    RandSeed(43);
    std::vector<int32_t> other;
    for (int i = 0; i < 50; ++i)
        other.push_back(Random(1000));
    EXPECT_NE(first, other);
}

TEST(Random, StaysInRangeAndCoversIt)
{
    RandSeed(7);
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const int32_t v = Random(100);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 100);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 100u) << "2000 draws over 100 values miss one only with negligible chance";
    EXPECT_EQ(Random(1), 0);
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(Random(-5), 0);
}

TEST(Random, FloatsAreInTheHalfOpenUnitInterval)
{
    RandSeed(1);
    double low = 1, high = 0;
    for (int i = 0; i < 10000; ++i) {
        const double v = RandomFloat();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    EXPECT_LT(low, 0.01);
    EXPECT_GT(high, 0.99);
}

TEST(Random, RandomizeGivesAFreshSequence)
{
    RandSeed(42);
    // Over 2^30 values, three chance matches in a row have odds of about one in 2^90.
    const int32_t fixed[3] = {Random(1 << 30), Random(1 << 30), Random(1 << 30)};
    Randomize();
    const int32_t fresh[3] = {Random(1 << 30), Random(1 << 30), Random(1 << 30)};
    EXPECT_FALSE(fixed[0] == fresh[0] && fixed[1] == fresh[1] && fixed[2] == fresh[2]);
}
