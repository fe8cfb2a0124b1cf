#pragma once
// One reader of SQL texts for every tier: what is a text, a quoted name, a
// comment or a parameter is decided here and nowhere else, so that no caller
// mistakes a ';', a ':NAME' or a keyword inside a text for the real thing.
//
// Tokens are views into the scanned text, which must outlive them.

#include <QString>
#include <QStringView>
#include <vector>

namespace platform::sql {

enum class TokenKind : uint8_t {
    Word,       // a name or keyword: a letter or '_', then letters, digits, '_', '$'
    QuotedName, // "name", and [name] / `name` when the options allow them
    Text,       // 'text', E'text' (backslash escapes), $tag$text$tag$
    Number,     // digits, an optional fraction and exponent, and any letters glued on (0x1F, 12abc)
    Param,      // :NAME, ? and $1
    Symbol,     // one character, or one of :: <> <= >= != ||
    Comment,    // -- to the end of the line, /* ... */; only when the options keep them
};

struct Token {
    TokenKind kind = TokenKind::Symbol;
    QStringView text;  // as written, delimiters included
    qsizetype pos = 0; // offset of the first character in the scanned text
    // A text, quoted name or comment that the scanned text ends inside of:
    // the token then runs to the end.
    bool unterminated = false;

    qsizetype end() const { return pos + text.size(); }
    // Between the delimiters as written (a doubled quote stays doubled); a
    // parameter's name without ':' ('$1' gives "1", '?' nothing); a word,
    // number or symbol as it stands.
    QStringView body() const;
    bool is(TokenKind k, QStringView s) const { return kind == k && text == s; }
    bool isSymbol(QStringView s) const { return is(TokenKind::Symbol, s); }
    // A word equal to `upper` whatever its letter case (`upper` in capitals).
    bool isWord(QStringView upper) const;
};

struct LexOptions {
    bool brackets = true;      // [name]
    bool backticks = true;     // `name`
    bool hashInWords = false;  // '#' inside and at the start of words (temporary tables)
    bool dollarQuotes = true;  // $tag$...$tag$
    bool escapeTexts = true;   // E'...' with backslash escapes
    bool keepComments = false; // comments come back as tokens instead of being skipped
};

class Lexer {
public:
    explicit Lexer(QStringView text, LexOptions options = {}) : s_(text), opt_(options) {}
    // The next token after blanks (and comments, unless kept); false at the end.
    bool next(Token &out);
    qsizetype position() const { return i_; }
    void seek(qsizetype pos) { i_ = pos; }

private:
    bool readQuoted(Token &out, QChar close, TokenKind kind, qsizetype start);
    QStringView s_;
    LexOptions opt_;
    qsizetype i_ = 0;
};

std::vector<Token> tokenize(QStringView text, LexOptions options = {});
std::vector<Token> tokenize(QString &&, LexOptions = {}) = delete; // the tokens would outlive the text

// The value of a text or the name of a quoted name: delimiters dropped and
// doubled quotes (or, in E'...', backslash escapes) undone.
QString unquote(const Token &token);

// The text or quoted name that starts at `pos` of `text` (on its opening
// quote), read as the lexer reads it; for languages that embed SQL-style
// quoting in their own grammar.
Token quotedAt(QStringView text, qsizetype pos, LexOptions options = {});

} // namespace platform::sql
