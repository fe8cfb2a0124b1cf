/*
 * Evaluates report expressions by recursive descent, computing values while it reads, so no syntax
 * tree is built. From loosest to tightest the levels are OR, AND, NOT, comparison, + and -, then *
 * / MOD DIV, unary minus and single values; each level calls the next tighter one and combines
 * what it gets back. The parser keeps one position into the source text, and names are resolved
 * through the callbacks of TReportScope. TReportExpression wraps a fresh parser per expression,
 * and expand() finds the bracketed parts of a text and puts the printed value of each in its
 * place.
 */
#include "ReportExpression.h"

#include "Report.h"
#include "platform/data/SqlLexer.h"

#include <cmath>
#include <optional>

namespace platform {

namespace {

bool isNameChar(QChar c)
{
    // The # belongs to names so that PAGE# and TOTALPAGES# read as one word.
    return c.isLetterOrNumber() || c == u'_' || c == u'#';
}

// A value together with the text it prints as, when that differs from the
// value's own text (a field's display text).
struct Value {
    Variant v;
    // Optional rather than an empty string: a field whose display text is empty prints as nothing,
    // while a computed value without a text falls back to its own toString().
    std::optional<QString> text;

    QString toText() const { return text ? *text : v.toString(); }
};

// Booleans are ordinal as well, but must not count as whole numbers here.
bool isIntegral(const Variant &v)
{
    return v.isOrdinal() && v.type() != VarType::Boolean;
}

Variant numberOf(const Variant &v)
{
    if (v.isNumeric())
        return v;
    if (v.isEmpty() || v.isNull())
        return Variant(int64_t{0});
    if (v.type() == VarType::Boolean)
        return Variant(int64_t{v.toBool() ? -1 : 0});
    // A numeric text takes part as its number.
    const double d = v.toDouble();
    // Below 9.0e15 a double still holds whole numbers exactly, so turning it into an integer loses
    // nothing; larger values stay doubles.
    if (std::floor(d) == d && std::fabs(d) < 9.0e15)
        return Variant(static_cast<int64_t>(d));
    return Variant(d);
}

// Holds references to the source and the scope, so both must outlive the parser. One parser reads
// one expression, since pos_ is not reset.
class Parser {
public:
    Parser(const QString &source, const TReportScope &scope) : s_(source), scope_(scope) {}

    // The whole text must be consumed. With "1 2" the value 1 is read and the leftover 2 raises an
    // error instead of being dropped.
    Value parseAll()
    {
        Value v = parseOr();
        skipBlanks();
        if (pos_ < s_.size())
            fail(QStringLiteral("unexpected '%1'").arg(s_.mid(pos_, 10)));
        return v;
    }

private:
    [[noreturn]] void fail(const QString &what) const { throw EReportError(QStringLiteral("Expression '%1': %2").arg(s_, what)); }

    void skipBlanks()
    {
        while (pos_ < s_.size() && s_[pos_].isSpace())
            ++pos_;
    }

    bool peekChar(QChar c)
    {
        skipBlanks();
        return pos_ < s_.size() && s_[pos_] == c;
    }

