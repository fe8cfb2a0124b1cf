// Rounding, flat-file formatting, word splitting, ranges and the
// text-settings readers of TDtmGnLibre.

#include "library/UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Formatting.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

using namespace platform;

namespace {

// Runs the callable and hands back the message of the platform Exception it throws, so one
// EXPECT_EQ checks both that it fails and with which text. An exception of another type is not
// caught here and fails the test by itself.
template <typename F> std::string MensajeDe(F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.message().toStdString();
    }
    // Stands in for a message when nothing was thrown, so a missing exception shows up as a plain
    // text mismatch.
    return "(no error)";
}

// Turns a value into text with up to 40 significant digits. A 64-bit mantissa needs 21 to be told
// from its neighbours, so equal texts mean equal values, with no tolerance. Unlike ==, the text
// also tells "-0" from "0", and a failure prints the digits that differ.
std::string Exacto(long double v)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.40Lg", v);
    return buf;
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own lib and
// carries no state over from another.
class Numeros : public ::testing::Test {
protected:
    TDtmGnLibre lib;
};

// The unit is 10^n, so a positive n rounds to the left of the point: 1250 at 2 is 12.5 hundreds,
// giving 13 and then 1300. The expected values fit adding a half to the quotient and truncating:
// -2.7 + 0.5 = -2.2 gives -2, and -2.5 also gives -2.
TEST_F(Numeros, RedondearFloatUsesASinglePrecisionUnit)
{
    struct Caso {
        long double x;
        int16_t n;
        long double esperado;
    };
    // The nearest 32-bit float to 0.01 lies slightly below it, and that shows in the results:
    // 1.005 divided by it is about 100.500002, which rounds to 101, and 101 times it is
    // 1.0099999774..., not 1.01. The literal must keep all its digits, because results are
    // compared exactly.
    const long double centesimo = 0.00999999977648258209228515625L; // 0.01 as a 32-bit float
    const Caso casos[] = {
        {2.5L, 0, 3},
        {-2.5L, 0, -2},
        {-2.7L, 0, -2},
        {2.4999L, 0, 2},
        {1234.5L, 2, 1200},
        {1250, 2, 1300},
        {1249.99L, 2, 1200},
        {1.005L, -2, 1.00999997742474079132080078125L},
        {1.005L, -2, 101 * centesimo},
        {1234.5678L, -2, 1234.56997240521013736724853515625L},
        {2.675L, -2, 2.679999940097332000732421875L},
        {0, -2, 0},
        {123456, 3, 123000},
        {123500, 3, 124000},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(Exacto(c.x) + " at " + std::to_string(c.n));
        EXPECT_EQ(Exacto(lib.RedondearFloat(c.x, c.n)), Exacto(c.esperado));
    }
}

// The limits are those of a 32-bit float. 10^39 exceeds its maximum of about 3.4 x 10^38 and
// 10^-50 vanishes to zero, while 10^-45 still rounds to the smallest denormal, about 1.4 x 10^-45,
// and so remains a usable divisor. -32768 is the lowest int16_t, whose negation does not fit the
// type.
TEST_F(Numeros, RedondearFloatOutsideTheUnitRangeRaises)
{
    EXPECT_THROW(lib.RedondearFloat(1.5L, -50), EMathError);
    EXPECT_THROW(lib.RedondearFloat(1.5L, -32768), EMathError);
    EXPECT_THROW(lib.RedondearFloat(1.5L, 39), EMathError);
    EXPECT_NO_THROW(lib.RedondearFloat(1.5L, -45));
}

