/*
 * Checks the parameter and version splitters as plain functions, with no load and no session
 * involved. The rows come from the shared case tables, which the load tests also run through the
 * exports. A row marked as not parsed is only checked to be empty after trimming and never reaches
 * the splitter.
 */
#include "VEvEduzu/LoadParameters.h"

#include "ParameterCases.h"

#include <gtest/gtest.h>

using namespace VEvEduzu;

namespace {

class SplitParameters : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(SplitParameters, TokensAndFilter)
{
    const ParameterCase &c = GetParam();
    if (!c.parsed) {
        EXPECT_TRUE(trimParameter(c.text).isEmpty());
        return;
    }
    const QStringList tokens = splitParameterString(c.text);
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(filterToken(tokens), c.filter);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitParameters, ::testing::ValuesIn(parameterCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SplitParametersLong, StringsBeyondSixteenBitPositions)
{
    // 40,000 characters: past what a 16-bit position count could address.
    QStringList words;
    // Each word has four characters, so joined with blanks they take 8000 * 4 + 7999 = 39,999. The
    // filter token comes after them, so finding it proves the end was reached.
    for (int i = 0; i < 8000; ++i)
        words << QStringLiteral("w%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
    const QStringList tokens = splitParameterString(words.join(u' ') + QStringLiteral(" AND_FIN"));
    ASSERT_EQ(tokens.size(), 8001);
    EXPECT_EQ(tokens.first(), QStringLiteral("w000"));
    EXPECT_EQ(filterToken(tokens), QStringLiteral("AND_FIN"));
}

class VersionDateSplit : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionDateSplit, Parts)
{
    const VersionCase &c = GetParam();
    const VersionDate vd = splitVersionDate(c.text);
    EXPECT_EQ(vd.version, c.version);
    EXPECT_EQ(vd.date, c.date);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionDateSplit, ::testing::ValuesIn(versionCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
