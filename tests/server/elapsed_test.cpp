// The elapsed time "Procesar" answers in its result element 1, which the
// maintenance form shows as it stands.
#include "server/Maintenance.h"

#include <gtest/gtest.h>

TEST(ElapsedTimeTest, DaysHoursMinutesAndWholeSeconds)
{
    const struct {
        int64_t ms;
        const char *text;
    } cases[] = {
        {0, "0D:0H:0M:0S."},           {999, "0D:0H:0M:0S."},       {59999, "0D:0H:0M:59S."},
        {61000, "0D:0H:1M:1S."},       {3599999, "0D:0H:59M:59S."}, {3723000, "0D:1H:2M:3S."},
        {86399999, "0D:23H:59M:59S."}, {90061000, "1D:1H:1M:1S."},  {int64_t(40) * 86400000 + 5000, "40D:0H:0M:5S."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vgn::server::formatElapsed(c.ms).toStdString(), c.text) << c.ms;
}
