#pragma once
// Suites that run the same cases on SQLite and on the run's PostgreSQL
// cluster are parameterised by database: one program, one instance of the
// suite per database, the PostgreSQL cases named ".../PostgreSQL" (or
// ".../Other_PostgreSQL" where the database is combined with another
// parameter) so that CTest ties them, and them only, to the cluster
// (vgn_add_gtest BOTH_DATABASES).

#include <gtest/gtest.h>

#include <string>

namespace vgn::test {

enum class Backend { SQLite, PostgreSQL };

inline std::string backendName(Backend b)
{
    return b == Backend::PostgreSQL ? "PostgreSQL" : "SQLite";
}

inline std::string backendParamName(const ::testing::TestParamInfo<Backend> &info)
{
    return backendName(info.param);
}

// A value-parameterised fixture over the database; postgres() says which one
// the case runs on.
template <class Base = ::testing::Test> class BackendTest : public Base, public ::testing::WithParamInterface<Backend> {
protected:
    static bool postgres() { return GetParam() == Backend::PostgreSQL; }
};

} // namespace vgn::test

// One instance of a suite per database: cases "Suite.Case/SQLite" and
// "Suite.Case/PostgreSQL".
#define VGN_ON_BOTH_DATABASES(suite)                                                                                             \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(::vgn::test::Backend::SQLite, ::vgn::test::Backend::PostgreSQL),         \
                             ::vgn::test::backendParamName)
// The cases of a suite that exist on SQLite alone ("Suite.Case/SQLite").
#define VGN_ON_SQLITE_ONLY(suite)                                                                                                \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(::vgn::test::Backend::SQLite), ::vgn::test::backendParamName)
// The cases of a suite that exist on PostgreSQL alone ("Suite.Case/PostgreSQL").
#define VGN_ON_POSTGRES_ONLY(suite)                                                                                              \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(::vgn::test::Backend::PostgreSQL), ::vgn::test::backendParamName)
