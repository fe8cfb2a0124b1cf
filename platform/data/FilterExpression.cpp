/*
 * Compiles the text of a dataset filter into a tree and tests records against it. parse splits the
 * text into tokens and builds the tree by recursive descent; resolved copies that tree, ties field
 * names to record positions and converts literals to suit the field they meet; evaluate then walks
 * the resolved tree for one record. The calls must come in that order, since a tree fresh from
 * parse has no positions to read from. Syntax, naming and comparison errors leave as
 * EDatabaseError quoting the whole expression.
 */
#include "FilterExpression.h"

#include "DataSet.h"
#include "SqlLexer.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"

#include <QDateTime>

namespace platform {

namespace {

enum class Tok { End, Ident, Number, Text, LParen, RParen, Op, And, Or, Not, Is, Null, True, False };

// A keyword, symbol, name or literal, with its text already unquoted. An operator's text is its
// normalised spelling, so the parser knows a single form of "not equal".
struct Token {
    Tok kind = Tok::End;
    QString text;
    int pos = 0; // 1-based column
};

enum class CmpOp { Eq, Ne, Lt, Le, Gt, Ge };

// Positions are counted from 1, as a user counts columns; the end of the text is reported as its
// length plus 1.
[[noreturn]] void syntaxError(const QString &expr, const QString &what, int pos)
{
    throw EDatabaseError(QStringLiteral("Expresión de filtro no válida \"%1\": %2 en la posición %3").arg(expr, what).arg(pos));
}

// Splits the whole text before parsing starts, so a bad character near the end is reported even
// when the grammar would have failed earlier. The list ends with an End token, which the parser
// relies on to look ahead without a bounds check.
std::vector<Token> tokenize(const QString &s)
{
    std::vector<Token> out;
    int i = 0;
    const int n = static_cast<int>(s.size());
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        Token t;
        t.pos = i + 1;
        if (c == u'\'') {
            // Quoting is left to the SQL lexer, so text literals follow its rules here too;
            // scanning resumes at the end it reports.
            const sql::Token q = sql::quotedAt(s, i);
            if (q.unterminated)
                syntaxError(s, QStringLiteral("unterminated text literal"), t.pos);
            t.kind = Tok::Text;
            t.text = sql::unquote(q);
            i = static_cast<int>(q.end());
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && s[i + 1].isDigit())) {
            int j = i;
            bool dot = false;
            // A second point ends the number: "1.2.3" gives 1.2 and then .3, which the parser
            // refuses as an unexpected token.
            while (j < n && (s[j].isDigit() || (s[j] == u'.' && !dot))) {
                if (s[j] == u'.')
                    dot = true;
                ++j;
            }
            if (j < n && (s[j] == u'e' || s[j] == u'E')) {
                int k = j + 1;
                if (k < n && (s[k] == u'+' || s[k] == u'-'))
                    ++k;
                // The exponent is taken only when a digit follows it. "2e-3" becomes one token,
                // while "2e" leaves j on the letter and fails the next check.
                if (k < n && s[k].isDigit()) {
                    while (k < n && s[k].isDigit())
                        ++k;
                    j = k;
                }
            }
            // Without this test "12abc" would split into the number 12 and the name abc, and the
            // message would blame the name instead of the number.
            if (j < n && (s[j].isLetter() || s[j] == u'_'))
                syntaxError(s, QStringLiteral("malformed number"), t.pos);
            t.kind = Tok::Number;
            t.text = s.mid(i, j - i);
            i = j;
        } else if (c.isLetter() || c == u'_') {
            int j = i;
            // Points belong to the name, so a qualified name such as T.Code stays one token and is
            // looked up whole.
            while (j < n && (s[j].isLetterOrNumber() || s[j] == u'_' || s[j] == u'.'))
                ++j;
            t.text = s.mid(i, j - i);
            // Keywords match in any letter case and only as whole words: "orders" is a name, not
            // OR followed by "ders".
            const QString up = t.text.toUpper();
            t.kind = up == QLatin1String("AND")     ? Tok::And
                     : up == QLatin1String("OR")    ? Tok::Or
                     : up == QLatin1String("NOT")   ? Tok::Not
                     : up == QLatin1String("IS")    ? Tok::Is
                     : up == QLatin1String("NULL")  ? Tok::Null
                     : up == QLatin1String("TRUE")  ? Tok::True
                     : up == QLatin1String("FALSE") ? Tok::False
                                                    : Tok::Ident;
            i = j;
        } else if (c == u'[') {
            // Brackets allow names with spaces and names that are keywords: [Null] is a field,
            // because the body skips the keyword test. The blank check trims a copy, so the name
            // itself keeps its spaces.
            const sql::Token q = sql::quotedAt(s, i);
            if (q.unterminated)
                syntaxError(s, QStringLiteral("unterminated field name"), t.pos);
            t.kind = Tok::Ident;
            t.text = q.body().toString();
            if (t.text.trimmed().isEmpty())
                syntaxError(s, QStringLiteral("empty field name"), t.pos);
            i = static_cast<int>(q.end());
        } else if (c == u'(' || c == u')') {
            t.kind = c == u'(' ? Tok::LParen : Tok::RParen;
            t.text = c;
            ++i;
        } else if (c == u'=' || c == u'<' || c == u'>' || c == u'!') {
            QString op(c);
            // Joins the two-character operators. "==" is joined as well, so that it can be refused
            // by name below rather than read as two equal signs.
            if (i + 1 < n && (s[i + 1] == u'=' || (c == u'<' && s[i + 1] == u'>')))
                op += s[i + 1];
            if (op == QLatin1String("!"))
                syntaxError(s, QStringLiteral("unexpected '!'"), t.pos);
            if (op == QLatin1String("=="))
                syntaxError(s, QStringLiteral("unexpected '=='"), t.pos);
            t.kind = Tok::Op;
            // Both spellings of "not equal" leave as "<>", the one that parseCondition tests for.
            t.text = op == QLatin1String("!=") ? QStringLiteral("<>") : op;
            i += static_cast<int>(op.size());
        } else if (c == u'-' && i + 1 < n && (s[i + 1].isDigit() || s[i + 1] == u'.')) {
            // A negative number literal; there is no arithmetic in filters.
            int j = i + 1;
            bool dot = false;
            while (j < n && (s[j].isDigit() || (s[j] == u'.' && !dot))) {
                if (s[j] == u'.')
                    dot = true;
                ++j;
            }
            t.kind = Tok::Number;
            t.text = s.mid(i, j - i);
            i = j;
        } else {
            syntaxError(s, QStringLiteral("unexpected character '%1'").arg(c), t.pos);
        }
        out.push_back(t);
    }
    Token end;
    end.pos = n + 1;
    out.push_back(end);
    return out;
}

} // namespace