TEST_F(Numeros, RedondearValorToAMultiple)
{
    struct Caso {
        long double x;
        int32_t m;
        TTipoRedondeo tipo;
        long double esperado;
    };
    const Caso casos[] = {
        {1234, 50, trNormal, 1250},          {1224, 50, trNormal, 1200},         {1225, 50, trNormal, 1250},
        {1201, 50, trPorArriba, 1250},       {1249, 50, trPorAbajo, 1200},       {1250, 50, trNormal, 1250},
        {1250, 50, trPorArriba, 1250},       {1250, 50, trPorAbajo, 1250},       {1234.56L, 100, trNormal, 1200},
        {1234.56L, 1000, trPorArriba, 2000}, {1234.56L, 1000, trPorAbajo, 1000}, {0, 50, trPorArriba, 0},
        {1, 1000, trPorArriba, 1000},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(Exacto(c.x) + " to " + std::to_string(c.m) + " mode " + std::to_string(int(c.tipo)));
        EXPECT_EQ(Exacto(lib.RedondearValor(c.x, c.m, c.tipo)), Exacto(c.esperado));
    }
    // A negative quotient comes back as the amount itself, up to the double
    // rounding of the quotient.
    for (auto tipo : {trNormal, trPorArriba, trPorAbajo}) {
        SCOPED_TRACE(int(tipo));
        // -1234 / 50 is -24.68, which has no exact binary form, so multiplying back by 50 may miss
        // -1234 in the last bits. That is why these checks take a tolerance where the table above
        // compares with Exacto.
        EXPECT_NEAR(double(lib.RedondearValor(-1234, 50, tipo)), -1234.0, 1e-9);
        EXPECT_NEAR(double(lib.RedondearValor(-1234.56L, 100, tipo)), -1234.56, 1e-9);
    }
}

// A zero multiple raises a math error, and a mode outside the enumeration raises an error whose
// message ends with its number. The cast is the way to get such a mode, 7, past the compiler.
TEST_F(Numeros, RedondearValorFailures)
{
    EXPECT_THROW(lib.RedondearValor(1234, 0, trNormal), EMathError);
    EXPECT_EQ(MensajeDe([&] { lib.RedondearValor(1234, 50, static_cast<TTipoRedondeo>(7)); }),
              "Tipo de redondeo inválido para la función RedondearValor: 7");
}

TEST_F(Numeros, RedondearVenezRoundsTheThirdDecimalFirst)
{
    struct Caso {
        long double x;
        // The expected result is held in whole cents and divided by 100.0L when compared, so the
        // method must return the extended value nearest to that quotient, and a plain positive
        // zero for 0.0044.
        int centavos;
    };
    const Caso casos[] = {
        {1.2346L, 124},   {1.2349L, 124},  {1.235L, 124},  {1.2355L, 124},     {1.2365L, 124}, {1.2341L, 123},  {1.2344L, 123},
        {1.2335L, 123},   {2.0049L, 201},  {2.0044L, 200}, {0.0049L, 1},       {0.0051L, 1},   {10.995L, 1100}, {10.9949L, 1100},
        {-1.2349L, -123}, {-1.235L, -124}, {0, 0},         {1234.56L, 123456}, {7, 700},       {0.0044L, 0},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(Exacto(c.x));
        EXPECT_EQ(Exacto(lib.RedondearVenez(c.x)), Exacto(c.centavos / 100.0L));
    }
}

// The whole part has to fit a signed 64-bit integer, whose limit is about 9.22 x 10^18. Hence
// 9.3e18 raises in both signs, as do infinity and NaN, while 9.2e18 just fits and comes back
// unchanged.
TEST_F(Numeros, RedondearVenezWithoutAWholePartRaises)
{
    for (long double x :
         {9.3e18L, -9.3e18L, std::numeric_limits<long double>::infinity(), std::numeric_limits<long double>::quiet_NaN()}) {
        SCOPED_TRACE(Exacto(x));
        EXPECT_THROW(lib.RedondearVenez(x), EMathError);
    }
    EXPECT_EQ(Exacto(lib.RedondearVenez(9.2e18L)), Exacto(9.2e18L));
}

