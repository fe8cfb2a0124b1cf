// Calendar and time arithmetic of TDtmGnLibre: the actual and commercial day
// counts, the additions with their clamps, the time-of-day sums, stopwatches.

#include "library/UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace {

// Takes plain ints so that the tables below read easily. The casts narrow without a check, so a
// negative or oversized part would wrap before the encoder sees it.
TDateTime D(int y, int m, int d)
{
    return EncodeDate(uint16_t(y), uint16_t(m), uint16_t(d));
}

TDateTime DT(int y, int m, int d, int h, int n, int s = 0, int ms = 0)
{
    return EncodeDateTime(uint16_t(y), uint16_t(m), uint16_t(d), uint16_t(h), uint16_t(n), uint16_t(s), uint16_t(ms));
}

// A bare time of day, a fraction of a day with no date part. Adding it to D() gives the same kind
// of value as DT(), as the SumaATiempo rows do.
TDateTime T(int h, int n, int s = 0, int ms = 0)
{
    return EncodeTime(uint16_t(h), uint16_t(n), uint16_t(s), uint16_t(ms));
}

// Dates are compared through this text because a TDateTime is a floating-point day count: two
// routes to the same moment may differ in the last bits and still print the same millisecond. It
// also shows a wrong result as a readable date.
std::string Texto(TDateTime t)
{
    uint16_t y, m, d, h, n, s, ms;
    DecodeDateTime(t, y, m, d, h, n, s, ms);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", y, m, d, h, n, s, ms);
    return buf;
}

// Returns the message of a platform exception, or a fixed text when nothing is raised, so a call
// that wrongly succeeds fails the comparison instead of passing unnoticed. An exception of another
// type is not caught here and reaches the test framework.
template <typename F> std::string MensajeDe(F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.message().toStdString();
    }
    return "(no error)";
}

class Calendario : public ::testing::Test {
protected:
    TDtmGnLibre lib;
};

// Both ends of a span count. Actual days are the difference plus one: Feb 28 to Mar 1, 2012 is 2 +
// 1 = 3. Commercial months have 30 days: the same span is 30 + (1 - 28) + 1 = 4.
TEST_F(Calendario, DayCountsActualAndCommercial)
{
    struct Caso {
        TDateTime ini, fin;
        int16_t a, c, consolA, consolC;
    };
    // From Jan 31 to Feb 28, 2013 the start drops to 30 and the month end rises to 30, so 30 + 0 +
    // 1 = 31. Feb 28, 2012 is not a month end and stays 28, which gives 58 from Jan 1. The two
    // year-long rows starting in February show the functions parting on commercial days, 360
    // against 362 and 361. In the reversed last row DiasEntre drops the sign of actual days (1 + 1
    // = 2), while DiasEntreConsol keeps it (-1 + 1 = 0).
    const Caso casos[] = {
        {D(2012, 2, 28), D(2012, 3, 1), 3, 4, 3, 4},          {D(2013, 2, 28), D(2013, 3, 1), 2, 4, 2, 4},
        {D(2013, 1, 31), D(2013, 2, 28), 29, 31, 29, 31},     {D(2013, 1, 1), D(2013, 12, 31), 365, 360, 365, 360},
        {D(2012, 1, 1), D(2012, 2, 29), 60, 60, 60, 60},      {D(2012, 1, 1), D(2012, 2, 28), 59, 58, 59, 58},
        {D(2013, 1, 31), D(2013, 3, 1), 30, 32, 30, 32},      {D(2013, 1, 30), D(2013, 1, 31), 2, 1, 2, 1},
        {D(2011, 2, 28), D(2012, 2, 28), 366, 360, 366, 362}, {D(2012, 2, 29), D(2013, 2, 27), 365, 360, 365, 361},
        {D(2013, 3, 1), D(2013, 2, 28), 2, 0, 0, 0},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(Texto(c.ini) + " .. " + Texto(c.fin));
        EXPECT_EQ(lib.DiasEntre(c.ini, c.fin, "A"), c.a);
        EXPECT_EQ(lib.DiasEntre(c.ini, c.fin, "C"), c.c);
        EXPECT_EQ(lib.DiasEntreConsol(c.ini, c.fin, "A"), c.consolA);
        EXPECT_EQ(lib.DiasEntreConsol(c.ini, c.fin, "C"), c.consolC);
    }
}

