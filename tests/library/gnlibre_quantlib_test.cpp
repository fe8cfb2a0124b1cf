// The commercial day count against QuantLib's 30/360 European count: on
// dates that avoid February and the 31st both calendars agree, and ours
// counts both ends of the period.

#include "library/UGnLibre.h"

#include <gtest/gtest.h>

#include <ql/time/date.hpp>
#include <ql/time/daycounters/thirty360.hpp>

#include <random>

using namespace platform;

namespace {

struct Fecha {
    int y, m, d;
};

Fecha FechaAlAzar(std::mt19937 &gen)
{
    // Years kept 80 apart at most, so every count fits sixteen bits.
    std::uniform_int_distribution<int> anos(1950, 2030), meses(1, 11), dias(1, 30);
    int m = meses(gen);
    if (m >= 2)
        ++m; // skip February
    return {anos(gen), m, dias(gen)};
}

TEST(DiasEntreComercial, MatchesThirty360EuropeanPlusOne)
{
    TDtmGnLibre lib;
    const QuantLib::Thirty360 europeo(QuantLib::Thirty360::European);
    std::mt19937 gen(20130131);
    int desacuerdos = 0;
    for (int i = 0; i < 10000; ++i) {
        const Fecha a = FechaAlAzar(gen), b = FechaAlAzar(gen);
        const auto nuestro = lib.DiasEntre(EncodeDate(uint16_t(a.y), uint16_t(a.m), uint16_t(a.d)),
                                           EncodeDate(uint16_t(b.y), uint16_t(b.m), uint16_t(b.d)), "C");
        const auto suyo =
            europeo.dayCount(QuantLib::Date(a.d, QuantLib::Month(a.m), a.y), QuantLib::Date(b.d, QuantLib::Month(b.m), b.y));
        if (nuestro != suyo + 1 && ++desacuerdos <= 10)
            ADD_FAILURE() << a.y << "-" << a.m << "-" << a.d << " .. " << b.y << "-" << b.m << "-" << b.d << ": ours " << nuestro
                          << ", 30/360 " << suyo;
    }
    EXPECT_EQ(desacuerdos, 0);
}

} // namespace