// Decimal digits are padded on the left to the requested width: 1234.05 at 2 yields the digits
// "5", written "05". An empty separator runs both parts together, so 1234 becomes "123400" with
// the decimals implied. A zero or negative number of decimals drops the separator and the
// fraction.
TEST_F(Numeros, FormatearNumero)
{
    struct Caso {
        long double x;
        const char *separador;
        int16_t decimales;
        const char *esperado;
    };
    const Caso casos[] = {
        {1234.5L, ",", 2, "1234,50"},
        {1234.05L, ",", 2, "1234,05"},
        {1234, "", 2, "123400"},
        {12.75L, ".", 2, "12.75"},
        {0.07L, ",", 2, "0,07"},
        {7.5L, ".", 3, "7.500"},
        {0.5L, ",", 1, "0,5"},
        {0, ",", 2, "0,00"},
        {100, ".", 1, "100.0"},
        {0.045L, ",", 2, "0,05"},
        {99999999999.99L, ",", 2, "99999999999,99"},
        // Negative amounts: one sign in front of the whole amount.
        {-12.75L, ",", 2, "-12,75"},
        {-0.07L, ",", 2, "-0,07"},
        {-1234, "", 2, "-123400"},
        {-0.001L, ",", 2, "0,00"},
        // A fraction that rounds up to a whole unit carries.
        {0.996L, ",", 2, "1,00"},
        {9.9996L, ".", 3, "10.000"},
        {-1.9999L, ",", 2, "-2,00"},
        // No decimals: the amount rounded half away from zero, no separator.
        {12.5L, ",", 0, "13"},
        {12.4L, ",", 0, "12"},
        {-12.5L, ",", 0, "-13"},
        {-0.4L, ",", 0, "0"},
        {12.5L, ",", -3, "13"},
        // Beyond the digits an extended carries, zeros.
        {0.5L, ",", 20, "0,50000000000000000000"},
        {1.25L, ",", 18, "1,250000000000000000"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(Exacto(c.x) + " sep '" + c.separador + "' " + std::to_string(c.decimales));
        EXPECT_EQ(lib.FormatearNumero(c.x, QString::fromUtf8(c.separador), c.decimales).toStdString(), c.esperado);
    }
}

// The whole part and the decimal digits are written each on its own: the
// whole part is x truncated, the digits (x - whole part) x 10^n in extended
// precision written with the picture "0", which reads that product to 18
// significant digits and rounds it half away from zero. Each expected text
// below was worked by hand from the extended value of the literal (the
// nearest 64-bit-mantissa value), written out exactly.
TEST_F(Numeros, FormatearNumeroWritesTheFractionOnItsOwn)
{
    // These rows need a long double with a 64-bit mantissa. With the 53 bits of a double,
    // 9223372036854775807.5 would already be 2^63 before the call, and the expected texts would
    // not hold.
    struct Caso {
        long double x;
        int16_t decimales;
        const char *esperado;
    };
    const Caso casos[] = {
        // x = 123456.784999999999897113..., fraction x 100 = 78.4999999999897113...:
        // below the half, although x to 18 digits (123456.785000000000) is not.
        {123456.7849999999999L, 2, "123456,78"},
        {-123456.7849999999999L, 2, "-123456,78"},
        // x = 1234.564999999999999946709..., x 100 = 56.4999999999999947 at 18 digits.
        {1234.565L, 2, "1234,56"},
        // x = 99999999999.994999997317790985..., fraction x 100 = 99.4999997317790985.
        {99999999999.995L, 2, "99999999999,99"},
        // The fraction has 18 digits of its own: 0.65210723876953125 x 10^9 =
        // 652107238.76953125, where x as a whole keeps only 70934536028650.6521.
        {70934536028650.65210723876953125L, 9, "70934536028650,652107239"},
        // x = 2.674999999999999999956631..., fraction x 100 = 67.49999999999999999306...,
        // which is 67.5 at 18 digits: the picture rounds that half up.
        {2.675L, 2, "2,68"},
        // x = 1.004999999999999999995663..., fraction x 100 = 0.4999999999999999995663...,
        // 0.5 at 18 digits.
        {1.005L, 2, "1,01"},
        // x = 8.345000000000000000242861..., fraction x 100 = 34.5000000000000000243.
        {8.345L, 2, "8,35"},
        // Exact halves: 0.125 x 100 = 12.5.
        {1000000000.125L, 2, "1000000000,13"},
        // x = 0.999499999999999999989591..., x 1000 rounds to the extended 999.5:
        // the digits become 1000, a unit more for the whole part.
        {0.9995L, 3, "1,000"},
        // x = -0.004999999999999999999898..., x 100 = 0.5 in extended: one cent.
        {-0.005L, 2, "-0,01"},
        // x = -0.0049000000000000000001883..., x 100 = 0.49000000000000000000867.
        {-0.0049L, 2, "0,00"},
        // x = 7 + 4.3368086899420177e-19: x 1000 writes "0", widened to "000".
        {7.0000000000000000005L, 3, "7,000"},
        // x = 0.1000000000000000000013552..., x 10^25 = 1.00000000000000000001355e24:
        // 18 significant digits, then zeros up to the 25 places.
        {0.1L, 25, "0,1000000000000000000000000"},
        // x = 0.3000000000000000000108420..., x 10^20 = 30000000000000000001.084...
        // rounded to the extended 30000000000000000002, 18 digits: 300000000000000000 then zeros.
        {0.3L, 20, "0,30000000000000000000"},
        // 2^63 - 0.5: the whole part 9223372036854775807 keeps 18 significant
        // digits, 922337203685477581, the picture's own rounding.
        {9223372036854775807.5L, 2, "9223372036854775810,50"},
        // A whole part beyond 10^18 (x = 1234567890123456788992) is written out,
        // never as "1.23456789012346E21".
        {1234567890123456789012.0L, 2, "1234567890123456790000,00"},
        {1e18L, 2, "1000000000000000000,00"},
        // No decimals: x = 999999999999999999.5 rounds up to 10^18.
        {999999999999999999.5L, 0, "1000000000000000000"},
        // x = 0.49999999999999999989157..., which is 0.5 at 18 digits.
        {0.4999999999999999999L, 0, "1"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(Exacto(c.x) + " at " + std::to_string(c.decimales));
        EXPECT_EQ(lib.FormatearNumero(c.x, QStringLiteral(","), c.decimales).toStdString(), c.esperado);
    }
    // Beyond the powers of ten an extended can hold (10^4932), the further
    // decimals are zeros.
    EXPECT_EQ(lib.FormatearNumero(0.5L, QStringLiteral(","), 5000), QStringLiteral("0,5") + QString(4999, u'0'));
    // 32767 is the largest int16_t, so this also proves that counting the places does not
    // overflow. The digits are "75" and 32765 zeros, 32767 in all, after a whole part of "0" and
    // an empty separator.
    EXPECT_EQ(lib.FormatearNumero(0.75L, QString(), 32767), QStringLiteral("075") + QString(32765, u'0'));
}

// NaN and both infinities have neither a whole part nor digits to write, so they are refused with
// a message instead of appearing as text in the output.
TEST_F(Numeros, FormatearNumeroRejectsWhatIsNoAmount)
{
    for (long double x : {std::numeric_limits<long double>::quiet_NaN(), std::numeric_limits<long double>::infinity(),
                          -std::numeric_limits<long double>::infinity()}) {
        EXPECT_EQ(MensajeDe([&] { lib.FormatearNumero(x, ",", 2); }),
                  "El importe no es un número válido para la función FormatearNumero");
    }
}

// The Colombian settings use a decimal comma, yet the separator passed as argument wins and no
// grouping marks are put into 1234567.
TEST_F(Numeros, FormatearNumeroIgnoresTheRegionalSettings)
{
    ScopedFormatSettings regional(FormatSettings::spanishColombia());
    EXPECT_EQ(lib.FormatearNumero(1234567.5L, ".", 2), QStringLiteral("1234567.50"));
}

// Truncation 'D' cuts on the right ("abcd" to "ab") and 'I' on the left ("cd"). Justification 'D'
// fills on the left ("00abc") and 'I' on the right ("abc  "). Just the letter the case needs is
// looked at, so a text of the exact length accepts any letters. An unknown or lower-case letter
// that is needed gives an empty text, as does a length of zero or less.
TEST_F(Numeros, CorregirLongitud)
{
    struct Caso {
        int16_t largo;
        const char *texto;
        char16_t truncamiento, relleno, justificacion;
        const char *esperado;
    };
    const Caso casos[] = {
        {5, "abc", u'D', u'0', u'D', "00abc"}, {5, "abc", u'D', u' ', u'I', "abc  "}, {2, "abcd", u'D', u' ', u'D', "ab"},
        {2, "abcd", u'I', u' ', u'D', "cd"},   {3, "abc", u'X', u'*', u'Y', "abc"},   {3, "abc", u'd', u'0', u'i', "abc"},
        {5, "abc", u'D', u'0', u'X', ""},      {2, "abcd", u'X', u'0', u'D', ""},     {5, "abc", u'D', u'0', u'd', ""},
        {2, "abcd", u'd', u'0', u'D', ""},     {0, "abc", u'D', u'0', u'D', ""},      {-1, "abc", u'I', u'0', u'D', ""},
        {0, "", u'D', u'0', u'D', ""},         {3, "", u'D', u'0', u'D', "000"},      {4, "7", u'D', u'#', u'I', "7###"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(std::to_string(c.largo) + " '" + c.texto + "' " + char(c.truncamiento) + char(c.justificacion));
        EXPECT_EQ(
            lib.CorregirLongitud(c.largo, QString::fromUtf8(c.texto), c.truncamiento, c.relleno, c.justificacion).toStdString(),
            c.esperado);
    }
}

// The text keeps 15 significant digits, as 1/3 shows, and a whole number gets no point at all.
// Running under a comma and a point setting proves that the regional separator has no influence.
TEST_F(Numeros, FStFormatearFlotanteAlwaysWritesAPoint)
{
    for (const auto &regional : {FormatSettings::spanishColombia(), FormatSettings::invariant()}) {
        ScopedFormatSettings fijar(regional);
        SCOPED_TRACE(QString(regional.DecimalSeparator).toStdString());
        EXPECT_EQ(lib.FStFormatearFlotante(1234.5L), QStringLiteral("1234.5"));
        EXPECT_EQ(lib.FStFormatearFlotante(1.0L / 3), QStringLiteral("0.333333333333333"));
        EXPECT_EQ(lib.FStFormatearFlotante(-7), QStringLiteral("-7"));
    }
}

// FormatearFloat writes the number with the pattern and reads that text back, so the pattern does
// the rounding: 1234.567 becomes "1234.57" and then 1234.57. Halves go away from zero, -2.5 to -3,
// where RedondearFloat gives -2.
TEST_F(Numeros, FloatPatterns)
{
    ScopedFormatSettings regional(FormatSettings::invariant());
    EXPECT_DOUBLE_EQ(double(lib.FormatearFloat(QStringLiteral("0.00"), 1234.567L)), 1234.57);
    EXPECT_EQ(Exacto(lib.FormatearFloat(QStringLiteral("0"), 2.5L)), Exacto(3));
    EXPECT_EQ(Exacto(lib.FormatearFloat(QStringLiteral("0"), -2.5L)), Exacto(-3));
    // Grouping cannot be read back as a number.
    EXPECT_THROW(lib.FormatearFloat(QStringLiteral("#,##0.00"), 1234.5L), EConvertError);

    // FormatFloatDef returns the text itself. The default takes the place of a value that does not
    // convert, such as null or "abc", and goes through the same pattern, so -1 is written "-1.00".
    EXPECT_EQ(lib.FormatFloatDef(QStringLiteral("0.00"), Variant(12.375), 0), QStringLiteral("12.38"));
    EXPECT_EQ(lib.FormatFloatDef(QStringLiteral("0.00"), Variant(QStringLiteral("7.5")), 0), QStringLiteral("7.50"));
    EXPECT_EQ(lib.FormatFloatDef(QStringLiteral("0.00"), Variant(QStringLiteral("abc")), -1), QStringLiteral("-1.00"));
    EXPECT_EQ(lib.FormatFloatDef(QStringLiteral("0.00"), Variant::null(), 9), QStringLiteral("9.00"));
}

TEST_F(Numeros, FormatearFechaReadsThePatternInLowerCase)
{
    FormatSettings fs = FormatSettings::invariant();
    fs.DateSeparator = u'/';
    fs.TimeSeparator = u':';
    ScopedFormatSettings regional(fs);
    const TDateTime fecha = EncodeDateTime(2013, 1, 31, 14, 5, 0, 0);
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("DD/MM/YYYY")), QStringLiteral("31/01/2013"));
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("dd/mm/yyyy")), QStringLiteral("31/01/2013"));
    // Month letters right after the hour are minutes once lowered.
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("HH:MM")), QStringLiteral("14:05"));

    // A '/' in the pattern is a placeholder for the regional date separator, not a literal
    // character. The same pattern therefore gives 31-01-2013 once the settings say '-'.
    fs.DateSeparator = u'-';
    ScopedFormatSettings guiones(fs);
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("DD/MM/YYYY")), QStringLiteral("31-01-2013"));
}