// The chosen year gives 365 actual and 360 commercial days, so a mixed-up kind shows at once, and
// both functions agree on it, so one expected column serves both. An unknown, lower-case or empty
// kind answers 0 and raises nothing.
TEST_F(Calendario, DayCountKindIsReadByItsFirstCapitalLetter)
{
    const TDateTime ini = D(2013, 1, 1), fin = D(2013, 12, 31);
    struct Caso {
        const char *tipo;
        int16_t esperado;
    };
    const Caso casos[] = {{"A", 365}, {"Actual", 365}, {"C", 360}, {"Comercial", 360}, {"c", 0}, {"a", 0}, {"X", 0}, {"", 0}};
    for (const auto &c : casos) {
        SCOPED_TRACE(c.tipo);
        EXPECT_EQ(lib.DiasEntre(ini, fin, QString::fromUtf8(c.tipo)), c.esperado);
        EXPECT_EQ(lib.DiasEntreConsol(ini, fin, QString::fromUtf8(c.tipo)), c.esperado);
    }
}

TEST_F(Calendario, DayCountsTreatTimeOfDayByKind)
{
    // Actual days of DiasEntre count whole days only, in either order;
    // DiasEntreConsol keeps the sign and the time of day.
    EXPECT_EQ(lib.DiasEntre(DT(2013, 1, 1, 18, 0), DT(2013, 1, 3, 6, 0), "A"), 2);
    // The order of the arguments does not matter here: the 36 hours hold one whole day, and
    // counting both ends makes 2.
    EXPECT_EQ(lib.DiasEntre(DT(2013, 1, 3, 6, 0), DT(2013, 1, 1, 18, 0), "A"), 2);
    EXPECT_EQ(lib.DiasEntreConsol(DT(2013, 1, 1, 18, 0), DT(2013, 1, 3, 6, 0), "A"), 2);
    // The signed difference of -1.5 days is cut towards zero to -1, and adding one gives 0.
    // Rounding down would give -1 instead.
    EXPECT_EQ(lib.DiasEntreConsol(DT(2013, 1, 3, 6, 0), DT(2013, 1, 1, 18, 0), "A"), 0);
    // Nine days backwards plus one: -9 + 1 = -8. The added day is not mirrored for negative spans,
    // so swapping the dates does not just change the sign (the forward count is 10).
    EXPECT_EQ(lib.DiasEntreConsol(D(2013, 1, 10), D(2013, 1, 1), "A"), -8);
    EXPECT_EQ(lib.DiasEntreConsol(DT(2013, 1, 1, 10, 0), DT(2013, 1, 4, 10, 0), "A"), 4);
    // Day 32768 is a power of two: on either side of it the same time of day
    // is stored with a different number of bits, and the plain difference
    // falls a hair short of the whole days.
    const TDateTime dosMinutos = T(0, 2);
    // The dates are ten days apart, so the answer is 10 + 1 = 11. Cutting the bare difference,
    // which lies just under 10, would give 9 + 1 = 10.
    EXPECT_EQ(lib.DiasEntreConsol(TDateTime(32760 + dosMinutos), TDateTime(32770 + dosMinutos), "A"), 11);
}