// One side of a condition. A field starts with just its name and gets slot, type and the field's
// own spelling of the name when resolved; a literal carries its value from the start.
struct Operand {
    enum Kind { Field, Literal } kind = Literal;
    QString name;
    int slot = -1;
    TFieldType type = ftUnknown;
    Variant value;
    bool textLiteral = false;
};

// One node of the tree; kind decides which members count. Or and And use a and b, Not uses a
// alone, Compare uses left, op and right, IsNull uses left and negate, Truth uses left. pos is
// where a condition begins, kept for messages raised after parsing.
struct FilterExpression::Node {
    enum Kind { Or, And, Not, Compare, IsNull, Truth } kind = Truth;
    std::shared_ptr<Node> a, b;
    CmpOp op = CmpOp::Eq;
    Operand left, right;
    bool negate = false;
    int pos = 0;
};

namespace {

using Node = FilterExpression::Node;

// Recursive descent with one method per precedence level, loosest first: OR, AND, NOT, then a
// condition or a parenthesis. "A OR B AND C" therefore groups as A OR (B AND C). Each method
// leaves pos_ on the first token it did not use.
class Parser {
public:
    Parser(const QString &text) : text_(text), toks_(tokenize(text)) {}

    std::shared_ptr<Node> parseAll()
    {
        if (peek().kind == Tok::End)
            syntaxError(text_, QStringLiteral("empty expression"), 1);
        auto n = parseOr();
        // Whatever remains after a complete expression is an error, such as a second condition
        // without AND or OR between them.
        if (peek().kind != Tok::End)
            syntaxError(text_, QStringLiteral("unexpected '%1'").arg(peek().text), peek().pos);
        return n;
    }

private:
    const Token &peek() const { return toks_[pos_]; }
    // Must not be called on the End token, or the next peek would read past the list. The callers
    // keep to this by checking the kind first.
    const Token &take() { return toks_[pos_++]; }

    std::shared_ptr<Node> parseOr()
    {
        auto left = parseAnd();
        // Repeated operators group to the left: A OR B OR C becomes (A OR B) OR C, which is also
        // the order of evaluation.
        while (peek().kind == Tok::Or) {
            take();
            auto n = std::make_shared<Node>();
            n->kind = Node::Or;
            n->a = left;
            n->b = parseAnd();
            left = n;
        }
        return left;
    }