// What counts is whether the value converts to a number, not its type: dates and booleans pass.
// Text is read with the regional settings, so "1234,5" needs the decimal comma set here.
TEST_F(Numeros, EsNumero)
{
    ScopedFormatSettings regional(FormatSettings::spanishColombia());
    EXPECT_TRUE(lib.EsNumero(Variant(int32_t(12))));
    EXPECT_TRUE(lib.EsNumero(Variant(QStringLiteral("1234,5"))));
    EXPECT_TRUE(lib.EsNumero(Variant(EncodeDate(2013, 1, 31))));
    EXPECT_TRUE(lib.EsNumero(Variant(true)));
    EXPECT_FALSE(lib.EsNumero(Variant(QStringLiteral("abc"))));
    EXPECT_FALSE(lib.EsNumero(Variant::null()));
}

// The space is the separator. A tab inside or beside a word stays part of it, as in "a\tb" and
// "\tuno", but a piece made of nothing but a tab is dropped. Runs of spaces produce no empty
// words, and an empty phrase gives an empty list, not a list with one empty text.
TEST_F(Numeros, SepararPalabras)
{
    struct Caso {
        QString frase;
        QStringList palabras;
    };
    const Caso casos[] = {
        {QStringLiteral("  uno  dos tres "), {"uno", "dos", "tres"}},
        {QString(), {}},
        {QStringLiteral("     "), {}},
        {QStringLiteral("a\tb"), {"a\tb"}},
        {QStringLiteral("uno"), {"uno"}},
        {QStringLiteral("uno \t dos"), {"uno", "dos"}},
        {QStringLiteral("\tuno dos\t"), {"\tuno", "dos\t"}},
        {QStringLiteral("año niño"), {QStringLiteral("año"), QStringLiteral("niño")}},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.frase.toStdString());
        EXPECT_EQ(lib.SepararPalabras(c.frase), c.palabras);
    }
}