// The counts are returned in 16 bits, and the limit applies to the result after the extra day is
// added. A span beyond it must raise, since a wrapped number would look like a valid count.
TEST_F(Calendario, DayCountsThatDoNotFitSixteenBitsRaise)
{
    const TDateTime ini = D(2000, 1, 1);
    // The largest count that fits: 32766 + 1 = 32767. One more day of span, tested below, makes
    // 32768 and raises.
    EXPECT_EQ(lib.DiasEntre(ini, TDateTime(ini + 32766), "A"), 32767);
    EXPECT_EQ(lib.DiasEntreConsol(ini, TDateTime(ini + 32766), "A"), 32767);
    // Backwards the extra day works the other way: -32768 + 1 = -32767, so a span of 32768 days
    // still fits.
    EXPECT_EQ(lib.DiasEntreConsol(TDateTime(ini + 32768), ini, "A"), -32767);
    // 91 years of 360 days are 32760, plus one. With the dates swapped the commercial count of
    // DiasEntre is signed, unlike its actual count: -32760 + 1 = -32759.
    EXPECT_EQ(lib.DiasEntre(ini, D(2091, 1, 1), "C"), 32761);
    EXPECT_EQ(lib.DiasEntre(D(2091, 1, 1), ini, "C"), -32759);

    EXPECT_EQ(MensajeDe([&] { lib.DiasEntre(ini, TDateTime(ini + 32767), "A"); }),
              "El número de días entre las fechas excede el rango de la función DiasEntre");
    EXPECT_EQ(MensajeDe([&] { lib.DiasEntreConsol(ini, TDateTime(ini + 40000), "A"); }),
              "El número de días entre las fechas excede el rango de la función DiasEntreConsol");
    // 92 commercial years are 33120 days, over the upper limit. The next line passes the lower one
    // with 93 years backwards, about -33480.
    EXPECT_THROW(lib.DiasEntre(ini, D(2092, 1, 1), "C"), EMathError);
    EXPECT_THROW(lib.DiasEntreConsol(D(2092, 1, 1), D(1999, 1, 1), "C"), EMathError);
}

// Units are read in either case: D for days, S for weeks, M for months, A or Y for years. Month
// and year sums keep the day number where the target month has it and otherwise take that month's
// last day.
TEST_F(Calendario, SumaAFecha)
{
    struct Caso {
        int16_t cantidad;
        char16_t unidad;
        TDateTime fecha;
        bool ajuste;
        TDateTime esperado;
    };
    // The clamp looks at the target month alone: Jan 31 plus 25 months lands on Feb 28, 2015, and
    // Mar 31 minus 14 months gets its 31 back in January 2012. The adjustment flag adds one more
    // day to a day sum, so Jan 30 plus 1 gives Feb 1, but Jan 30 plus one month still ends on Feb
    // 28 with it.
    const Caso casos[] = {
        {2, u'D', D(2013, 1, 30), false, D(2013, 2, 1)},    {1, u'M', D(2013, 1, 31), false, D(2013, 2, 28)},
        {1, u'M', D(2012, 1, 31), false, D(2012, 2, 29)},   {-1, u'M', D(2013, 3, 31), false, D(2013, 2, 28)},
        {1, u'A', D(2012, 2, 29), false, D(2013, 2, 28)},   {1, u'M', D(2013, 12, 15), false, D(2014, 1, 15)},
        {-1, u'M', D(2013, 1, 15), false, D(2012, 12, 15)}, {2, u's', D(2013, 1, 1), false, D(2013, 1, 15)},
        {1, u'D', D(2013, 1, 30), true, D(2013, 2, 1)},     {1, u'm', D(2013, 1, 30), true, D(2013, 2, 28)},
        {-3, u'y', D(2013, 6, 30), false, D(2010, 6, 30)},  {-2, u'S', D(2013, 1, 1), false, D(2012, 12, 18)},
        {25, u'M', D(2013, 1, 31), false, D(2015, 2, 28)},  {-14, u'M', D(2013, 3, 31), false, D(2012, 1, 31)},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(std::to_string(c.cantidad) + " " + char(c.unidad) + " " + Texto(c.fecha));
        EXPECT_EQ(Texto(lib.SumaAFecha(c.cantidad, c.unidad, c.fecha, c.ajuste)), Texto(c.esperado));
        // With any kind but "C", and for every unit but days, the
        // commercial addition is the plain one.
        EXPECT_EQ(Texto(lib.SumaAFechaComerc(c.cantidad, c.unidad, c.fecha, c.ajuste, u'A')), Texto(c.esperado));
        // Day rows are left out because the commercial sum steps over 31sts: Jan 30 plus 2 is Feb
        // 1 in the plain sum and Feb 2 in the commercial one.
        if (QChar(c.unidad).toUpper() != u'D') {
            EXPECT_EQ(Texto(lib.SumaAFechaComerc(c.cantidad, c.unidad, c.fecha, c.ajuste, u'C')), Texto(c.esperado));
        }
    }
}