    // A keyword as a whole word, any letter case.
    bool acceptWord(const QString &word)
    {
        skipBlanks();
        if (s_.mid(pos_, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        // The character after the word must not continue a name, otherwise a variable called ORDER
        // would be taken for OR followed by DER.
        const qsizetype end = pos_ + word.size();
        if (end < s_.size() && isNameChar(s_[end]))
            return false;
        pos_ = end;
        return true;
    }

    // Compares plain characters without looking at what follows, so a caller that accepts both "<"
    // and "<=" has to try the longer one first.
    bool acceptOp(const QString &op)
    {
        skipBlanks();
        if (s_.mid(pos_, op.size()) != op)
            return false;
        pos_ += op.size();
        return true;
    }

    // <NAME> of a system value, told apart from the comparison operators.
    std::optional<QString> systemTag()
    {
        skipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != u'<')
            return std::nullopt;
        // A name and a closing > must both follow, or the position stays put and the < remains a
        // comparison: "<LINE>" is a value, while "3<LINE" compares 3 with LINE.
        qsizetype i = pos_ + 1;
        if (i >= s_.size() || !(s_[i].isLetter() || s_[i] == u'_'))
            return std::nullopt;
        while (i < s_.size() && isNameChar(s_[i]))
            ++i;
        if (i >= s_.size() || s_[i] != u'>')
            return std::nullopt;
        const QString name = s_.mid(pos_ + 1, i - pos_ - 1);
        pos_ = i + 1;
        return name;
    }

    // The right side is parsed, and therefore evaluated, whatever the left side gave. An error
    // there, such as a division by zero, is raised even when the left side already settles the
    // result; parseAnd behaves the same.
    Value parseOr()
    {
        Value left = parseAnd();
        while (acceptWord(QStringLiteral("OR"))) {
            Value right = parseAnd();
            left = Value{Variant(left.v.toBool() || right.v.toBool()), std::nullopt};
        }
        return left;
    }

    Value parseAnd()
    {
        Value left = parseNot();
        while (acceptWord(QStringLiteral("AND"))) {
            Value right = parseNot();
            left = Value{Variant(left.v.toBool() && right.v.toBool()), std::nullopt};
        }
        return left;
    }

    // NOT sits above comparison, so NOT a = b means NOT (a = b). The recursion allows NOT NOT x.
    Value parseNot()
    {
        if (acceptWord(QStringLiteral("NOT")))
            return Value{Variant(!parseNot().v.toBool()), std::nullopt};
        return parseComparison();
    }

    Value parseComparison()
    {
        Value left = parseSum();
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == u'<') {
            // "<NAME>" here would be a value, not an operator: leave it to fail below.
            const qsizetype save = pos_;
            if (systemTag()) {
                pos_ = save;
                return left;
            }
        }
        // The two-character operators come first. If "<" were tried before "<=", it would match
        // and leave "=" at the start of the right operand.
        static const QString ops[] = {QStringLiteral("<>"), QStringLiteral("<="), QStringLiteral(">="),
                                      QStringLiteral("="),  QStringLiteral("<"),  QStringLiteral(">")};
        for (const QString &op : ops) {
            if (!acceptOp(op))
                continue;
            Value right = parseSum();
            const Variant &a = left.v;
            const Variant &b = right.v;
            bool result = false;
            if (op == u"=")
                result = a == b;
            else if (op == u"<>")
                result = !(a == b);
            else {
                const auto order = a <=> b;
                if (op == u"<")
                    result = order < 0;
                else if (op == u">")
                    result = order > 0;
                else if (op == u"<=")
                    result = order <= 0;
                else
                    result = order >= 0;
            }
            // Returns after one comparison, so comparisons do not chain: in "1 < 2 < 3" the second
            // < is left over and raises an error. Parentheses are needed to compare a result
            // again.
            return Value{Variant(result), std::nullopt};
        }
        return left;
    }

    Value parseSum()
    {
        Value left = parseProduct();
        for (;;) {
            if (acceptOp(QStringLiteral("+"))) {
                Value right = parseProduct();
                // One text operand is enough to make + a concatenation: '2' + 3 gives 23, while
                // '2' * 3 gives 6. Joining uses toText(), so a field adds its display text. Minus
                // has no text form and goes to arith.
                if (left.v.isText() || right.v.isText())
                    left = Value{Variant(left.toText() + right.toText()), std::nullopt};
                else
                    left = Value{arith(u'+', left.v, right.v), std::nullopt};
            } else if (acceptOp(QStringLiteral("-"))) {
                Value right = parseProduct();
                left = Value{arith(u'-', left.v, right.v), std::nullopt};
            } else {
                return left;
            }
        }
    }

    // Operators of this level apply from left to right: 7 DIV 2 * 2 is 3 * 2 = 6.
    Value parseProduct()
    {
        Value left = parseUnary();
        for (;;) {
            QChar op;
            if (acceptOp(QStringLiteral("*")))
                op = u'*';
            else if (acceptOp(QStringLiteral("/")))
                op = u'/';
            else if (acceptWord(QStringLiteral("MOD")))
                op = u'%';
            else if (acceptWord(QStringLiteral("DIV")))
                op = u'\\';
            else
                return left;
            Value right = parseUnary();
            left = Value{arith(op, left.v, right.v), std::nullopt};
        }
    }