TEST_F(Numeros, SepararPalabrasSplitsLongTexts)
{
    QStringList esperadas;
    for (int i = 0; i < 5000; ++i)
        esperadas << QStringLiteral("palabra%1").arg(i);
    const QString frase = esperadas.join(u' ');
    // Guards the purpose of the test: the phrase must be longer than a 16-bit signed index can
    // reach. Should the word count be lowered too far, this stops the test instead of letting it
    // pass without proving anything.
    ASSERT_GT(frase.size(), 32767);
    EXPECT_EQ(lib.SepararPalabras(frase), esperadas);
}

// The result runs from the greater lower bound to the lesser upper bound: 1..10 and 5..20 give
// 5..10. Ranges that touch share one value, 5..5, and ranges apart give two nulls. Two entirely
// open ranges give two nulls as well, so a caller cannot tell those outcomes apart from the result
// alone.
TEST_F(Numeros, IntersecRangNum)
{
    const Variant N = Variant::null();
    struct Caso {
        Variant a1, b1, a2, b2;
        Variant izq, der;
    };
    const Caso casos[] = {
        {1, 10, 5, 20, 5, 10},
        {5, 20, 1, 10, 5, 10},
        {1, 5, 5, 9, 5, 5},
        {1, 4, 5, 9, N, N},
        {5, 9, 1, 4, N, N},
        {1.5, 2.5, 2, 3, 2, 2.5},
        {1, 10, QStringLiteral("5"), 20, QStringLiteral("5"), 10},
        // Null or empty bounds leave their side open.
        {N, 10, 5, 20, 5, 10},
        {1, N, 5, 20, 5, 20},
        {1, 10, N, N, 1, 10},
        {N, 10, N, 20, N, 10},
        {Variant(), 10, 5, Variant(), 5, 10},
        {N, 4, 5, N, N, N},
        {N, N, N, N, N, N},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.a1.toString().toStdString() + ".." + c.b1.toString().toStdString() + " & " + c.a2.toString().toStdString()
                     + ".." + c.b2.toString().toStdString());
        const TArrayVar r = lib.IntersecRangNum(c.a1, c.b1, c.a2, c.b2);
        EXPECT_TRUE(r[0].sameAs(c.izq)) << r[0].toString().toStdString();
        EXPECT_TRUE(r[1].sameAs(c.der)) << r[1].toString().toStdString();
    }
}