// SumaAFechaComerc reports a bad unit with the message of SumaAFecha, so the text does not tell
// which of the two was called. Hours are refused here although SumaATiempo accepts them.
TEST_F(Calendario, SumaAFechaRejectsUnknownUnits)
{
    for (char16_t unidad : {u'X', u'H', u' ', u'0'}) {
        EXPECT_EQ(MensajeDe([&] { lib.SumaAFecha(1, unidad, D(2013, 1, 1), false); }),
                  "Unidad de Tiempo inválida para la función SumaAFecha");
        EXPECT_EQ(MensajeDe([&] { lib.SumaAFechaComerc(1, unidad, D(2013, 1, 1), false, u'C'); }),
                  "Unidad de Tiempo inválida para la función SumaAFecha");
    }
}

// The plain end date is worked out first, then moved one day on for each 31st from the start to
// that end, both included. Jan 29 plus 5 is Feb 3; Jan 31 lies inside, so the result is Feb 4.
TEST_F(Calendario, SumaAFechaComercSkipsThe31stsOfTheSpan)
{
    struct Caso {
        int16_t cantidad;
        TDateTime fecha;
        bool ajuste;
        char16_t tipo;
        TDateTime esperado;
    };
    // With an amount of 0 a start on the 31st still moves to the 1st. Going back from Feb 1 by 3
    // gives Jan 29, with no correction for the 31st crossed. The adjustment day is added on top:
    // Jan 30 + 1 + 1 is Feb 1, and Jan 31 makes it Feb 2. A lower-case kind is not commercial,
    // although a lower-case unit is accepted.
    const Caso casos[] = {
        {1, D(2013, 1, 30), false, u'C', D(2013, 2, 1)},
        {0, D(2013, 1, 31), false, u'C', D(2013, 2, 1)},
        {5, D(2013, 1, 29), false, u'C', D(2013, 2, 4)},
        {30, D(2013, 1, 1), false, u'C', D(2013, 2, 1)},
        {-3, D(2013, 2, 1), false, u'C', D(2013, 1, 29)},
        {1, D(2013, 1, 30), true, u'C', D(2013, 2, 2)},
        {1, D(2013, 1, 30), false, u'A', D(2013, 1, 31)},
        {1, D(2013, 1, 30), false, u'c', D(2013, 1, 31)},
        // The 31st that the added days reach past the end is not counted.
        {0, D(2013, 1, 30), false, u'C', D(2013, 1, 30)},
        // Only the 31sts up to start + amount count: March's is inside the
        // second span and outside the first.
        {60, D(2013, 1, 15), false, u'C', D(2013, 3, 17)},
        {75, D(2013, 1, 15), false, u'C', D(2013, 4, 2)},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(std::to_string(c.cantidad) + " " + Texto(c.fecha));
        EXPECT_EQ(Texto(lib.SumaAFechaComerc(c.cantidad, u'D', c.fecha, c.ajuste, c.tipo)), Texto(c.esperado));
        EXPECT_EQ(Texto(lib.SumaAFechaComerc(c.cantidad, u'd', c.fecha, c.ajuste, c.tipo)), Texto(c.esperado));
    }
}

// Day and week sums add to the number and so carry the time along. Month and year sums build a new
// date from its parts, which leaves midnight. A caller that needs the time after a month sum has
// to add it again.
TEST_F(Calendario, TimeOfDaySurvivesDayAndWeekSumsOnly)
{
    const TDateTime t = DT(2013, 1, 15, 14, 30);
    EXPECT_EQ(Texto(lib.SumaAFecha(1, u'D', t, false)), "2013-01-16 14:30:00.000");
    EXPECT_EQ(Texto(lib.SumaAFecha(1, u'S', t, false)), "2013-01-22 14:30:00.000");
    EXPECT_EQ(Texto(lib.SumaAFecha(1, u'M', t, false)), "2013-02-15 00:00:00.000");
    EXPECT_EQ(Texto(lib.SumaAFecha(1, u'A', t, false)), "2014-01-15 00:00:00.000");
    EXPECT_EQ(Texto(lib.SumaAFecha(1, u'Y', t, false)), "2014-01-15 00:00:00.000");
    EXPECT_EQ(Texto(lib.SumaAFechaComerc(16, u'D', t, false, u'C')), "2013-02-01 14:30:00.000");
}