    // Both operands pass through numberOf first, so null, Boolean and text operands are numbers
    // from here on. The result stays an integer for + - * when both are whole; one fractional
    // operand makes the calculation floating point.
    Variant arith(QChar op, const Variant &a0, const Variant &b0) const
    {
        const Variant a = numberOf(a0);
        const Variant b = numberOf(b0);
        const bool integral = isIntegral(a) && isIntegral(b);
        if (op == u'%' || op == u'\\') {
            const int64_t x = a.toInt64();
            const int64_t y = b.toInt64();
            if (y == 0)
                fail(QStringLiteral("division by zero"));
            // C++ integer division truncates toward zero and the remainder takes the sign of the
            // left operand: -7 DIV 2 is -3 and -7 MOD 2 is -1. A test for odd numbers should
            // therefore compare with <>0, not with =1.
            return Variant(op == u'%' ? x % y : x / y);
        }
        if (op == u'/') {
            if (b.toDouble() == 0)
                fail(QStringLiteral("division by zero"));
            // The slash divides as floating point even for two integers, so 7 / 2 is 3.5; DIV is
            // the whole division.
            return Variant(a.toDouble() / b.toDouble());
        }
        if (integral) {
            const int64_t x = a.toInt64();
            const int64_t y = b.toInt64();
            return Variant(op == u'+' ? x + y : op == u'-' ? x - y : x * y);
        }
        const double x = a.toDouble();
        const double y = b.toDouble();
        return Variant(op == u'+' ? x + y : op == u'-' ? x - y : x * y);
    }

    // Negation is 0 minus the operand, which gives it the conversions of arith: -'5' is the number
    // -5. The recursion accepts "2 - -3", which is 5.
    Value parseUnary()
    {
        if (acceptOp(QStringLiteral("-")))
            return Value{arith(u'-', Variant(int64_t{0}), parseUnary().v), std::nullopt};
        return parsePrimary();
    }

    QString quoted()
    {
        // pos_ is on the opening quote; a doubled quote stands for itself.
        const sql::Token q = sql::quotedAt(s_, pos_);
        if (q.unterminated)
            fail(QStringLiteral("unterminated text"));
        pos_ = q.end();
        return sql::unquote(q);
    }

    Value systemValue(const QString &name)
    {
        // Scope callbacks expect system names in upper case. Unlike a bare name, a name in angle
        // brackets does not fall back to a variable; an unknown one is an error.
        Variant v;
        if (!scope_.system || !scope_.system(name.toUpper(), v))
            fail(QStringLiteral("valor desconocido <%1>").arg(name));
        return Value{v, std::nullopt};
    }