// A text that is no number cannot be ordered against 20, so the comparison raises instead of
// falling back to some default order.
TEST_F(Numeros, IntersecRangNumRejectsBoundsThatDoNotCompare)
{
    EXPECT_THROW(lib.IntersecRangNum(1, QStringLiteral("abc"), 5, 20), EVariantError);
}

// Points the text-settings file at a file of the test for its lifetime.
class TextosIni : public Numeros {
protected:
    void SetUp() override
    {
        // qgetenv returns an empty array for an unset variable as well as for an empty one, so
        // presence is asked for separately. TearDown can then put back an empty value or remove
        // the variable, whichever was the case.
        previo_ = qEnvironmentVariableIsSet("VGN_TEXTOS_INI") ? std::optional(qgetenv("VGN_TEXTOS_INI")) : std::nullopt;
        // The lib member already exists when SetUp runs, so these tests depend on the path being
        // looked up at each call and not at construction. The file itself is absent until escribir
        // creates it.
        qputenv("VGN_TEXTOS_INI", ruta().toLocal8Bit());
    }
    void TearDown() override
    {
        if (previo_)
            qputenv("VGN_TEXTOS_INI", *previo_);
        else
            qunsetenv("VGN_TEXTOS_INI");
    }
    QString ruta() const { return dir_.file(QStringLiteral("Textos.ini")); }
    // Replaces the whole file, so each call leaves nothing of the previous contents. A failed
    // ASSERT returns from this helper alone: the test goes on, though it is marked as failed.
    void escribir(const QString &contenido)
    {
        QFile f(ruta());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The temporary stream flushes when the statement ends and the file closes when the helper
        // returns, so the contents are on disk before the next call into lib.
        QTextStream(&f) << contenido;
    }

