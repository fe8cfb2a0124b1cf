/*
 * Lists input texts with the results they must give, as tables that parameterised tests run
 * through the load function. One table covers splitting the parameter string into tokens and
 * picking a filter from them, the other covers splitting the version text at its semicolons. The
 * printing functions let the test framework show a case by its name and a QString as quoted text
 * when a check fails. Everything is inline so that several test sources can include it.
 */
#pragma once
// Parameter strings of the wide load and what they must leave in the session.

#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

struct ParameterCase {
    const char *name;
    QString text;
    bool parsed; // false: the string is left as given and gSlParams untouched
    QStringList tokens;
    QString filter; // gStParHpv afterwards, when parsed
};

inline void PrintTo(const ParameterCase &c, std::ostream *os)
{
    *os << c.name;
}

inline std::vector<ParameterCase> parameterCases()
{
    // The filter is the last token that starts with "and" in either case: "ANDX medio AND_Y" gives
    // AND_Y, while BAND does not count. A quote opens a group only at the start of a token, so a"b
    // c gives ab and c.
    return {
        {"PlainTokens", QStringLiteral("uno dos tres"), true, {"uno", "dos", "tres"}, ""},
        {"LeadingAndRepeatedBlanks", QStringLiteral("   uno    dos  "), true, {"uno", "dos"}, ""},
        {"QuotedGroup",
         QStringLiteral("\"AND EMP.COD_EMPR = 1\" otro"),
         true,
         {"AND EMP.COD_EMPR = 1", "otro"},
         "AND EMP.COD_EMPR = 1"},
        {"QuotedGroupTrimmed", QStringLiteral("\"  a  b  \""), true, {"a  b"}, ""},
        {"BlanksOnly", QStringLiteral("    "), false, {}, ""},
        {"Empty", QString(), false, {}, ""},
        {"TwoAndTokensLaterWins", QStringLiteral("ANDX medio AND_Y"), true, {"ANDX", "medio", "AND_Y"}, "AND_Y"},
        {"LowerCaseAndCounts", QStringLiteral("x and y"), true, {"x", "and", "y"}, "and"},
        {"PrefixOnly", QStringLiteral("ANDAR"), true, {"ANDAR"}, "ANDAR"},
        {"NoAndToken", QStringLiteral("BAND XAND"), true, {"BAND", "XAND"}, ""},
        {"AdjacentQuotesGiveAnEmptyEntry", QStringLiteral("\"\" x"), true, {"", "x"}, ""},
        {"QuoteRightAfterAGroup", QStringLiteral("\"x y\"z"), true, {"x y", "z"}, ""},
        {"UnclosedQuoteTakesTheRest", QStringLiteral("a \"AND b  c"), true, {"a", "AND b  c"}, "AND b  c"},
        {"QuoteInsideAWordIsDropped", QStringLiteral("a\"b c"), true, {"ab", "c"}, ""},
        {"ControlCharactersTrimmed", QStringLiteral("\t uno\x01"), true, {"uno"}, ""},
        {"QuotedAndFilterWithSingleQuotes", QStringLiteral("AND \"NOM = 'a b'\""), true, {"AND", "NOM = 'a b'"}, "AND"},
    };
}

// A part missing from the text is expected as an empty string.
struct VersionCase {
    const char *name;
    QString text;
    QString version;
    QString date;
};

inline void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.name;
}

inline std::vector<VersionCase> versionCases()
{
    // Only the first two parts count: "8.1;19/12/2026;extra" gives 8.1 and 19/12/2026.
    return {
        {"VersionAndDate", QStringLiteral("8.1.0;19/12/2026"), QStringLiteral("8.1.0"), QStringLiteral("19/12/2026")},
        {"OnlyDate", QStringLiteral(";19/12/2026"), QString(), QStringLiteral("19/12/2026")},
        {"ThirdPartIgnored", QStringLiteral("8.1;19/12/2026;extra"), QStringLiteral("8.1"), QStringLiteral("19/12/2026")},
        {"NoSeparatorGivesAnEmptyDate", QStringLiteral("8.1"), QStringLiteral("8.1"), QString()},
        {"NothingAfterTheSeparator", QStringLiteral("8.1;"), QStringLiteral("8.1"), QString()},
        {"Empty", QString(), QString(), QString()},
    };
}