    Value parsePrimary()
    {
        skipBlanks();
        if (pos_ >= s_.size())
            fail(QStringLiteral("se esperaba un valor"));
        const QChar c = s_[pos_];
        if (c == u'(') {
            ++pos_;
            Value v = parseOr();
            if (!acceptOp(QStringLiteral(")")))
                fail(QStringLiteral("')' expected"));
            return v;
        }
        if (c == u'\'' || c == u'"')
            return Value{Variant(quoted()), std::nullopt};
        if (c.isDigit() || (c == u'.' && pos_ + 1 < s_.size() && s_[pos_ + 1].isDigit())) {
            const qsizetype start = pos_;
            while (pos_ < s_.size() && (s_[pos_].isDigit() || s_[pos_] == u'.'))
                ++pos_;
            const QString digits = s_.mid(start, pos_ - start);
            bool ok = false;
            // Without a point the number is an integer. One too long for 64 bits fails here and is
            // read as a double instead.
            if (!digits.contains(u'.')) {
                const qlonglong n = digits.toLongLong(&ok);
                if (ok)
                    return Value{Variant(static_cast<int64_t>(n)), std::nullopt};
            }
            const double d = digits.toDouble(&ok);
            if (!ok)
                fail(QStringLiteral("malformed number '%1'").arg(digits));
            return Value{Variant(d), std::nullopt};
        }
        if (c == u'<') {
            if (auto tag = systemTag())
                return systemValue(*tag);
            fail(QStringLiteral("se esperaba un valor"));
        }
        if (!isNameChar(c))
            fail(QStringLiteral("unexpected '%1'").arg(c));
        const qsizetype start = pos_;
        while (pos_ < s_.size() && isNameChar(s_[pos_]))
            ++pos_;
        const QString name = s_.mid(start, pos_ - start);
        skipBlanks();
        // A point counts as field access only when a quote follows it directly. Blanks may stand
        // before the point, not after it.
        if (pos_ + 1 < s_.size() && s_[pos_] == u'.' && (s_[pos_ + 1] == u'"' || s_[pos_ + 1] == u'\'')) {
            ++pos_;
            const QString field = quoted();
            if (!scope_.field)
                fail(QStringLiteral("no data links"));
            QString text;
            Variant v = scope_.field(name, field, text);
            // Keeps the value and the field's display text together: comparisons and arithmetic
            // use the value, printing and joining use the text.
            return Value{v, text};
        }
        if (name.compare(u"TRUE", Qt::CaseInsensitive) == 0)
            return Value{Variant(true), std::nullopt};
        if (name.compare(u"FALSE", Qt::CaseInsensitive) == 0)
            return Value{Variant(false), std::nullopt};
        // The report's own values are asked before its variables, so a variable with the name of a
        // system value cannot be reached from an expression.
        Variant sys;
        if (scope_.system && scope_.system(name.toUpper(), sys))
            return Value{sys, std::nullopt};
        if (!scope_.variable)
            fail(QStringLiteral("unknown variable '%1'").arg(name));
        return Value{scope_.variable(name), std::nullopt};
    }

    const QString &s_;
    const TReportScope &scope_;
    qsizetype pos_ = 0;
};

// End of the bracketed expression opened at `open`, skipping quoted texts and
// nested brackets; -1 when it never closes.
qsizetype closingBracket(const QString &text, qsizetype open)
{
    // Starts at the opening bracket, which raises the depth to 1; the result is the bracket that
    // brings it back to 0. Quotes are skipped whole, so the bracket in [Link."A]B"] does not end
    // the expression.
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\'' || c == u'"') {
            const sql::Token q = sql::quotedAt(text, i);
            if (q.unterminated)
                return -1;
            // Lands on the closing quote, because the loop's ++i then steps past it.
            i = q.end() - 1;
        } else if (c == u'[') {
            ++depth;
        } else if (c == u']' && --depth == 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

// Drops the display text: a field gives its raw value here, where textOf gives what the reader
// would see.
Variant TReportExpression::evaluate(const QString &expression) const
{
    return Parser(expression, scope_).parseAll().v;
}

bool TReportExpression::condition(const QString &expression) const
{
    // A blank condition is false rather than an error, so an object without a highlight condition
    // keeps its normal look.
    if (expression.trimmed().isEmpty())
        return false;
    return evaluate(expression).toBool();
}

QString TReportExpression::textOf(const QString &expression) const
{
    return Parser(expression, scope_).parseAll().toText();
}

// Copies plain stretches and replaces bracketed ones. For "Total: [2*3] u" the brackets are at 7
// and 11, the three characters between them evaluate to 6, and reading goes on at 12, giving
// "Total: 6 u". An empty pair [] raises an error, as no value is found in it.
QString TReportExpression::expand(const QString &text) const
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'[', i);
        if (open < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        out += QStringView(text).mid(i, open - i);
        const qsizetype close = closingBracket(text, open);
        // A bracket that does not close is no expression: the rest of the text prints as written.
        if (close < 0) {
            out += QStringView(text).mid(open);
            break;
        }
        out += textOf(text.mid(open + 1, close - open - 1));
        i = close + 1;
    }
    return out;
}

} // namespace platform