    vgn::test::TempDir dir_;
    std::optional<QByteArray> previo_;
};

TEST_F(TextosIni, FechaServidorUsesTheConfiguredPattern)
{
    const TDateTime fecha = EncodeDateTime(2013, 1, 31, 8, 9, 10, 0);
    escribir(QStringLiteral("[FormatoFechaServidor]\nFormato=yyyy-mm-dd\n"));
    EXPECT_EQ(lib.FechaServidor(fecha), QStringLiteral("2013-01-31"));
    // Read afresh on every call.
    escribir(QStringLiteral("[FormatoFechaServidor]\nFormato=dd.mm.yyyy hh:nn:ss\n"));
    EXPECT_EQ(lib.FechaServidor(fecha), QStringLiteral("31.01.2013 08:09:10"));
}

// The pattern is used as read: capitals in quoted text and in the AM/PM
// markers show as written (lowered, they would print "t" and "pm").
TEST_F(TextosIni, FechaServidorKeepsThePatternAsWritten)
{
    // An afternoon hour is needed to see the markers work: with AM/PM or A/P in the pattern, 14 is
    // written as 02, and without them as 14.
    const TDateTime fecha = EncodeDateTime(2013, 1, 31, 14, 5, 10, 0);
    struct Caso {
        const char *formato, *texto;
    };
    const Caso casos[] = {
        {"YYYY-MM-DD", "2013-01-31"},
        {"YYYYMMDD'T'HHNNSS", "20130131T140510"},
        {"DD.MM.YYYY HH.NN AM/PM", "31.01.2013 02.05 PM"},
        {"Hh.Nn A/P", "02.05 P"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.formato);
        escribir(QStringLiteral("[FormatoFechaServidor]\nFormato=") + QString::fromUtf8(c.formato) + u'\n');
        EXPECT_EQ(lib.FechaServidor(fecha).toStdString(), c.texto);
    }
}

