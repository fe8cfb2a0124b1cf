/*
 * Splits an SQL text into tokens from left to right, without checking its grammar. Lexer::next
 * skips blanks and comments, then tries the token forms in a fixed order, which matters because
 * several begin with the same character; readQuoted finishes the plain quoted ones. tokenize
 * collects tokens up to the end, quotedAt reads a single one at a given position, and unquote
 * turns a token into its value. Malformed input raises no error: an unclosed text, name or block
 * comment comes back marked unterminated and reaches the end.
 */
#include "SqlLexer.h"

namespace platform::sql {

namespace {

// A letter outside the Basic Multilingual Plane comes as a surrogate pair;
// it is read as one character so that a word never splits it.
char32_t codePointAt(QStringView s, qsizetype i, qsizetype &len)
{
    // `i` must be inside the text. Half of a pair standing alone is returned as it is with length
    // 1, so callers always move forward.
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        len = 2;
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    len = 1;
    return c.unicode();
}

bool isWordStart(char32_t c)
{
    return c == U'_' || QChar::isLetter(c);
}
// '$' may continue a word but not start one: a$1 is one word, while $1 alone is a parameter.
bool isWordPart(char32_t c)
{
    return c == U'_' || c == U'$' || QChar::isLetterOrNumber(c);
}
// ASCII digits only; digits of other scripts still count as word parts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

QStringView Token::body() const
{
    switch (kind) {
    case TokenKind::QuotedName:
        return text.mid(1, text.size() - (unterminated ? 1 : 2));
    case TokenKind::Text: {
        if (text.startsWith(u'$')) {
            // `tag` is the length of the opening delimiter, both '$' included. In $a$hi$a$ the
            // second '$' is at 2, so tag is 3 and the body has 8 - 2 * 3 = 2 characters.
            const qsizetype tag = text.indexOf(u'$', 1) + 1;
            if (unterminated)
                return text.mid(tag);
            return text.mid(tag, text.size() - 2 * tag);
        }
        const qsizetype open = text.startsWith(u'\'') ? 1 : 2; // E'...'
        return text.mid(open, text.size() - open - (unterminated ? 0 : 1));
    }
    case TokenKind::Param:
        return text.mid(1);
    default:
        return text;
    }
}

// A quoted name never matches, so "SELECT" in double quotes is not mistaken for the keyword.
bool Token::isWord(QStringView upper) const
{
    return kind == TokenKind::Word && text.compare(upper, Qt::CaseInsensitive) == 0;
}

bool Lexer::readQuoted(Token &out, QChar close, TokenKind kind, qsizetype start)
{
    // `i_` is just past the opening delimiter. A doubled closing quote stands
    // for itself; brackets have no escape.
    const bool doubling = close != u']';
    // Among texts, only the E'...' form starts with neither a quote nor '$', and only there does a
    // backslash escape.
    const bool backslash = kind == TokenKind::Text && s_[start] != u'\'' && s_[start] != u'$';
    const qsizetype n = s_.size();
    while (i_ < n) {
        const QChar c = s_[i_];
        if (backslash && c == u'\\') {
            // Skips the escaped character too, so the quote in E'a\'b' does not close the text.
            // The limit matters when the backslash is the last character.
            i_ = std::min(n, i_ + 2);
            continue;
        }
        if (c == close) {
            if (doubling && i_ + 1 < n && s_[i_ + 1] == close) {
                i_ += 2;
                continue;
            }
            ++i_;
            out = Token{kind, s_.mid(start, i_ - start), start, false};
            return true;
        }
        ++i_;
    }
    // i_ has reached the end, so the following call to next returns false.
    out = Token{kind, s_.mid(start), start, true};
    return true;
}

bool Lexer::next(Token &out)
{
    const qsizetype n = s_.size();
    for (;;) {
        while (i_ < n && s_[i_].isSpace())
            ++i_;
        if (i_ >= n)
            return false;
        const qsizetype start = i_;
        const QChar c = s_[i_];
        const QChar d = i_ + 1 < n ? s_[i_ + 1] : QChar();

        if (c == u'-' && d == u'-') {
            // The line break stays unread and is skipped as a blank; a comment on the last line
            // simply ends with the text and is not unterminated.
            const qsizetype eol = s_.indexOf(u'\n', i_);
            i_ = eol < 0 ? n : eol;
            if (opt_.keepComments) {
                out = Token{TokenKind::Comment, s_.mid(start, i_ - start), start, false};
                return true;
            }
            continue;
        }
        if (c == u'/' && d == u'*') {
            const qsizetype close = s_.indexOf(u"*/", i_ + 2);
            i_ = close < 0 ? n : close + 2;
            // An unclosed comment is reported even when comments are skipped:
            // the caller must not read the rest of the text as statement.
            if (opt_.keepComments || close < 0) {
                out = Token{TokenKind::Comment, s_.mid(start, i_ - start), start, close < 0};
                return true;
            }
            continue;
        }

        if (c == u'\'') {
            ++i_;
            return readQuoted(out, u'\'', TokenKind::Text, start);
        }
        if (c == u'"' || (c == u'`' && opt_.backticks)) {
            ++i_;
            return readQuoted(out, c, TokenKind::QuotedName, start);
        }
        if (c == u'[' && opt_.brackets) {
            ++i_;
            return readQuoted(out, u']', TokenKind::QuotedName, start);
        }
        // Must be tested before words, or the E would come out as a word followed by a plain text
        // without escapes.
        if ((c == u'E' || c == u'e') && d == u'\'' && opt_.escapeTexts) {
            i_ += 2;
            return readQuoted(out, u'\'', TokenKind::Text, start);
        }

        // Must be tested before parameters: in a::int the second colon would otherwise start a
        // parameter named int.
        if (c == u':' && d == u':') {
            i_ += 2;
            out = Token{TokenKind::Symbol, s_.mid(start, 2), start, false};
            return true;
        }
        // A colon not followed by a word start, as in := or :5, falls through and becomes a
        // symbol.
        if (c == u':' && i_ + 1 < n) {
            qsizetype len = 0;
            if (isWordStart(codePointAt(s_, i_ + 1, len))) {
                i_ += 1 + len;
                while (i_ < n && isWordPart(codePointAt(s_, i_, len)))
                    i_ += len;
                out = Token{TokenKind::Param, s_.mid(start, i_ - start), start, false};
                return true;
            }
        }
        if (c == u'?') {
            ++i_;
            out = Token{TokenKind::Param, s_.mid(start, 1), start, false};
            return true;
        }
        if (c == u'$') {
            if (isDigit(d)) {
                i_ += 2;
                while (i_ < n && isDigit(s_[i_]))
                    ++i_;
                out = Token{TokenKind::Param, s_.mid(start, i_ - start), start, false};
                return true;
            }
            if (opt_.dollarQuotes) {
                // $tag$ opens a text that only the same $tag$ closes.
                qsizetype j = i_ + 1, len = 0;
                if (j < n && isWordStart(codePointAt(s_, j, len))) {
                    j += len;
                    while (j < n && s_[j] != u'$' && isWordPart(codePointAt(s_, j, len)))
                        j += len;
                }
                // The tag may be empty, which gives $$...$$. If no second '$' follows, nothing has
                // been consumed and the '$' ends up as a symbol.
                if (j < n && s_[j] == u'$') {
                    const QStringView tag = s_.mid(i_, j - i_ + 1);
                    const qsizetype close = s_.indexOf(tag, j + 1);
                    if (close < 0) {
                        i_ = n;
                        out = Token{TokenKind::Text, s_.mid(start), start, true};
                    } else {
                        i_ = close + tag.size();
                        out = Token{TokenKind::Text, s_.mid(start, i_ - start), start, false};
                    }
                    return true;
                }
            }
        }

        qsizetype len = 0;
        const char32_t cp = codePointAt(s_, i_, len);
        if (isWordStart(cp) || (opt_.hashInWords && c == u'#')) {
            i_ += len;
            while (i_ < n && (isWordPart(codePointAt(s_, i_, len)) || (opt_.hashInWords && s_[i_] == u'#')))
                i_ += len;
            out = Token{TokenKind::Word, s_.mid(start, i_ - start), start, false};
            return true;
        }
        // For .5 the first loop reads nothing and the fraction branch takes the rest.
        if (isDigit(c) || (c == u'.' && isDigit(d))) {
            while (i_ < n && isDigit(s_[i_]))
                ++i_;
            if (i_ < n && s_[i_] == u'.') {
                ++i_;
                while (i_ < n && isDigit(s_[i_]))
                    ++i_;
            }
            if (i_ < n && (s_[i_] == u'e' || s_[i_] == u'E')) {
                qsizetype k = i_ + 1;
                if (k < n && (s_[k] == u'+' || s_[k] == u'-'))
                    ++k;
                // The exponent is taken only when a digit follows. In 1e+x there is none, so the
                // 'e' is picked up by the loop for glued letters and the result is 1e, + and x.
                if (k < n && isDigit(s_[k])) {
                    while (k < n && isDigit(s_[k]))
                        ++k;
                    i_ = k;
                }
            }
            // Letters glued to a number (0x1F, 12abc) belong to it: no
            // database reads them as a separate word.
            while (i_ < n && isWordPart(codePointAt(s_, i_, len)))
                i_ += len;
            out = Token{TokenKind::Number, s_.mid(start, i_ - start), start, false};
            return true;
        }

        static constexpr char16_t pairs[][3] = {u"<>", u"<=", u">=", u"!=", u"||"};
        for (const char16_t *p : pairs) {
            if (c == p[0] && d == p[1]) {
                i_ += 2;
                out = Token{TokenKind::Symbol, s_.mid(start, 2), start, false};
                return true;
            }
        }
        // `len` is 2 for a surrogate pair, so a symbol such as an emoji is not cut in half.
        i_ += len;
        out = Token{TokenKind::Symbol, s_.mid(start, len), start, false};
        return true;
    }
}

// The loop ends because each successful next consumes at least one character.
std::vector<Token> tokenize(QStringView text, LexOptions options)
{
    std::vector<Token> out;
    Lexer lexer(text, options);
    Token t;
    while (lexer.next(t))
        out.push_back(t);
    return out;
}

// Dollar texts and bracketed names have no escapes, so their body is already the value. In the
// others a doubled quote becomes one: 'it''s' gives it's.
QString unquote(const Token &token)
{
    const QStringView body = token.body();
    if (token.kind == TokenKind::Text && token.text.startsWith(u'$'))
        return body.toString();
    if (token.kind == TokenKind::QuotedName && token.text.startsWith(u'['))
        return body.toString();
    const QChar quote = token.kind == TokenKind::Text ? QChar(u'\'') : token.text[0];
    const bool backslash = token.kind == TokenKind::Text && !token.text.startsWith(u'\'');
    QString out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (backslash && c == u'\\' && i + 1 < body.size()) {
            const QChar e = body[++i];
            switch (e.unicode()) {
            case u'n':
                out += u'\n';
                break;
            case u't':
                out += u'\t';
                break;
            case u'r':
                out += u'\r';
                break;
            case u'b':
                out += u'\b';
                break;
            case u'f':
                out += u'\f';
                break;
            default:
                out += e;
            }
            continue;
        }
        out += c;
        // The first quote of the pair has been added; this steps over the second.
        if (c == quote && i + 1 < body.size() && body[i + 1] == quote)
            ++i;
    }
    return out;
}

// `pos` must be on the opening quote, as next would otherwise return whatever token comes there.
// At the end of the text the result is a default Token: a Symbol with empty text.
Token quotedAt(QStringView text, qsizetype pos, LexOptions options)
{
    Lexer lexer(text, options);
    lexer.seek(pos);
    Token t;
    lexer.next(t);
    return t;
}

} // namespace platform::sql