// The month is carried into the year first and the day is clamped to the resulting month
// afterwards. Month 14 of 2013 becomes February 2014, so day 31 turns into 28.
TEST_F(Calendario, EncodeDateCCarriesMonthsAndClampsDays)
{
    struct Caso {
        int16_t ano, mes, dia;
        TDateTime esperado;
    };
    // Month 0 is December of the year before, -1 its November, and -12 is December two years back.
    // Month 25 is January two years on, so whole years are carried in both directions.
    const Caso casos[] = {
        {2013, 14, 31, D(2014, 2, 28)},  {2013, -1, 31, D(2012, 11, 30)}, {2013, 0, 10, D(2012, 12, 10)},
        {2013, 2, 30, D(2013, 2, 28)},   {2012, 2, 31, D(2012, 2, 29)},   {2013, 4, 31, D(2013, 4, 30)},
        {2013, 25, 1, D(2015, 1, 1)},    {2013, -13, 5, D(2011, 11, 5)},  {2013, 13, 31, D(2014, 1, 31)},
        {2013, 12, 31, D(2013, 12, 31)}, {2013, 6, 31, D(2013, 6, 30)},   {2013, 9, 30, D(2013, 9, 30)},
        {2000, 2, 30, D(2000, 2, 29)},   {2013, -12, 1, D(2011, 12, 1)},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(std::to_string(c.ano) + "/" + std::to_string(c.mes) + "/" + std::to_string(c.dia));
        EXPECT_EQ(Texto(lib.EncodeDateC(c.ano, c.mes, c.dia)), Texto(c.esperado));
    }
}

TEST_F(Calendario, EncodeDateCLeavesWhatTheEncoderRejectsToIt)
{
    // Every fourth year is leap for the clamp, not for the encoder.
    EXPECT_THROW(lib.EncodeDateC(2100, 2, 30), EConvertError);
    // The clamp takes 1900 for a leap year and lets day 29 through; the encoder follows the
    // Gregorian rule and raises. Days 0, 32 and -1 in the lines below are not pulled into range
    // either, so they raise as well.
    EXPECT_THROW(lib.EncodeDateC(1900, 2, 29), EConvertError);
    EXPECT_THROW(lib.EncodeDateC(2013, 1, 0), EConvertError);
    EXPECT_THROW(lib.EncodeDateC(2013, 1, 32), EConvertError);
    EXPECT_THROW(lib.EncodeDateC(2013, 3, -1), EConvertError);
    EXPECT_THROW(lib.EncodeDateC(-5, 3, 1), EConvertError);
    // January has these days, yet the call raises: the end of the month is reached by way of
    // February, where the clamp keeps 29 for the year 2100 and the encoder refuses it.
    for (int dia : {29, 30, 31}) {
        SCOPED_TRACE(dia);
        EXPECT_THROW(lib.UltimoDiaDelMes(D(2100, 1, dia)), EConvertError);
    }
    EXPECT_THROW(lib.SumaAFecha(1, u'M', D(2100, 1, 31), false), EConvertError);
}