// A missing file, section or key and an empty value all end in the same message. The check without
// a file has to come first, because the file stays in place once escribir has run.
TEST_F(TextosIni, FechaServidorWithoutPatternRaises)
{
    const char *mensaje = "No se ha configurado un formato para fecha de servidor";
    const TDateTime fecha = EncodeDate(2013, 1, 31);
    EXPECT_EQ(MensajeDe([&] { lib.FechaServidor(fecha); }), mensaje); // no file
    escribir(QStringLiteral("[VERSION]\nMSSQL=80\n"));
    EXPECT_EQ(MensajeDe([&] { lib.FechaServidor(fecha); }), mensaje);
    escribir(QStringLiteral("[FormatoFechaServidor]\nOtro=yyyy\n"));
    EXPECT_EQ(MensajeDe([&] { lib.FechaServidor(fecha); }), mensaje);
    escribir(QStringLiteral("[FormatoFechaServidor]\nFormato=\n"));
    EXPECT_EQ(MensajeDe([&] { lib.FechaServidor(fecha); }), mensaje);
}

// Anything that does not give a 16-bit number falls back to 65: text, an empty value, a missing
// key, section or file, and 70000, which exceeds 32767. Section and key names match regardless of
// case.
TEST_F(TextosIni, VersionMSSQL)
{
    struct Caso {
        const char *contenido;
        int16_t version;
    };
    const Caso casos[] = {
        {"[VERSION]\nMSSQL=80\n", 80},    {"[VERSION]\nMSSQL=abc\n", 65}, {"[VERSION]\n", 65},         {"[OTRA]\nMSSQL=90\n", 65},
        {"[VERSION]\nMSSQL=70000\n", 65}, {"[version]\nmssql=90\n", 90},  {"[VERSION]\nMSSQL=\n", 65},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.contenido);
        escribir(QString::fromUtf8(c.contenido));
        EXPECT_EQ(lib.VersionMSSQL(), c.version);
    }
    QFile::remove(ruta());
    EXPECT_EQ(lib.VersionMSSQL(), 65);
}

// The path is taken from VGN_TEXTOS_INI, then from vgn/Textos.ini under XDG_CONFIG_HOME, then from
// the same place under .config in the home directory. A variable set to an empty text counts as
// not set, which the second step shows.
TEST(RutaTextosIni, FollowsTheEnvironment)
{
    const QByteArray guardadoIni = qgetenv("VGN_TEXTOS_INI"), guardadoXdg = qgetenv("XDG_CONFIG_HOME");
    // Recorded before any change, since the saved arrays alone cannot tell an unset variable from
    // an empty one when restoring.
    const bool habiaIni = qEnvironmentVariableIsSet("VGN_TEXTOS_INI"), habiaXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");

    qputenv("VGN_TEXTOS_INI", "/srv/vgn/Textos.ini");
    EXPECT_EQ(TDtmGnLibre::RutaTextosIni(), QStringLiteral("/srv/vgn/Textos.ini"));
    qputenv("VGN_TEXTOS_INI", "");
    qputenv("XDG_CONFIG_HOME", "/home/nomina/cfg");
    EXPECT_EQ(TDtmGnLibre::RutaTextosIni(), QStringLiteral("/home/nomina/cfg/vgn/Textos.ini"));
    qunsetenv("VGN_TEXTOS_INI");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TDtmGnLibre::RutaTextosIni(), QDir::homePath() + QStringLiteral("/.config/vgn/Textos.ini"));

    // The checks above are EXPECT and not ASSERT, so a mismatch still reaches these lines. Leaving
    // early would pass the altered environment on to later tests in the same process.
    habiaIni ? qputenv("VGN_TEXTOS_INI", guardadoIni) : qunsetenv("VGN_TEXTOS_INI");
    habiaXdg ? qputenv("XDG_CONFIG_HOME", guardadoXdg) : qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
