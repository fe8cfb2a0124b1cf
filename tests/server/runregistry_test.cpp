#include "server/RunRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using vgn::server::RunRegistry;

// A run's stop request is there while the run lasts and gone once it ends,
// whether it returned or threw: a cancel afterwards reaches nothing.
TEST(RunRegistryTest, EntryLastsAsLongAsItsRunHoweverItEnds)
{
    RunRegistry runs;
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "run that throws" : "run that returns");
        bool stopSeen = false;
        auto run = [&] {
            const auto entry = runs.enter(7);
            EXPECT_EQ(runs.running(7), 1);
            EXPECT_EQ(runs.cancel(7), 1);
            stopSeen = entry->stopRequested();
            if (throws)
                throw std::runtime_error("the run failed");
        };
        if (throws)
            EXPECT_THROW(run(), std::runtime_error);
        else
            run();
        EXPECT_TRUE(stopSeen);
        EXPECT_EQ(runs.running(7), 0);
        EXPECT_EQ(runs.cancel(7), 0);
    }
}

// A cancel reaches the session's own runs, each of them, and no other's.
TEST(RunRegistryTest, CancelReachesEveryRunOfTheSessionOnly)
{
    RunRegistry runs;
    const auto first = runs.enter(1);
    const auto second = runs.enter(1);
    const auto other = runs.enter(2);
    EXPECT_EQ(runs.cancel(1), 2);
    EXPECT_TRUE(first->stopRequested());
    EXPECT_TRUE(second->stopRequested());
    EXPECT_FALSE(other->stopRequested());
}

} // namespace