    std::shared_ptr<Node> parseAnd()
    {
        auto left = parseNot();
        while (peek().kind == Tok::And) {
            take();
            auto n = std::make_shared<Node>();
            n->kind = Node::And;
            n->a = left;
            n->b = parseNot();
            left = n;
        }
        return left;
    }

    std::shared_ptr<Node> parseNot()
    {
        if (peek().kind == Tok::Not) {
            take();
            auto n = std::make_shared<Node>();
            n->kind = Node::Not;
            // Calls itself, so NOT NOT A is accepted. NOT covers one condition with its operator:
            // NOT A = 1 negates the comparison, and NOT A AND B negates A alone.
            n->a = parseNot();
            return n;
        }
        return parseCondition();
    }

    std::shared_ptr<Node> parseCondition()
    {
        // Parentheses enclose conditions, not operands. In "(A) = 1" the group is complete at the
        // closing parenthesis, and the equal sign is then refused.
        if (peek().kind == Tok::LParen) {
            const Token open = take();
            auto inner = parseOr();
            if (peek().kind != Tok::RParen)
                syntaxError(text_, QStringLiteral("falta ')' para el '(' de la posición %1").arg(open.pos), peek().pos);
            take();
            return inner;
        }
        auto n = std::make_shared<Node>();
        n->pos = peek().pos;
        n->left = parseOperand();
        if (peek().kind == Tok::Op) {
            const QString op = take().text;
            n->kind = Node::Compare;
            n->op = op == QLatin1String("=")    ? CmpOp::Eq
                    : op == QLatin1String("<>") ? CmpOp::Ne
                    : op == QLatin1String("<")  ? CmpOp::Lt
                    : op == QLatin1String("<=") ? CmpOp::Le
                    : op == QLatin1String(">")  ? CmpOp::Gt
                                                : CmpOp::Ge;
            n->right = parseOperand();
        } else if (peek().kind == Tok::Is) {
            take();
            n->kind = Node::IsNull;
            if (peek().kind == Tok::Not) {
                take();
                n->negate = true;
            }
            if (peek().kind != Tok::Null)
                syntaxError(text_, QStringLiteral("NULL expected"), peek().pos);
            take();
        } else {
            // An operand with no operator after it stands as a condition of its own. Whether it is
            // Boolean cannot be known until the field is found, so resolveNode checks that.
            n->kind = Node::Truth;
        }
        return n;
    }

    Operand parseOperand()
    {
        const Token &t = peek();
        Operand o;
        switch (t.kind) {
        case Tok::Ident:
            o.kind = Operand::Field;
            o.name = t.text;
            break;
        case Tok::Number: {
            bool ok = false;
            const double d = t.text.toDouble(&ok);
            // Also catches what the scanner lets through, such as "-." with no digit.
            if (!ok)
                syntaxError(text_, QStringLiteral("malformed number"), t.pos);
            // A number without point or exponent is held as a 64-bit integer, so large keys keep
            // digits that a double would lose; 1.5 and 1e3 become doubles.
            const bool integral = !t.text.contains(u'.') && !t.text.contains(u'e', Qt::CaseInsensitive);
            o.value = integral ? Variant(static_cast<int64_t>(t.text.toLongLong())) : Variant(d);
            break;
        }
        case Tok::Text:
            o.value = Variant(t.text);
            o.textLiteral = true;
            break;
        case Tok::Null:
            o.value = Variant::null();
            break;
        case Tok::True:
        case Tok::False:
            o.value = Variant(t.kind == Tok::True);
            break;
        case Tok::End:
            syntaxError(text_, QStringLiteral("fin inesperado de la expresión"), t.pos);
        default:
            syntaxError(text_, QStringLiteral("unexpected '%1'").arg(t.text), t.pos);
        }
        // The token is consumed after the switch, so an error above still reports the operand's
        // own text and position.
        take();
        return o;
    }