// The results carry no time of day: the row that starts at 09:30 expects midnight on each
// boundary. December is included because the month after it belongs to the next year.
TEST_F(Calendario, MonthAndYearBoundaries)
{
    struct Caso {
        TDateTime fecha, primero, ultimo, enero, diciembre;
    };
    const Caso casos[] = {
        {D(2012, 2, 10), D(2012, 2, 1), D(2012, 2, 29), D(2012, 1, 1), D(2012, 12, 31)},
        {D(2013, 12, 5), D(2013, 12, 1), D(2013, 12, 31), D(2013, 1, 1), D(2013, 12, 31)},
        {D(2013, 1, 31), D(2013, 1, 1), D(2013, 1, 31), D(2013, 1, 1), D(2013, 12, 31)},
        {D(2013, 2, 28), D(2013, 2, 1), D(2013, 2, 28), D(2013, 1, 1), D(2013, 12, 31)},
        {DT(2013, 4, 15, 9, 30), D(2013, 4, 1), D(2013, 4, 30), D(2013, 1, 1), D(2013, 12, 31)},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(Texto(c.fecha));
        EXPECT_EQ(Texto(lib.PrimerDiaDelMes(c.fecha)), Texto(c.primero));
        EXPECT_EQ(Texto(lib.UltimoDiaDelMes(c.fecha)), Texto(c.ultimo));
        EXPECT_EQ(Texto(lib.EneroPrimero(c.fecha)), Texto(c.enero));
        EXPECT_EQ(Texto(lib.DiciembreUltimo(c.fecha)), Texto(c.diciembre));
    }
    // One minute before midnight still belongs to its own day; rounding the number instead of
    // cutting it would give the 16th.
    EXPECT_EQ(lib.Year(DT(2013, 4, 15, 23, 59)), 2013);
    EXPECT_EQ(lib.Month(DT(2013, 4, 15, 23, 59)), 4);
    EXPECT_EQ(lib.Day(DT(2013, 4, 15, 23, 59)), 15);
}

// Division by four is the whole rule, so 1900 and 2100 count as leap years here, unlike in the
// Gregorian calendar. The clamp tested with EncodeDateC shows the same behaviour.
TEST_F(Calendario, LeapYearsAreEveryFourthYear)
{
    for (uint16_t y : {1900, 2000, 2012, 2100, 4}) {
        SCOPED_TRACE(y);
        EXPECT_TRUE(lib.EsBisiesto(y));
    }
    for (uint16_t y : {2013, 2014, 2015, 1901, 1}) {
        SCOPED_TRACE(y);
        EXPECT_FALSE(lib.EsBisiesto(y));
    }
}

// Both methods change the date parts in place. The rule for the end of a period lowers 31 to 30
// and raises the last day of February to 30. The rule for the start only lowers 31, so Feb 28,
// 2013 becomes 30 as an end and stays 28 as a start.
TEST_F(Calendario, CommercialEndOfMonthRules)
{
    struct Caso {
        uint16_t y, m, d, finPeriodo, inicioPeriodo;
    };
    const Caso casos[] = {
        {2012, 2, 28, 28, 28}, {2013, 2, 28, 30, 28}, {2012, 2, 29, 30, 29}, {2013, 5, 31, 30, 30},
        {2013, 5, 30, 30, 30}, {2013, 2, 27, 27, 27}, {2013, 1, 31, 30, 30}, {2013, 12, 15, 15, 15},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        uint16_t y = c.y, m = c.m, d = c.d;
        lib.ValidarLimFecCalCom(y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.finPeriodo);
        // The first call has already changed the day, so the parts are loaded again; otherwise the
        // start rule would be tested on a 30.
        y = c.y, m = c.m, d = c.d;
        lib.ValidarLimFecCalComInic(y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.inicioPeriodo);
    }
}

// The sum is made on the time fields and the date part is dropped: May 5 at 10:45 plus 30 minutes
// is just 11:15. Overflow is carried upwards, so 59.700 seconds plus 500 milliseconds gives the
// next minute and 0.200. An unknown unit returns the time unchanged instead of raising.
TEST_F(Calendario, SumaATiempo)
{
    struct Caso {
        int16_t cantidad;
        char16_t unidad;
        TDateTime tiempo;
        TDateTime esperado;
    };
    const Caso casos[] = {
        {30, u'M', T(10, 45), T(11, 15)},
        {30, u'm', TDateTime(D(2013, 5, 5) + T(10, 45)), T(11, 15)},
        {500, u'L', T(10, 0, 59, 700), T(10, 1, 0, 200)},
        {-10, u'M', T(10, 45), T(10, 35)},
        {5, u'X', TDateTime(D(2013, 5, 5) + T(7, 8, 9, 10)), T(7, 8, 9, 10)},
        {2, u'h', T(21, 15), T(23, 15)},
        {-3, u'H', T(10, 0), T(7, 0)},
        {3600, u'S', T(1, 0), T(2, 0)},
        {59, u's', T(1, 0, 1), T(1, 1, 0)},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(std::to_string(c.cantidad) + " " + char(c.unidad) + " " + Texto(c.tiempo));
        EXPECT_EQ(Texto(lib.SumaATiempo(c.cantidad, c.unidad, c.tiempo)), Texto(c.esperado));
    }
}

