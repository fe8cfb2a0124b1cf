// The SQL lexer that every statement reader of both tiers goes through.

#include "platform/data/SqlLexer.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::sql;

namespace {

// The one-letter codes are those used in the expected strings below. The switch has no default, so
// a compiler that warns about unhandled enumerators points here when a kind is added; until then
// it renders as '?'.
const char *kindName(TokenKind k)
{
    switch (k) {
    case TokenKind::Word:
        return "W";
    case TokenKind::QuotedName:
        return "Q";
    case TokenKind::Text:
        return "T";
    case TokenKind::Number:
        return "N";
    case TokenKind::Param:
        return "P";
    case TokenKind::Symbol:
        return "S";
    case TokenKind::Comment:
        return "C";
    }
    return "?";
}

// Tokens as "KIND:text@pos" joined by blanks, '!' after an unterminated one.
std::string render(const QString &sql, LexOptions options = {})
{
    std::string out;
    // With default options, finished comments are left out, so they show up only as gaps in the
    // positions.
    for (const Token &t : tokenize(sql, options)) {
        if (!out.empty())
            out += ' ';
        out += kindName(t.kind);
        out += ':';
        out += t.text.toString().toStdString();
        out += '@';
        out += std::to_string(t.pos);
        if (t.unterminated)
            out += '!';
    }
    return out;
}

// Pairs an SQL text with the exact string that render has to give for it.
struct Case {
    const char *sql;
    const char *tokens;
};

TEST(SqlLexerTest, EveryKindOfToken)
{
    // Positions prove what was skipped: in the fourth case b starts at 15, after the comment and
    // its line break, so the semicolon and the quote inside it had no effect. '::' is read as one
    // symbol, so x::int contains no parameter. '$x' splits into a symbol and a word, while '$12'
    // is a parameter.
    const Case cases[] = {
        {"SELECT a_1, $x FROM t", "W:SELECT@0 W:a_1@7 S:,@10 S:$@12 W:x@13 W:FROM@15 W:t@20"},
        {"'it''s' x", "T:'it''s'@0 W:x@8"},
        {"\"Mi \"\"Col\"\"\" [a b] `c`", "Q:\"Mi \"\"Col\"\"\"@0 Q:[a b]@13 Q:`c`@19"},
        {"a -- nota ; 'x\nb", "W:a@0 W:b@15"},
        {"a /* ; ' */ b", "W:a@0 W:b@12"},
        {"$$a;b$$ $f$ x $$ y $f$", "T:$$a;b$$@0 T:$f$ x $$ y $f$@8"},
        {"E'a\\'b' e'c'", "T:E'a\\'b'@0 T:e'c'@8"},
        {"x::int", "W:x@0 S:::@1 W:int@3"},
        {":NOM :n_2$ ? $12", "P::NOM@0 P::n_2$@5 P:?@11 P:$12@13"},
        {"12 3.5 .5 1e3 2.5E-2 0x1F 7abc", "N:12@0 N:3.5@3 N:.5@7 N:1e3@10 N:2.5E-2@14 N:0x1F@21 N:7abc@26"},
        {"a<>b<=c>=d!=e||f;(g)", "W:a@0 S:<>@1 W:b@3 S:<=@4 W:c@6 S:>=@7 W:d@9 S:!=@10 W:e@12 S:||@13 W:f@15 S:;@16 "
                                 "S:(@17 W:g@18 S:)@19"},
        {"1-2 a.b", "N:1@0 S:-@1 N:2@2 W:a@4 S:.@5 W:b@6"},
        {"", ""},
        {" \t\n", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render(QString::fromUtf8(c.sql)), c.tokens) << c.sql;
}

TEST(SqlLexerTest, UnterminatedTokensRunToTheEndAndSaySo)
{
    // A doubled quote at the very end counts as an escaped quote and does not close the text, and
    // $u$ does not close a text opened with $t$. An unfinished block comment is returned although
    // comments are normally dropped, so the reader can notice it; a line comment may simply end
    // with the input.
    const Case cases[] = {
        {"a 'b", "W:a@0 T:'b@2!"}, {"a 'b''", "W:a@0 T:'b''@2!"}, {"\"col", "Q:\"col@0!"},
        {"[col", "Q:[col@0!"},     {"x /* y", "W:x@0 C:/* y@2!"}, {"$t$ body $u$", "T:$t$ body $u$@0!"},
        {"E'a\\'", "T:E'a\\'@0!"}, {"-- only a comment", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render(QString::fromUtf8(c.sql)), c.tokens) << c.sql;
}

TEST(SqlLexerTest, OptionsTurnDialectFormsOff)
{
    // With the forms off, their opening characters fall back to ordinary tokens. In '$a$' the
    // first $ is a symbol, but the second belongs to the word, since $ may continue a word. In
    // E'x\' the backslash is an ordinary character, so the next quote closes the text.
    LexOptions plain;
    plain.brackets = false;
    plain.backticks = false;
    plain.dollarQuotes = false;
    plain.escapeTexts = false;
    EXPECT_EQ(render(QStringLiteral("[a] `b`"), plain), "S:[@0 W:a@1 S:]@2 S:`@4 W:b@5 S:`@6");
    EXPECT_EQ(render(QStringLiteral("$a$"), plain), "S:$@0 W:a$@1");
    EXPECT_EQ(render(QStringLiteral("E'x\\'"), plain), "W:E@0 T:'x\\'@1");

    LexOptions hash;
    hash.hashInWords = true;
    EXPECT_EQ(render(QStringLiteral("#tmp a#b"), hash), "W:#tmp@0 W:a#b@5");
    EXPECT_EQ(render(QStringLiteral("#tmp")), "S:#@0 W:tmp@1");

    // The line comment ends before its line break: it covers positions 2 to 5, the break is at 6
    // and the block comment starts at 7.
    LexOptions comments;
    comments.keepComments = true;
    EXPECT_EQ(render(QStringLiteral("a -- x\n/* y */"), comments), "W:a@0 C:-- x@2 C:/* y */@7");
}

TEST(SqlLexerTest, OffsetsCountUtf16UnitsAndLettersOfAnyScriptMakeWords)
{
    // "AÑO" and "día" are words; the musical G clef (U+1D11E) is one symbol
    // of two units; an ideograph outside the BMP (U+20000) is a letter.
    const QString sql = QString::fromUtf8("SELECT AÑO, 'día' FROM t WHERE x = '\xF0\x9D\x84\x9E' -- \xC3\xA9\n"
                                          "\xF0\x9D\x84\x9E \xF0\xA0\x80\x80x :ñú");
    const std::vector<Token> t = tokenize(sql);
    // Thirteen tokens: the line comment adds none, and the two characters outside the BMP start a
    // symbol and a word.
    ASSERT_EQ(t.size(), 13u);
    EXPECT_EQ(t[1].text, QString::fromUtf8("AÑO"));
    EXPECT_EQ(t[1].kind, TokenKind::Word);
    EXPECT_EQ(t[3].kind, TokenKind::Text);
    EXPECT_EQ(unquote(t[3]), QString::fromUtf8("día"));
    // Counted in UTF-16 units, the text starts at 12. In UTF-8 it would be 13, because Ñ takes two
    // bytes.
    EXPECT_EQ(t[3].pos, 12);
    EXPECT_EQ(t[9].kind, TokenKind::Text);
    EXPECT_EQ(t[9].text.size(), 4); // quote, surrogate pair, quote
    EXPECT_EQ(t[10].kind, TokenKind::Symbol);
    EXPECT_EQ(t[10].text.size(), 2);
    EXPECT_EQ(t[11].kind, TokenKind::Word);
    EXPECT_EQ(t[11].text.size(), 3);
    EXPECT_EQ(t[12].kind, TokenKind::Param);
    EXPECT_EQ(t[12].body(), QString::fromUtf8("ñú"));
    for (const Token &x : t)
        EXPECT_EQ(QStringView(sql).mid(x.pos, x.text.size()), x.text);
}

TEST(SqlLexerTest, BodiesAndUnquotedValues)
{
    // body is the raw inside of the token without its delimiters, and value is the same with its
    // escapes resolved. A null value marks the parameter rows, for which unquote is not called.
    struct U {
        const char *sql;
        const char *body;
        const char *value;
    };
    const U cases[] = {
        {"'it''s'", "it''s", "it's"},
        {"''", "", ""},
        {"'''", "''", "'"}, // unterminated: a doubled quote, then the end
        {"\"a\"\"b\"", "a\"\"b", "a\"b"},
        {"[a]]b]", "a", "a"}, // brackets have no escape
        {"`x``y`", "x``y", "x`y"},
        {"E'a\\nb\\'c'", "a\\nb\\'c", "a\nb'c"},
        {"$q$it's$q$", "it's", "it's"},
        {"$$$$", "", ""},
        {":Nombre", "Nombre", nullptr},
        {"$3", "3", nullptr},
        {"?", "", nullptr},
    };
    for (const U &c : cases) {
        const QString sql = QString::fromUtf8(c.sql);
        Token t;
        // Only the first token is read, so in '[a]]b]' the name ends at the first bracket and the
        // rest is never looked at.
        Lexer lexer(sql);
        ASSERT_TRUE(lexer.next(t)) << c.sql;
        EXPECT_EQ(t.body().toString().toStdString(), c.body) << c.sql;
        if (c.value) {
            EXPECT_EQ(unquote(t).toStdString(), c.value) << c.sql;
        }
    }
}

TEST(SqlLexerTest, QuotedAtReadsOneQuotedPieceInsideAnotherLanguage)
{
    const QString text = QStringLiteral("[x] + 'a''b' + \"c\" + 'd");
    // The position given is that of the opening quote. The text runs from 6 to 11 with its doubled
    // quote inside, so end() is 12, the first position after it, where a caller can go on reading.
    const Token a = quotedAt(text, 6);
    EXPECT_EQ(a.kind, TokenKind::Text);
    EXPECT_EQ(unquote(a), QStringLiteral("a'b"));
    EXPECT_EQ(a.end(), 12);
    const Token c = quotedAt(text, 15);
    EXPECT_EQ(unquote(c), QStringLiteral("c"));
    EXPECT_FALSE(c.unterminated);
    // The quote at 21 has no partner before the end of the input, which is reported in the token's
    // flag.
    EXPECT_TRUE(quotedAt(text, 21).unterminated);
}

} // namespace