    QString text_;
    std::vector<Token> toks_;
    size_t pos_ = 0;
};

// For errors of meaning, found after parsing. Both texts are put in by one arg call, so a percent
// marker inside the expression is not mistaken for the second placeholder.
[[noreturn]] void resolveError(const QString &expr, const QString &what)
{
    throw EDatabaseError(QStringLiteral("Expresión de filtro no válida \"%1\": %2").arg(expr, what));
}

// Converts a literal once, at resolve time, to a form that compares properly with the field's
// values. Failures here thus appear when the filter is resolved, not at some later record.
Variant literalForField(const QString &expr, const Operand &field, const Variant &lit)
{
    if (lit.isNull())
        return lit;
    try {
        if (isDateTimeType(field.type) && lit.isText()) {
            const QString t = lit.toString().trimmed();
            TDateTime dt;
            // Dates are tried in the regional form first and then in ISO form, so a text that fits
            // both is read the regional way.
            if (TryStrToDateTime(t, dt))
                return coerceToFieldType(field.type, Variant(dt), field.name);
            const QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
            if (iso.isValid())
                return coerceToFieldType(field.type, Variant(TDateTime::fromQDateTime(iso)), field.name);
            const QDate isoDate = QDate::fromString(t, Qt::ISODate);
            if (isoDate.isValid())
                return coerceToFieldType(field.type, Variant(TDateTime::fromQDate(isoDate)), field.name);
            // Thrown to reach the last handler below, which turns it into a message naming the
            // value and the field.
            throw EConvertError(t);
        }
        // Numbers are not coerced to the field's type: for an integer field, Qty > 2.5 keeps the
        // fraction. A text such as '5' becomes the number 5.
        if (isNumericType(field.type))
            return lit.isText() ? Variant(lit.toDouble()) : lit;
        if (field.type == ftBoolean)
            return Variant(lit.toBool());
        // A number met by a text field becomes text, so the comparison is one of characters: '9' >
        // 10 holds because "9" sorts after "1".
        if (isTextType(field.type))
            return Variant(lit.toString());
        // Reached by a number given for a date field, for example, which is compared as it stands.
        return lit;
    } catch (const EDatabaseError &) {
        throw;
    } catch (const Exception &) {
        resolveError(expr, QStringLiteral("'%1' no es un valor válido para el campo '%2'").arg(lit.toString(), field.name));
    }
}

// Changes the nodes in place, so it must be given a private copy of the tree. The caller supplies
// slotOf because a field keeps its record position private. Positions are looked up here once,
// which spares evaluation the search by name.
void resolveNode(const QString &expr, Node &n, const TFields &fields, int (*slotOf)(const TField *))
{
    auto bind = [&](Operand &o) {
        if (o.kind != Operand::Field)
            return;
        TField *f = fields.FindField(o.name);
        if (!f)
            resolveError(expr, QStringLiteral("no se encontró el campo '%1'").arg(o.name));
        o.slot = slotOf(f);
        o.type = f->DataType();
        o.name = f->FieldName();
    };
    switch (n.kind) {
    case Node::Or:
    case Node::And:
        resolveNode(expr, *n.a, fields, slotOf);
        resolveNode(expr, *n.b, fields, slotOf);
        return;
    case Node::Not:
        resolveNode(expr, *n.a, fields, slotOf);
        return;
    case Node::IsNull:
        bind(n.left);
        return;
    case Node::Truth:
        bind(n.left);
        // "Active AND Qty > 5" passes when Active is Boolean; a lone Qty, 'x' or NULL is refused
        // with its position.
        if (n.left.kind == Operand::Field ? n.left.type != ftBoolean : n.left.value.type() != VarType::Boolean)
            resolveError(expr, QStringLiteral("se esperaba una condición en la posición %1").arg(n.pos));
        return;
    case Node::Compare:
        bind(n.left);
        bind(n.right);
        // The literal may stand on either side, so 5 < Qty is converted just like Qty > 5. Two
        // fields or two literals are left as they are.
        if (n.left.kind == Operand::Field && n.right.kind == Operand::Literal)
            n.right.value = literalForField(expr, n.left, n.right.value);
        else if (n.right.kind == Operand::Field && n.left.kind == Operand::Literal)
            n.left.value = literalForField(expr, n.right, n.left.value);
        return;
    }
}

std::shared_ptr<Node> cloneTree(const std::shared_ptr<Node> &n)
{
    if (!n)
        return nullptr;
    // The copied node still points to the original children until the next two lines replace them.
    // Without that, resolving would write into the parsed tree, which has to stay unbound for use
    // with other field lists.
    auto c = std::make_shared<Node>(*n);
    c->a = cloneTree(n->a);
    c->b = cloneTree(n->b);
    return c;
}

const Variant &operandValue(const Operand &o, const TRecord &r)
{
    // Returns a reference to avoid copying a Variant per operand and record. The index is not
    // checked, so the record must have the layout the slots were taken from.
    return o.kind == Operand::Field ? r[static_cast<size_t>(o.slot)] : o.value;
}

// Logic has two values, without SQL's "unknown". For a record where A is Null, A <> 1 is false,
// while NOT (A = 1) is true because the inner false is inverted. OR and AND skip their right side
// once the left decides.
bool evalNode(const Node &n, const TRecord &r, unsigned options)
{
    switch (n.kind) {
    case Node::Or:
        return evalNode(*n.a, r, options) || evalNode(*n.b, r, options);
    case Node::And:
        return evalNode(*n.a, r, options) && evalNode(*n.b, r, options);
    case Node::Not:
        return !evalNode(*n.a, r, options);
    case Node::IsNull: {
        const Variant &v = operandValue(n.left, r);
        const bool isNull = v.isNull() || v.isEmpty();
        return n.negate ? !isNull : isNull;
    }
    case Node::Truth: {
        const Variant &v = operandValue(n.left, r);
        return !(v.isNull() || v.isEmpty()) && v.toBool();
    }
    case Node::Compare:
        break;
    }
    const Variant &a = operandValue(n.left, r);
    const Variant &b = operandValue(n.right, r);
    // Comparisons with Null are never true, as in SQL.
    if (a.isNull() || a.isEmpty() || b.isNull() || b.isEmpty())
        return false;
    int cmp = 0;
    if (a.isText() && b.isText()) {
        const Qt::CaseSensitivity cs = (options & foCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
        QString sa = a.toString();
        QString sb = b.toString();
        // 'AB*' in an equality matches texts that begin with AB.
        if ((n.op == CmpOp::Eq || n.op == CmpOp::Ne) && !(options & foNoPartialCompare)) {
            // Only a literal can be a pattern; an asterisk at the end of a field's value is plain
            // data. With the ordering operators it is an ordinary character too.
            const bool rightPattern = n.right.kind == Operand::Literal && sb.endsWith(u'*');
            const bool leftPattern = n.left.kind == Operand::Literal && sa.endsWith(u'*');
            if (rightPattern || leftPattern) {
                const QString &subject = rightPattern ? sa : sb;
                QString prefix = rightPattern ? sb : sa;
                // Code = 'AB*' tests for the prefix "AB", so "ABC" and "AB" both match. A lone '*'
                // leaves an empty prefix and matches any text that is not Null.
                prefix.chop(1);
                const bool match = subject.startsWith(prefix, cs);
                return n.op == CmpOp::Eq ? match : !match;
            }
        }
        cmp = QString::compare(sa, sb, cs);
    } else {
        const std::partial_ordering o = a <=> b;
        // Values without an order between them fail all six operators, "<>" included.
        if (o == std::partial_ordering::unordered)
            return false;
        cmp = o < 0 ? -1 : (o > 0 ? 1 : 0);
    }
    switch (n.op) {
    case CmpOp::Eq:
        return cmp == 0;
    case CmpOp::Ne:
        return cmp != 0;
    case CmpOp::Lt:
        return cmp < 0;
    case CmpOp::Le:
        return cmp <= 0;
    case CmpOp::Gt:
        return cmp > 0;
    case CmpOp::Ge:
        return cmp >= 0;
    }
    return false;
}

} // namespace

FilterExpression::~FilterExpression() = default;

// The result knows its fields by name only and must go through resolved before it can evaluate.
std::shared_ptr<FilterExpression> FilterExpression::parse(const QString &text)
{
    Parser p(text);
    std::shared_ptr<FilterExpression> e(new FilterExpression);
    e->text_ = text;
    e->root_ = p.parseAll();
    return e;
}

// Leaves this expression unchanged. The copy is bound to the given field list and has to be made
// anew if the record positions change.
std::shared_ptr<FilterExpression> FilterExpression::resolved(const TFields &fields, int (*slotOf)(const TField *)) const
{
    std::shared_ptr<FilterExpression> e(new FilterExpression);
    e->text_ = text_;
    e->root_ = cloneTree(root_);
    resolveNode(text_, *e->root_, fields, slotOf);
    return e;
}

// Needs an expression returned by resolved: in an unresolved one the slot is still -1 and would
// index outside the record. The tree is only read, so the same expression can serve record after
// record.
bool FilterExpression::evaluate(const TRecord &record, unsigned options) const
{
    // A text that is not a number met by a number ('abc' > 5, or a text
    // field against a numeric one) cannot be ordered: the filter is at fault,
    // and says so as every other filter error does.
    try {
        return evalNode(*root_, record, options);
    } catch (const EVariantError &e) {
        resolveError(text_, e.message());
    }
}

} // namespace platform