TEST_F(Calendario, SumaATiempoNeverBorrowsNorWrapsTheDay)
{
    struct Caso {
        int16_t cantidad;
        char16_t unidad;
        TDateTime tiempo;
    };
    // 23:59 plus 90 seconds would be 24:00:30, and the hour 24 is refused. 10:45 minus 50 minutes
    // leaves the minute field at -5, although 09:55 would be a valid time. 32767 minutes carry
    // into 546 hours.
    const Caso casos[] = {
        {90, u'S', T(23, 59)},
        {-50, u'M', T(10, 45)},
        {1, u'H', T(23, 0)},
        {-11, u'H', T(10, 0)},
        // A field taken below zero is not borrowed from the next one up,
        // whatever the unit: no silently shifted time comes back.
        {-1, u'L', T(10, 0)},
        {-1, u'S', T(5, 0)},
        {-1000, u'L', T(5, 0, 0, 999)},
        {32767, u'M', T(0, 0)},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(std::to_string(c.cantidad) + " " + char(c.unidad) + " " + Texto(c.tiempo));
        EXPECT_THROW(lib.SumaATiempo(c.cantidad, c.unidad, c.tiempo), EConvertError);
    }
}

TEST_F(Calendario, NombreMes)
{
    struct Caso {
        int16_t mes;
        char16_t tipo;
        const char16_t *esperado;
    };
    // Only a capital C asks for the full name; the other letters tried, lower-case c included,
    // give three letters. A month outside 1 to 12 gives an empty text and no error.
    const Caso casos[] = {
        {9, u'C', u"SEPTIEMBRE"}, {9, u'c', u"SEP"},   {9, u'X', u"SEP"},  {0, u'C', u""},
        {13, u'C', u""},          {1, u'C', u"ENERO"}, {12, u'L', u"DIC"}, {12, u'C', u"DICIEMBRE"},
        {8, u'C', u"AGOSTO"},     {-1, u'C', u""},     {5, u'C', u"MAYO"}, {2, u'C', u"FEBRERO"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.mes);
        EXPECT_EQ(lib.NombreMes(c.mes, c.tipo), QString::fromUtf16(c.esperado));
    }
    // The whole table, both forms.
    const char *const largos[] = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                                  "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    const char *const cortos[] = {"ENE", "FEB", "MAR", "ABR", "MAY", "JUN", "JUL", "AGO", "SEP", "OCT", "NOV", "DIC"};
    for (int16_t mes = 1; mes <= 12; ++mes) {
        SCOPED_TRACE(mes);
        EXPECT_EQ(lib.NombreMes(mes, u'C').toStdString(), largos[mes - 1]);
        EXPECT_EQ(lib.NombreMes(mes, u'L').toStdString(), cortos[mes - 1]);
    }
}

// The difference is split into days, hours, minutes and seconds, and each part carries the sign
// itself: 90 minutes backwards read -1H:-30M. Milliseconds are cut, so 999 of them still show 0S.
TEST_F(Calendario, TimeEllapsed)
{
    struct Caso {
        TDateTime ini, fin;
        const char *esperado;
    };
    const Caso casos[] = {
        {DT(2013, 1, 1, 6, 0), DT(2013, 1, 2, 18, 0), "1D:12H:0M:0S."},
        {DT(2013, 1, 1, 3, 0), DT(2013, 1, 1, 4, 30), "0D:1H:30M:0S."},
        {DT(2013, 1, 1, 4, 30), DT(2013, 1, 1, 3, 0), "0D:-1H:-30M:0S."},
        {DT(2013, 1, 1, 0, 0), DT(2013, 1, 2, 2, 30, 15), "1D:2H:30M:15S."},
        {DT(2013, 1, 1, 10, 0, 0, 999), DT(2013, 1, 1, 10, 0, 1, 998), "0D:0H:0M:0S."},
        // Day fractions are not exact in binary: 01:06 minus 00:00 is a
        // hair under 66 minutes, and still 66 minutes.
        {DT(2013, 1, 1, 0, 0), DT(2013, 1, 1, 1, 6), "0D:1H:6M:0S."},
        {DT(2013, 1, 1, 0, 0), DT(2013, 1, 1, 2, 11), "0D:2H:11M:0S."},
        {DT(2013, 1, 1, 0, 0), DT(2013, 1, 1, 0, 0), "0D:0H:0M:0S."},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(Texto(c.ini) + " .. " + Texto(c.fin));
        EXPECT_EQ(lib.TimeEllapsed(c.ini, c.fin).toStdString(), c.esperado);
    }
}

// The start moments do not belong to one object: a slot started through one instance is read
// through another. Tests in this program therefore share the slots, which is why each stopwatch
// test uses its own numbers.
TEST_F(Calendario, StopwatchesAreSharedByEveryInstance)
{
    TDtmGnLibre otra;
    const TDateTime inicio = lib.Cronometro(1, u'I');
    EXPECT_NEAR(inicio.value, Now().value, 1.0 / 86400);
    const TDateTime transcurrido = otra.GetTiempoCronometro(1);
    EXPECT_GE(transcurrido.value, 0.0);
    EXPECT_LT(transcurrido.value, 1.0 / 86400);

    otra.IniciarCronometro(2);
    EXPECT_LT(lib.Cronometro(2, u'R').value, 1.0 / 86400);
}

// A slot without a start counts from zero, so its elapsed time is the current moment itself, a
// number of days in the tens of thousands and not 0.
TEST_F(Calendario, StopwatchNeverStartedReadsTheCurrentMoment)
{
    // Slot 5 is started by no other test.
    EXPECT_NEAR(lib.GetTiempoCronometro(5).value, Now().value, 1.0 / 86400);
}

TEST_F(Calendario, StopwatchRejectsUnknownActionsAndSlots)
{
    lib.IniciarCronometro(3);
    // Actions are case-sensitive, unlike the units of the sums: i and r are refused just as X is.
    for (char16_t accion : {u'i', u'r', u'X', u' '}) {
        EXPECT_EQ(MensajeDe([&] { lib.Cronometro(3, accion); }), "Accion inválida para la función Cronometro");
    }
    // The failed calls left the slot as it was.
    EXPECT_LT(lib.GetTiempoCronometro(3).value, 1.0 / 86400);

    // Valid slots run from 1 to 5, so these are the neighbours on both sides and the largest value
    // of the type. Starting and reading both check the number, and the message carries it.
    for (uint8_t slot : {0, 6, 255}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(MensajeDe([&] { lib.Cronometro(slot, u'I'); }),
                  "Cronómetro inválido para la función Cronometro: " + std::to_string(slot));
        EXPECT_THROW(lib.GetTiempoCronometro(slot), Exception);
    }
}

TEST_F(Calendario, EsFecha)
{
    // Whether a text is a date depends on the regional settings. These read the day first, so
    // 31/01/2013 is valid; the scope keeps the change from reaching other tests.
    ScopedFormatSettings regional(FormatSettings::spanishColombia());
    EXPECT_TRUE(lib.EsFecha(Variant(D(2013, 1, 31))));
    EXPECT_TRUE(lib.EsFecha(Variant(QStringLiteral("31/01/2013"))));
    // A plain number counts as a date, because it is the stored form: 41305.5 is noon on Jan 31,
    // 2013.
    EXPECT_TRUE(lib.EsFecha(Variant(41305.5)));
    EXPECT_FALSE(lib.EsFecha(Variant(QStringLiteral("abc"))));
    EXPECT_FALSE(lib.EsFecha(Variant(QStringLiteral("31/02/2013"))));
    EXPECT_FALSE(lib.EsFecha(Variant::null()));
}

} // namespace
