/*
 * Turns the text typed as a filter for one field into a condition tree, and from that tree gives
 * an SQL condition, while a Spanish description is built alongside. Lector reads by recursive
 * descent, making tree and words together and throwing ECriterioQbe at the first error; Escritor
 * writes the tree as SQL for one dialect; evaluar tests a value against it with three-valued
 * logic. Leer has to run first: a blank text leaves no tree, which means no condition. The
 * functions at the end join criteria, with AND inside a row and OR between rows.
 */
#include "QbeCriterios.h"

#include "platform/core/DateTime.h"
#include "platform/core/Formatting.h"
#include "platform/data/LetterCase.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <vector>

using namespace platform;

// The condition as the database and the filter see it: comparisons of the
// column with typed values, patterns already in LIKE form, and the
// connectives. A whole day on a date-time column is already two comparisons.
struct TCriterioQbe::Expr {
    // The kind decides which other members count: Y, O and No use hijos, Compara uses op and
    // valor, Patron and NoPatron use patron, and the two Null tests use none.
    enum Tipo { Y, O, No, EsNulo, NoNulo, Compara, Patron, NoPatron };
    Tipo tipo = Compara;
    // A No holds exactly one child, which negar, the writer and evaluar read as hijos[0] without a
    // check.
    std::vector<Expr> hijos;
    QString op; // = <> > >= < <=
    Variant valor;
    QString patron; // LIKE syntax: % _ wildcards, '!' escapes the next character
};

using Expr = TCriterioQbe::Expr;

namespace {

// Writes a text as an SQL literal: L'Alba becomes 'L''Alba'. The inner quotes are doubled before
// the outer ones are added, or those would be doubled too.
QString textoSql(const QString &s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Tells where a keyword ends: in ORDEN or OR_1 the letters OR are followed by one of these
// characters, so claveEn sees no keyword there.
bool esParteDePalabra(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Parentheses a criterion may nest. Reading descends once per level, so the
// bound is checked before each descent: a pasted text of thousands of
// parentheses is refused with a message instead of exhausting the stack.
constexpr int kProfundidadMaxima = 100;

// Pieces an AND or OR is written with at one level: longer runs go in
// balanced halves, so that the database's expression tree grows with the
// logarithm of the number of terms and not with the number itself (SQLite
// refuses trees deeper than 1,000).
constexpr qsizetype kTerminosPorNivel = 8;

// Joins partes[desde, hasta). Twenty terms split into two halves of ten and each ten into fives,
// which are joined flat; the parentheses around the halves make the database parse them as
// separate subtrees. The regrouping relies on the connective being associative, as AND and OR are.
QString unirEquilibrado(const QStringList &partes, qsizetype desde, qsizetype hasta, const QString &conector)
{
    const qsizetype n = hasta - desde;
    if (n <= kTerminosPorNivel)
        return partes.mid(desde, n).join(conector);
    const qsizetype mitad = desde + n / 2;
    return u'(' + unirEquilibrado(partes, desde, mitad, conector) + u')' + conector + u'('
           + unirEquilibrado(partes, mitad, hasta, conector) + u')';
}

QString unirEquilibrado(const QStringList &partes, const QString &conector)
{
    return unirEquilibrado(partes, 0, partes.size(), conector);
}

// A number as the regional settings write it: the thousands separator
// between groups of three digits of the whole part ("1.193.898,00"), or no
// grouping at all ("1193898,5"). Gives the text without the grouping, or an
// empty text when the grouping is misplaced ("1.5" where the point groups
// thousands).
QString sinMiles(const QString &x, const FormatSettings &fs)
{
    // The text comes back unchanged when there is nothing to remove, or when the settings have no
    // thousands separator that can be told from the decimal one.
    const QChar miles = fs.ThousandSeparator;
    if (miles.isNull() || miles == fs.DecimalSeparator || !x.contains(miles))
        return x;
    // The sign is set aside so that it does not count towards the length of the first group.
    qsizetype i = 0;
    if (i < x.size() && (x[i] == u'+' || x[i] == u'-'))
        ++i;
    // Ends just past the whole part: in "1.193.898,00", with the point grouping thousands, it
    // stops at the comma.
    qsizetype fin = i;
    while (fin < x.size() && (x[fin].isDigit() || x[fin] == miles))
        ++fin;
    if (x.indexOf(miles, fin) >= 0)
        return {}; // grouping only in the whole part
    const QStringList grupos = x.mid(i, fin - i).split(miles);
    // The first group may have one to three digits and the later ones need exactly three: 1, 193
    // and 898 pass, while "1.5" fails on its second group.
    for (qsizetype g = 0; g < grupos.size(); ++g) {
        const qsizetype largo = grupos[g].size();
        if (g == 0 ? (largo < 1 || largo > 3) : largo != 3)
            return {};
    }
    // Only the grouping goes: "1.193.898,00" gives "1193898,00", with the regional decimal
    // separator still in place for the conversion that follows.
    return x.left(i) + grupos.join(QString()) + x.mid(fin);
}

// ---------------------------------------------------------------------------
// Reading

struct Token {
    // The value itself, without its outer quotes and with each doubled quote reduced to one.
    QString texto;
    // A quoted value has no wildcards in a comparison, and counts as a given end of a range even
    // when it is empty.
    bool citado = false;
    int pos = 0;     // where the token starts in the criterion
    QString escrito; // as typed, for the words
};

// What one piece of the criterion gave: its condition, its words, and
// whether the words hold an "y" (1) or an "o" (2) at their top.
struct Parte {
    Expr e;
    QString palabras;
    // Zero means that the words can stand beside a connective without parentheses of their own.
    int nivel = 0;
};

Expr hoja(Expr::Tipo t)
{
    Expr e;
    e.tipo = t;
    return e;
}

Expr compara(const QString &op, const Variant &v)
{
    Expr e;
    e.tipo = Expr::Compara;
    e.op = op;
    e.valor = v;
    return e;
}

// Puts the children under one Y or O node. A single child is returned as it is, and a child of the
// same kind hands its own children over, so a or (b or c) becomes one O with three children. The
// writer counts on this flat form to gather the equalities of an Or into one IN.
Expr conectar(Expr::Tipo t, std::vector<Expr> hijos)
{
    if (hijos.size() == 1)
        return std::move(hijos[0]);
    Expr e;
    e.tipo = t;
    for (Expr &h : hijos) {
        if (h.tipo == t)
            for (Expr &n : h.hijos)
                e.hijos.push_back(std::move(n));
        else
            e.hijos.push_back(std::move(h));
    }
    return e;
}

// Not of a single test is the opposite test; it gives the same rows as
// NOT (...) does, Nulls included, and reads better.
Expr negar(Expr e)
{
    switch (e.tipo) {
    case Expr::Compara: {
        // Each operator maps to its complement: > becomes <= and not <, which would lose the equal
        // values.
        static const QHash<QString, QString> opuesto = {{"=", "<>"}, {"<>", "="}, {">", "<="},
                                                        {"<=", ">"}, {"<", ">="}, {">=", "<"}};
        e.op = opuesto.value(e.op);
        return e;
    }
    case Expr::Patron:
        e.tipo = Expr::NoPatron;
        return e;
    case Expr::NoPatron:
        e.tipo = Expr::Patron;
        return e;
    case Expr::EsNulo:
        e.tipo = Expr::NoNulo;
        return e;
    case Expr::NoNulo:
        e.tipo = Expr::EsNulo;
        return e;
    case Expr::No:
        // Two Nots cancel out, also for a Null, since unknown stays unknown under both.
        return std::move(e.hijos[0]);
    // Only Y and O get here. They are wrapped whole; the Not is not pushed down into their
    // children.
    default: {
        Expr n;
        n.tipo = Expr::No;
        n.hijos.push_back(std::move(e));
        return n;
    }
    }
}

// Reads one criterion with a single cursor, p_. The methods go from the loosest connective to the
// tightest: leerO calls leerY for each piece between Ors, leerY calls leerNo, and that calls
// leerPrimaria, so And binds tighter than Or, and Not tighter than both. A reader serves for one
// call of leer, because nothing puts the cursor back.
class Lector {
public:
    Lector(const TCampoQbe &campo, const QString &texto, const TOpcionesQbe &op)
        : campo_(campo), fs_(op.Formato), s_(texto), n_(static_cast<int>(texto.size())),
          sep_(SeparadorListaQbe(campo.Tipo, op.Formato))
    {
    }

    Parte leer()
    {
        // A NUL is refused before any reading, inside quotes too: SQL text handed on as a C string
        // would end there.
        const int nul = static_cast<int>(s_.indexOf(QChar(0)));
        if (nul >= 0)
            falla(QStringLiteral("El criterio del campo %1 contiene caracteres no válidos.").arg(etiqueta()), nul);
        Parte x = leerO();
        saltar();
        // leerO stops at the first thing it cannot go on with, so whatever is left here is an
        // error. A closing parenthesis remains after a finished condition, as in "(a))".
        if (p_ < n_) {
            if (s_[p_] == u')')
                falla(QStringLiteral("Sobra un paréntesis de cierre en el criterio del campo %1.").arg(etiqueta()), p_);
            falla(QStringLiteral("No se entiende «%1» en el criterio del campo %2: falta And u Or antes.")
                      .arg(s_.mid(p_).trimmed(), etiqueta()),
                  p_);
        }
        return x;
    }

    // Mutable because const methods set it while they read values; Leer collects it once leer has
    // returned. On a text field the first notice stays, on a decimal field the last list read
    // replaces an earlier notice.
    mutable QString aviso;

private:
    // Throws, and so can end a function that returns a value. The position counts from zero in the
    // exception and from one in the message, where it goes before the full stop: pos 2 gives
    // "(posición 3).". A negative pos leaves it out of the message.
    [[noreturn]] static void falla(QString mensaje, int pos)
    {
        if (pos >= 0) {
            if (mensaje.endsWith(u'.'))
                mensaje.chop(1);
            mensaje += QStringLiteral(" (posición %1).").arg(pos + 1);
        }
        throw ECriterioQbe(mensaje, pos);
    }
    QString etiqueta() const { return campo_.Etiqueta.isEmpty() ? campo_.Nombre : campo_.Etiqueta; }
    bool esTexto() const { return isTextType(campo_.Tipo); }

    void saltar()
    {
        while (p_ < n_ && s_[p_].isSpace())
            ++p_;
    }
    // A keyword at i: its letters in any case and no letter or digit after them.
    bool claveEn(int i, QLatin1String clave) const
    {
        // The character before i is not looked at, so the caller has to pass a place where a word
        // can start.
        const int k = static_cast<int>(clave.size());
        if (i + k > n_ || QStringView(s_).mid(i, k).compare(clave, Qt::CaseInsensitive) != 0)
            return false;
        return i + k == n_ || !esParteDePalabra(s_[i + k]);
    }
    bool clave(QLatin1String c) const { return claveEn(p_, c); }
    // IN is a keyword only before its list, so a code "IN" is still a value.
    bool inEn(int i) const
    {
        if (!claveEn(i, QLatin1String("IN")))
            return false;
        int j = i + 2;
        while (j < n_ && s_[j].isSpace())
            ++j;
        return j < n_ && s_[j] == u'(';
    }
    // The keyword that starts a condition at i, if any.
    QString claveInicial(int i) const
    {
        // The answer is in capitals however the word was typed, so callers can compare it exactly.
        // NULL is not in the list because leerPrimaria and elemento test for it themselves.
        for (const char *c : {"NOT", "IS", "LIKE", "BETWEEN", "AND", "OR"})
            if (claveEn(i, QLatin1String(c)))
                return QString::fromLatin1(c);
        if (inEn(i))
            return QStringLiteral("IN");
        return {};
    }

    // Each piece between Ors is a whole And chain. The loop leaves the first thing that is not an
    // OR unread, for leer or the parenthesis branch to judge.
    Parte leerO()
    {
        std::vector<Parte> partes;
        partes.push_back(leerY());
        for (;;) {
            saltar();
            if (!clave(QLatin1String("OR")))
                break;
            p_ += 2;
            partes.push_back(leerY());
        }
        return unir(Expr::O, partes, QStringLiteral(" o "), 2);
    }

    Parte leerY()
    {
        std::vector<Parte> partes;
        partes.push_back(leerNo());
        for (;;) {
            saltar();
            if (!clave(QLatin1String("AND")))
                break;
            p_ += 3;
            partes.push_back(leerNo());
        }
        return unir(Expr::Y, partes, QStringLiteral(" y "), 1);
    }

    static Parte unir(Expr::Tipo t, std::vector<Parte> &partes, const QString &conector, int nivel)
    {
        // One piece passes through with its own nivel, so levels of the grammar that joined
        // nothing leave no trace in the words.
        if (partes.size() == 1)
            return std::move(partes[0]);
        std::vector<Expr> hijos;
        QStringList palabras;
        for (Parte &x : partes) {
            // A piece gets parentheses when its own top connective is the other one: a list worded
            // with "o" is wrapped inside an And, but joins an Or as it is.
            palabras << (x.nivel > nivel || (x.nivel && x.nivel != nivel) ? u'(' + x.palabras + u')' : x.palabras);
            hijos.push_back(std::move(x.e));
        }
        return {conectar(t, std::move(hijos)), palabras.join(conector), nivel};
    }

    Parte leerNo()
    {
        // A run of Nots is counted, not descended into: any number of them
        // costs no stack.
        int nots = 0;
        for (saltar(); clave(QLatin1String("NOT")); saltar()) {
            p_ += 3;
            ++nots;
        }
        if (nots == 0)
            return leerPrimaria();
        // Not covers just the next primary: "not a and b" negates a alone, and a parenthesis is
        // needed to negate both.
        Parte x = leerPrimaria();
        // Three Nots over "= 5" go through <>, = and <>, so the tree holds the net effect, while
        // the words repeat "no " as often as it was typed.
        for (int i = 0; i < nots; ++i)
            x.e = negar(std::move(x.e));
        return {std::move(x.e), QStringLiteral("no ").repeated(nots) + (x.nivel ? u'(' + x.palabras + u')' : x.palabras), 0};
    }

    // Reads one condition: a parenthesis, a Null test, a keyword form, an operator with its value,
    // or a bare value. Keywords are tested before values, so a text that begins with a word such
    // as LIKE or IS has to be quoted to be taken as a value.
    Parte leerPrimaria()
    {
        saltar();
        if (p_ >= n_)
            falla(QStringLiteral("Falta una condición al final del criterio del campo %1.").arg(etiqueta()), p_);
        const int inicio = p_;
        const QChar c = s_[p_];
        if (c == u'(') {
            if (profundidad_ >= kProfundidadMaxima)
                falla(QStringLiteral("El criterio del campo %1 anida demasiados paréntesis (el máximo es %2).")
                          .arg(etiqueta())
                          .arg(kProfundidadMaxima),
                      p_);
            ++p_;
            // Besides bounding the descent, the count tells segmento that a closing parenthesis
            // ends a value. It therefore goes up before the inner text is read and comes down only
            // after the parenthesis is found.
            ++profundidad_;
            Parte x = leerO();
            saltar();
            // The error points at the opening parenthesis, not at the place where the closing one
            // was missed.
            if (p_ >= n_ || s_[p_] != u')')
                falla(QStringLiteral("Falta cerrar el paréntesis del criterio del campo %1.").arg(etiqueta()), inicio);
            ++p_;
            --profundidad_;
            // Words already in parentheses count as one phrase, so the level drops to 0 and
            // neither unir nor leerNo wraps them a second time.
            if (x.nivel)
                x.palabras = u'(' + x.palabras + u')';
            x.nivel = 0;
            return x;
        }
        if (c == u')')
            falla(QStringLiteral("Falta una condición antes del paréntesis en el criterio del campo %1.").arg(etiqueta()), p_);
        const QString k = claveInicial(p_);
        if (k == QLatin1String("AND") || k == QLatin1String("OR"))
            falla(QStringLiteral("Falta una condición antes de %1 en el criterio del campo %2.").arg(k, etiqueta()), p_);
        if (k == QLatin1String("IS")) {
            p_ += 2;
            saltar();
            bool no = false;
            if (clave(QLatin1String("NOT"))) {
                no = true;
                p_ += 3;
                saltar();
            }
            if (!clave(QLatin1String("NULL")))
                falla(QStringLiteral("Después de IS se espera NULL o NOT NULL en el criterio del campo %1.").arg(etiqueta()), p_);
            p_ += 4;
            return nulo(no);
        }
        // A bare NULL means the same as IS NULL. In quotes it is no keyword and stays a text to
        // look for.
        if (clave(QLatin1String("NULL"))) {
            p_ += 4;
            return nulo(false);
        }
        if (k == QLatin1String("BETWEEN"))
            return leerEntre();
        if (k == QLatin1String("IN"))
            return leerEn();
        if (k == QLatin1String("LIKE"))
            return leerComo();

        // The two-character operators come before the one-character ones: with ">" tried first,
        // ">=5" would be read as > with the value "=5".
        static const char *const ops[] = {"<>", "!=", ">=", "<=", "=", ">", "<"};
        for (const char *op : ops) {
            const QString o = QString::fromLatin1(op);
            if (QStringView(s_).mid(p_).startsWith(o)) {
                p_ += static_cast<int>(o.size());
                const QString sqlOp = o == QLatin1String("!=") ? QStringLiteral("<>") : o;
                saltar();
                // "= NULL" and "<> NULL" become Null tests, since in SQL a comparison with Null is
                // not true for any row. After the other operators the word is read like any value.
                if (clave(QLatin1String("NULL")) && (sqlOp == QLatin1String("=") || sqlOp == QLatin1String("<>"))) {
                    p_ += 4;
                    return nulo(sqlOp == QLatin1String("<>"));
                }
                // A value after an operator is not cut at separators: "= a, b" on a text field
                // looks for the one text "a, b", where a bare "a, b" is a list.
                const auto [desde, hasta] = segmento(false);
                if (QStringView(s_).mid(desde, hasta - desde).trimmed().isEmpty())
                    falla(QStringLiteral("Falta el valor después de '%1' en el campo %2.").arg(o, etiqueta()), desde);
                return comparacion(sqlOp, token(desde, hasta));
            }
        }
        const auto [desde, hasta] = segmento(false);
        return simple(desde, hasta);
    }

    Parte nulo(bool no)
    {
        return {no ? hoja(Expr::NoNulo) : hoja(Expr::EsNulo), no ? QStringLiteral("no está vacío") : QStringLiteral("está vacío"),
                0};
    }

    // A run of value text from p_: up to the end, an And or Or, a closing
    // parenthesis of an open one, or (in an In list) the list separator.
    // Quotes that open a value (or a list item, or a range end) hide all of
    // that from the scan until they close.
    std::pair<int, int> segmento(bool enLista)
    {
        saltar();
        const int desde = p_;
        // True where a value may begin: at the start, after a separator and after "..". A quote
        // found elsewhere is an ordinary character, so the apostrophe of L'Alba opens nothing.
        bool enBlanco = true;
        bool trasComillas = false;
        while (p_ < n_) {
            const QChar c = s_[p_];
            if (enBlanco && (c == u'\'' || c == u'"')) {
                ++p_;
                while (p_ < n_) {
                    if (s_[p_] == c) {
                        // A doubled quote belongs to the value and does not close it.
                        if (p_ + 1 < n_ && s_[p_ + 1] == c) {
                            p_ += 2;
                            continue;
                        }
                        break;
                    }
                    ++p_;
                }
                // An unclosed quote runs to the end of the text; token finds it open and reports
                // it.
                if (p_ < n_)
                    ++p_;
                enBlanco = false;
                trasComillas = true;
                continue;
            }
            // With no parenthesis open, ")" is part of the value, so "a)" can be looked for
            // without quotes.
            if (c == u')' && profundidad_ > 0)
                break;
            if (QStringView(s_).mid(p_).startsWith(sep_)) {
                // Outside an In list the run goes on over separators, and simple cuts it into
                // elements afterwards.
                if (enLista)
                    break;
                p_ += static_cast<int>(sep_.size());
                enBlanco = true;
                trasComillas = false;
                continue;
            }
            // And and Or end a value only at the start of a word: at the beginning, after a blank
            // or right after a closing quote. "GRANDE" therefore stays whole and 'a'or'b' splits
            // in two, while a text such as "pan and vino" has to be quoted.
            if (p_ == desde || c.isSpace() || trasComillas) {
                int j = p_;
                while (j < n_ && s_[j].isSpace())
                    ++j;
                if (claveEn(j, QLatin1String("AND")) || claveEn(j, QLatin1String("OR")))
                    break;
            }
            trasComillas = false;
            if (QStringView(s_).mid(p_).startsWith(QLatin1String(".."))) {
                p_ += 2;
                enBlanco = true;
                continue;
            }
            if (!c.isSpace())
                enBlanco = false;
            ++p_;
        }
        int hasta = p_;
        while (hasta > desde && s_[hasta - 1].isSpace())
            --hasta;
        return {desde, hasta};
    }

    // Splits [desde, hasta) at a separator found outside quoted values, as
    // pieces [start, end) of the criterion.
    std::vector<std::pair<int, int>> dividir(int desde, int hasta, const QString &sep) const
    {
        // Quotes open only where a piece begins, and hide the separator until they close. The
        // result has at least one piece, and an empty one where two separators meet: "a,,b" gives
        // "a", "" and "b".
        std::vector<std::pair<int, int>> out;
        int inicio = desde;
        QChar comilla;
        bool enBlanco = true;
        for (int i = desde; i < hasta; ++i) {
            const QChar c = s_[i];
            if (!comilla.isNull()) {
                if (c == comilla) {
                    if (i + 1 < hasta && s_[i + 1] == comilla) {
                        ++i;
                        continue;
                    }
                    comilla = QChar();
                }
                continue;
            }
            if ((c == u'\'' || c == u'"') && enBlanco) {
                comilla = c;
                enBlanco = false;
                continue;
            }
            if (QStringView(s_).mid(i, hasta - i).startsWith(sep)) {
                out.emplace_back(inicio, i);
                // Stops on the last character of the separator, as the loop itself adds one more.
                i += static_cast<int>(sep.size()) - 1;
                inicio = i + 1;
                enBlanco = true;
                continue;
            }
            if (!c.isSpace())
                enBlanco = false;
        }
        out.emplace_back(inicio, hasta);
        return out;
    }

    static bool vacia(const QString &s, std::pair<int, int> r)
    {
        return QStringView(s).mid(r.first, r.second - r.first).trimmed().isEmpty();
    }

    // A value with no operator in front: a list, a range or one value.
    Parte simple(int desde, int hasta)
    {
        if (QStringView(s_).mid(desde, hasta - desde).trimmed().isEmpty())
            falla(QStringLiteral("Falta un valor en el criterio del campo %1.").arg(etiqueta()), desde);
        // Seen whole, before a comma inside it cuts it into a list.
        avisarTalCual(s_.mid(desde, hasta - desde).trimmed());
        // A list is looked for before a range, and its elements are single values, so ".." inside
        // an element does not form a range.
        const auto partes = dividir(desde, hasta, sep_);
        if (partes.size() > 1) {
            std::vector<Parte> items;
            for (const auto &r : partes)
                items.push_back(elemento(r.first, r.second));
            avisarLista(partes);
            return lista(items);
        }
        const auto rango = dividir(desde, hasta, QStringLiteral(".."));
        // Either piece may be empty: "..5" has no lower end and "5.." no upper one, which the last
        // argument allows.
        if (rango.size() == 2)
            return intervalo(token(rango[0].first, rango[0].second), token(rango[1].first, rango[1].second), true);
        // The position given is that of the second "..", two characters before the third piece.
        if (rango.size() > 2)
            falla(QStringLiteral("El rango del campo %1 debe tener la forma desde..hasta.").arg(etiqueta()), rango[2].first - 2);
        return comparacion(QStringLiteral("="), token(desde, hasta));
    }

    // "1,5" on a decimal field where the point is the decimal separator is
    // read as the list 1 or 5; the operator is told how the number is written.
    void avisarLista(const std::vector<std::pair<int, int>> &partes)
    {
        if ((campo_.Tipo != ftFloat && campo_.Tipo != ftCurrency) || sep_ != QLatin1String(","))
            return;
        // One element with anything but digits and blanks, such as "1.5" in "1.5,2", drops the
        // notice: a decimal number typed with a comma has plain digits on both sides.
        static const QRegularExpression digitos(QStringLiteral("^\\s*[0-9]+\\s*$"));
        QStringList valores;
        for (const auto &r : partes) {
            const QString t = s_.mid(r.first, r.second - r.first);
            if (!digitos.match(t).hasMatch())
                return;
            valores << t.trimmed();
        }
        const QString cual = valores.size() == 2 ? QStringLiteral("%1 o %2").arg(valores[0], valores[1])
                                                 : valores.mid(0, valores.size() - 1).join(QStringLiteral(", "))
                                                       + QStringLiteral(" o ") + valores.back();
        aviso = QStringLiteral("«%1» se lee como la lista %2").arg(valores.join(u','), cual);
        // Only two runs of digits can be one mistyped number, so "1,2,3" is told how it was read
        // but gets no hint about decimals.
        if (valores.size() == 2)
            aviso += QStringLiteral("; el número decimal se escribe %1%2%3").arg(valores[0], fs_.DecimalSeparator, valores[1]);
        aviso += u'.';
    }

    // Text that reads like a pattern of letter sets ("[A-D]*") or like a
    // function ("Upper(x)"), neither of which a criterion has: it is looked
    // for as typed, and the operator is told so without being stopped.
    void avisarTalCual(const QString &t) const
    {
        // An earlier notice is kept because the same text comes by more than once: simple passes
        // it whole, then comparacion passes each value. Quoted text gets no notice, since quotes
        // already ask for the text as typed.
        if (!esTexto() || !aviso.isEmpty() || t.isEmpty() || t[0] == u'\'' || t[0] == u'"')
            return;
        static const QRegularExpression conjunto(QStringLiteral("\\[[^\\]]+\\]"));
        static const QRegularExpression funcion(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*\\(.*\\)$"));
        if (conjunto.match(t).hasMatch())
            aviso = QStringLiteral("«%1»: se busca el texto tal cual; los corchetes no forman grupos de letras.").arg(t);
        else if (funcion.match(t).hasMatch())
            aviso = QStringLiteral("«%1»: se busca el texto tal cual; los criterios no leen funciones.").arg(t);
    }

    Parte elemento(int desde, int hasta)
    {
        if (QStringView(s_).mid(desde, hasta - desde).trimmed().isEmpty())
            falla(QStringLiteral("La lista del campo %1 tiene un elemento vacío.").arg(etiqueta()), desde);
        int i = desde;
        while (i < hasta && s_[i].isSpace())
            ++i;
        // A NULL element becomes a Null test joined by Or. Inside an SQL IN list it would match no
        // row, not even those holding Null.
        if (QStringView(s_).mid(desde, hasta - desde).trimmed().compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
            return nulo(false);
        // An element that begins with a keyword is refused instead of being taken as text: in "a,
        // not b" the second one would otherwise look for the words "not b".
        const QString k = claveInicial(i);
        if (!k.isEmpty())
            falla(QStringLiteral("Un elemento de la lista del campo %1 empieza por %2: si es un valor, escríbalo entre comillas.")
                      .arg(etiqueta(), k),
                  i);
        return comparacion(QStringLiteral("="), token(desde, hasta));
    }

    Parte lista(std::vector<Parte> &items)
    {
        std::vector<Expr> hijos;
        QStringList valores, otras;
        for (Parte &x : items) {
            // Plain values are gathered into one phrase, while patterns, Null tests and whole days
            // keep their own. The list 'a', b*, 'c' reads "es 'a' o 'c' o empieza por 'b'". A
            // whole day also starts with "es ", but its tree is a Y, hence the test of the type.
            if (x.palabras.startsWith(QLatin1String("es ")) && x.e.tipo == Expr::Compara)
                valores << x.palabras.mid(3);
            else
                otras << x.palabras;
            hijos.push_back(std::move(x.e));
        }
        QStringList frases;
        if (!valores.isEmpty())
            frases << QStringLiteral("es ")
                          + (valores.size() == 1 ? valores[0]
                                                 : valores.mid(0, valores.size() - 1).join(QStringLiteral(", "))
                                                       + QStringLiteral(" o ") + valores.back());
        frases << otras;
        // Level 2 is only for separate phrases joined by "o". A single "es 1, 2 o 3" counts as one
        // phrase, though its tree is an O, and unir leaves it without parentheses.
        return {conectar(Expr::O, std::move(hijos)), frases.join(QStringLiteral(" o ")), frases.size() > 1 ? 2 : 0};
    }

    Parte leerEn()
    {
        const int inicio = p_;
        p_ += 2;
        saltar();
        ++p_; // the parenthesis inEn saw
        // The count goes up so that segmento ends an element at ")". The bound is not checked here
        // because reading the elements does not descend into leerO.
        ++profundidad_;
        std::vector<Parte> items;
        for (;;) {
            const auto [desde, hasta] = segmento(true);
            items.push_back(elemento(desde, hasta));
            saltar();
            if (p_ < n_ && QStringView(s_).mid(p_).startsWith(sep_)) {
                p_ += static_cast<int>(sep_.size());
                continue;
            }
            if (p_ < n_ && s_[p_] == u')')
                break;
            if (p_ >= n_)
                falla(QStringLiteral("Falta cerrar el paréntesis de IN en el criterio del campo %1.").arg(etiqueta()), inicio);
            // Reached when an And or Or ended the element, as in "in (a and b)"; after an element
            // only a separator or the closing parenthesis may follow.
            falla(QStringLiteral("En la lista de IN del campo %1 se espera '%2' o ')'.").arg(etiqueta(), sep_), p_);
        }
        ++p_;
        --profundidad_;
        return lista(items);
    }

    Parte leerEntre()
    {
        const int inicio = p_;
        p_ += 7;
        // segmento stops at the first AND, and that one belongs to the BETWEEN: in "between 1 and
        // 5 and <> 3" it parts the two ends, and the second AND is left for leerY.
        const auto [d1, h1] = segmento(false);
        if (QStringView(s_).mid(d1, h1 - d1).trimmed().isEmpty())
            falla(QStringLiteral("Falta el valor después de BETWEEN en el campo %1.").arg(etiqueta()), d1);
        saltar();
        if (!clave(QLatin1String("AND")))
            falla(QStringLiteral("BETWEEN del campo %1 se escribe BETWEEN desde AND hasta.").arg(etiqueta()), inicio);
        p_ += 3;
        const auto [d2, h2] = segmento(false);
        if (QStringView(s_).mid(d2, h2 - d2).trimmed().isEmpty())
            falla(QStringLiteral("Falta el valor después de AND en el BETWEEN del campo %1.").arg(etiqueta()), d2);
        return intervalo(token(d1, h1), token(d2, h2), false);
    }

    Parte leerComo()
    {
        p_ += 4;
        const auto [desde, hasta] = segmento(false);
        if (QStringView(s_).mid(desde, hasta - desde).trimmed().isEmpty())
            falla(QStringLiteral("Falta el patrón después de LIKE en el campo %1.").arg(etiqueta()), desde);
        if (!esTexto())
            falla(QStringLiteral("El campo %1 no admite LIKE: no es un texto.").arg(etiqueta()), desde);
        const Token t = token(desde, hasta);
        if (!t.citado)
            avisarTalCual(t.texto);
        Expr e = hoja(Expr::Patron);
        QString pat;
        // Under LIKE both * and % mean any text, and both ? and _ mean one character, inside
        // quotes as well. Only "!" is escaped, being the escape mark itself: "50!*" becomes
        // "50!!%".
        for (const QChar c : t.texto) {
            if (c == u'*' || c == u'%')
                pat += u'%';
            else if (c == u'?' || c == u'_')
                pat += u'_';
            else if (c == u'!')
                pat += QStringLiteral("!!");
            else
                pat += c;
        }
        e.patron = pat;
        return {e, palabrasPatron(t.texto, true), 0};
    }

    // Turns the stretch [desde, hasta) into a value. Without an opening quote the trimmed text is
    // taken as it stands. With one, the outer quotes go, the blanks inside them stay and a doubled
    // quote counts once, so 'L''Alba' gives L'Alba.
    Token token(int desde, int hasta) const
    {
        while (desde < hasta && s_[desde].isSpace())
            ++desde;
        while (hasta > desde && s_[hasta - 1].isSpace())
            --hasta;
        const QString t = s_.mid(desde, hasta - desde);
        if (!t.isEmpty() && (t[0] == u'\'' || t[0] == u'"')) {
            const QChar q = t[0];
            QString valor;
            int i = 1;
            bool cerrado = false;
            while (i < t.size()) {
                if (t[i] == q) {
                    if (i + 1 < t.size() && t[i + 1] == q) {
                        valor += q;
                        i += 2;
                        continue;
                    }
                    cerrado = true;
                    ++i;
                    break;
                }
                valor += t[i++];
            }
            if (!cerrado)
                falla(QStringLiteral("Falta cerrar las comillas en el criterio del campo %1.").arg(etiqueta()), desde);
            if (i < t.size()) {
                // Needs no bound: t was trimmed at its end, so what follows the closing quote
                // holds at least one character that is not blank.
                while (t[i].isSpace())
                    ++i;
                falla(QStringLiteral("Sobra texto después de las comillas en el criterio del campo %1.").arg(etiqueta()),
                      desde + i);
            }
            return {valor, true, desde, valor};
        }
        return {t, false, desde, t};
    }

    static bool esComodin(const Token &t) { return !t.citado && (t.texto.contains(u'*') || t.texto.contains(u'?')); }

    // Tells whether a date-time field was given a day without a time, going by whether the text
    // reads as a date alone; comparacion then compares with the whole day.
    bool diaCompleto(const Token &t) const
    {
        if (campo_.Tipo != ftDateTime)
            return false;
        TDateTime d;
        return TryStrToDate(t.texto.trimmed(), d, fs_);
    }

    // Converts a token to the type of the field or throws with the position of the token. A type
    // that no branch handles ends at the last falla, so such a field takes no comparison. Null
    // tests do not pass through here and work on a field of any type.
    Variant valor(const Token &t) const
    {
        const QString x = t.texto.trimmed();
        const TFieldType type = campo_.Tipo;
        if (x.isEmpty() && !esTexto())
            falla(QStringLiteral("Falta un valor en el criterio del campo %1.").arg(etiqueta()), t.pos);
        // A text field may be compared with an empty text, which can get here only in quotes, as
        // in "= ''".
        if (esTexto())
            return Variant(t.citado ? t.texto : x);
        if (isIntegerType(type)) {
            static const QRegularExpression entero(QStringLiteral("^[+-]?[0-9]+$"));
            int64_t v = 0;
            const QString limpio = sinMiles(x, fs_);
            // Misplaced grouping comes back from sinMiles as an empty text, which the pattern
            // refuses together with anything that is not a sign and digits.
            if (!entero.match(limpio).hasMatch() || !TryStrToInt64(limpio, v))
                falla(QStringLiteral("El valor '%1' del campo %2 no es un número entero válido%3.")
                          .arg(x, etiqueta(), pistaLista(x)),
                      t.pos);
            // The limits follow the column type, so that a number the column cannot hold is
            // refused with its range in the message. Integer types not named below keep the full
            // 64 bits.
            int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
            if (type == ftSmallint)
                lo = -32768, hi = 32767;
            else if (type == ftWord)
                lo = 0, hi = 65535;
            else if (type == ftInteger)
                lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
            if (v < lo || v > hi)
                falla(QStringLiteral("El valor '%1' del campo %2 está fuera del rango permitido (%3 a %4).")
                          .arg(x, etiqueta(), QString::number(lo), QString::number(hi)),
                      t.pos);
            return Variant(v);
        }
        if (type == ftFloat || type == ftCurrency) {
            long double v = 0;
            const QString limpio = sinMiles(x, fs_);
            // Finiteness is tested on the double that will be stored: where long double is wider,
            // 1e400 is finite before the conversion and infinite after it.
            if (limpio.isEmpty() || !TryStrToFloat(limpio, v, fs_) || !std::isfinite(static_cast<double>(v)))
                falla(QStringLiteral("El valor '%1' del campo %2 no es un número válido%3.").arg(x, etiqueta(), pistaLista(x)),
                      t.pos);
            if (type == ftCurrency) {
                try {
                    return Variant(Currency::fromDouble(v));
                } catch (const EVariantError &) {
                    // The limits in the message are those of a signed 64-bit count of
                    // ten-thousandths, the form in which literal later reads the amount.
                    falla(
                        QStringLiteral("El valor '%1' del campo %2 está fuera del rango permitido (%3 a %4).")
                            .arg(x, etiqueta(), QStringLiteral("-922337203685477,5808"), QStringLiteral("922337203685477,5807")),
                        t.pos);
                }
            }
            return Variant(static_cast<double>(v));
        }
        if (type == ftDate || type == ftDateTime) {
            TDateTime d;
            const bool ok = type == ftDate ? TryStrToDate(x, d, fs_) : TryStrToDateTime(x, d, fs_);
            if (!ok)
                falla(QStringLiteral("El valor '%1' del campo %2 no es una fecha válida (formato %3).")
                          .arg(x, etiqueta(), fs_.ShortDateFormat),
                      t.pos);
            return Variant(d);
        }
        if (type == ftTime) {
            TDateTime d;
            if (!TryStrToTime(x, d, fs_))
                falla(QStringLiteral("El valor '%1' del campo %2 no es una hora válida.").arg(x, etiqueta()), t.pos);
            return Variant(d);
        }
        if (type == ftBoolean) {
            static const QStringList si = {QStringLiteral("SI"),        QStringLiteral("SÍ"), QStringLiteral("S"),
                                           QStringLiteral("VERDADERO"), QStringLiteral("V"),  QStringLiteral("TRUE"),
                                           QStringLiteral("T"),         QStringLiteral("1")};
            static const QStringList no = {QStringLiteral("NO"), QStringLiteral("N"),     QStringLiteral("FALSO"),
                                           QStringLiteral("F"),  QStringLiteral("FALSE"), QStringLiteral("0")};
            const QString u = x.toUpper();
            // ValoresLogicos holds the field's own two texts split by ";", the one for true first:
            // with "Activo;Baja", typing "baja" gives false. The fixed words above are accepted as
            // well, and case does not matter for either.
            const QStringList shown = campo_.ValoresLogicos.isEmpty() ? QStringList() : campo_.ValoresLogicos.split(u';');
            if (si.contains(u) || (!shown.isEmpty() && u == shown.value(0).toUpper()))
                return Variant(true);
            if (no.contains(u) || (shown.size() > 1 && u == shown.value(1).toUpper()))
                return Variant(false);
            falla(QStringLiteral("El valor '%1' del campo %2 no es un valor lógico válido (Sí o No).").arg(x, etiqueta()), t.pos);
        }
        falla(QStringLiteral("El campo %1 no admite criterios.").arg(etiqueta()), t.pos);
    }

    // A number refused for holding the other list separator ("20, 25"
    // where ";" separates numbers): the message names the one to use.
    QString pistaLista(const QString &x) const
    {
        if (sep_ != QLatin1String(";") || !x.contains(u','))
            return {};
        // One comma and no blank is a decimal number mistyped, not a list.
        static const QRegularExpression decimal(QStringLiteral("^[^,\\s]*,[^,\\s]*$"));
        // Where ";" separates numbers, "20,25" on an integer field gets the hint, and so does "20,
        // 25" on a decimal field because of its blank. "1,5x" on a decimal field gets none.
        if (!isIntegerType(campo_.Tipo) && decimal.match(x).hasMatch())
            return {};
        return QStringLiteral("; los valores de una lista de números se separan con «;»");
    }

    QString palabrasValor(const Token &t) const
    {
        // Values other than text are shown as typed, not as converted, so the description keeps
        // the operator's own grouping and date format.
        const QString x = t.citado ? t.texto : t.texto.trimmed();
        return esTexto() ? u'\'' + x + u'\'' : x;
    }

    // Words for a pattern: the common shapes by name, the rest as typed.
    static QString palabrasPatron(const QString &patron, bool conLike)
    {
        // The characters % and _ count as wildcards only for LIKE; in a plain comparison they are
        // ordinary characters.
        auto muchos = [&](QChar c) { return c == u'*' || (conLike && c == u'%'); };
        auto uno = [&](QChar c) { return c == u'?' || (conLike && c == u'_'); };
        int i = 0, j = static_cast<int>(patron.size());
        const bool alInicio = j > 0 && muchos(patron[0]);
        if (alInicio)
            ++i;
        // The test j > i keeps the single character of "*" from counting as both the first and the
        // last wildcard.
        const bool alFinal = j > i && muchos(patron[j - 1]);
        if (alFinal)
            --j;
        const QString centro = patron.mid(i, j - i);
        // A named shape needs text in the middle with no wildcard in it: "*ana*" reads "contiene
        // 'ana'", while "a*b" and "ana?" are quoted whole as patterns.
        bool limpio = !centro.isEmpty();
        for (const QChar c : centro)
            if (muchos(c) || uno(c))
                limpio = false;
        if (limpio && alInicio && alFinal)
            return QStringLiteral("contiene '%1'").arg(centro);
        if (limpio && alFinal)
            return QStringLiteral("empieza por '%1'").arg(centro);
        if (limpio && alInicio)
            return QStringLiteral("termina en '%1'").arg(centro);
        if (centro.isEmpty() && (alInicio || alFinal))
            return QStringLiteral("tiene cualquier texto");
        return QStringLiteral("sigue el patrón '%1'").arg(patron);
    }

    static QString palabrasOperador(const QString &op)
    {
        if (op == QLatin1String("="))
            return QStringLiteral("es");
        if (op == QLatin1String("<>"))
            return QStringLiteral("no es");
        if (op == QLatin1String(">"))
            return QStringLiteral("mayor que");
        if (op == QLatin1String(">="))
            return QStringLiteral("mayor o igual que");
        if (op == QLatin1String("<"))
            return QStringLiteral("menor que");
        return QStringLiteral("menor o igual que");
    }

    // Builds the test for one operator and one value; operators, bare values, list elements and
    // range ends all come through here. Wildcards are settled first, then whole days, and what
    // remains is a plain comparison.
    Parte comparacion(const QString &op, const Token &t) const
    {
        if (!t.citado)
            avisarTalCual(t.texto);
        if (esComodin(t)) {
            if (!esTexto())
                falla(QStringLiteral("El campo %1 no admite comodines (* ?).").arg(etiqueta()), t.pos);
            // A pattern has no order, so it can only be matched or not matched.
            if (op != QLatin1String("=") && op != QLatin1String("<>"))
                falla(QStringLiteral("El operador %1 no admite comodines en el campo %2.").arg(op, etiqueta()), t.pos);
            Expr e = hoja(op == QLatin1String("=") ? Expr::Patron : Expr::NoPatron);
            // Here * and ? are the only wildcards, and a typed %, _ or ! is escaped to stand for
            // itself: "10%*" becomes "10!%%". This is where a plain comparison differs from LIKE.
            for (const QChar c : t.texto) {
                if (c == u'*')
                    e.patron += u'%';
                else if (c == u'?')
                    e.patron += u'_';
                else if (c == u'%' || c == u'_' || c == u'!')
                    e.patron += u'!', e.patron += c;
                else
                    e.patron += c;
            }
            const QString w = palabrasPatron(t.texto, false);
            return {e, op == QLatin1String("=") ? w : QStringLiteral("no ") + w, 0};
        }
        if (campo_.Tipo == ftBoolean && op != QLatin1String("=") && op != QLatin1String("<>"))
            falla(QStringLiteral("El operador %1 no se aplica al campo lógico %2.").arg(op, etiqueta()), t.pos);
        const Variant v = valor(t);
        const QString w = palabrasOperador(op) + u' ' + palabrasValor(t);
        if (diaCompleto(t)) {
            // A day stands for the stretch from its midnight up to the next one, which is not
            // included; the whole part of the value is the day and one more is the next. So = asks
            // for >= day and < next, > becomes >= next, and <= becomes < next. Comparing with the
            // midnight alone would miss the rest of the day.
            const double dia = std::floor(v.toDateTime().value);
            const Variant desde{TDateTime(dia)};
            const Variant hasta{TDateTime(dia + 1)};
            Expr e;
            if (op == QLatin1String("="))
                e = conectar(Expr::Y, {compara(">=", desde), compara("<", hasta)});
            else if (op == QLatin1String("<>"))
                e = conectar(Expr::O, {compara("<", desde), compara(">=", hasta)});
            else if (op == QLatin1String(">"))
                e = compara(">=", hasta);
            else if (op == QLatin1String(">="))
                e = compara(">=", desde);
            else if (op == QLatin1String("<"))
                e = compara("<", desde);
            else
                e = compara("<", hasta);
            return {e, w, 0};
        }
        return {compara(op, v), w, 0};
    }

    Parte intervalo(const Token &ta, const Token &tb, bool abierto) const
    {
        if (campo_.Tipo == ftBoolean)
            falla(QStringLiteral("El campo %1 no admite rangos.").arg(etiqueta()), ta.pos);
        if (esComodin(ta) || esComodin(tb))
            falla(QStringLiteral("El rango del campo %1 no admite comodines (* ?).").arg(etiqueta()),
                  esComodin(ta) ? ta.pos : tb.pos);
        // Only the ".." form may leave an end out. An empty text in quotes is still an end, so
        // "''..m" has both.
        const bool sinDesde = abierto && ta.texto.trimmed().isEmpty() && !ta.citado;
        const bool sinHasta = abierto && tb.texto.trimmed().isEmpty() && !tb.citado;
        if (sinDesde && sinHasta)
            falla(QStringLiteral("El rango del campo %1 no tiene extremos.").arg(etiqueta()), ta.pos);
        std::vector<Expr> c;
        // The ends go through comparacion, so a bare day as the upper end of a date-time range
        // takes in that whole day. They are not put in order: "9..3" gives a condition that no
        // value meets.
        if (!sinDesde)
            c.push_back(comparacion(QStringLiteral(">="), ta).e);
        if (!sinHasta)
            c.push_back(comparacion(QStringLiteral("<="), tb).e);
        QString w;
        if (sinDesde)
            w = QStringLiteral("hasta ") + palabrasValor(tb);
        else if (sinHasta)
            w = QStringLiteral("desde ") + palabrasValor(ta);
        else
            w = QStringLiteral("entre %1 y %2").arg(palabrasValor(ta), palabrasValor(tb));
        // With one end left out, conectar returns the lone comparison without a Y around it.
        return {conectar(Expr::Y, std::move(c)), w, 0};
    }

    // These three are references, so the field, the settings and the text have to outlive the
    // reader.
    const TCampoQbe &campo_;
    const FormatSettings &fs_;
    const QString &s_;
    const int n_;
    const QString sep_;
    // Index in s_ of the next character to read.
    int p_ = 0;
    // Parentheses open at p_, those of In lists included.
    int profundidad_ = 0;
};

// ---------------------------------------------------------------------------
// Writing SQL

class Escritor {
public:
    Escritor(const TCampoQbe &campo, const TOpcionesQbe &op) : campo_(campo), op_(op)
    {
        col_ = IdentificadorQbe(campo.Nombre, op.Dialecto);
        texto_ = isTextType(campo.Tipo);
        // UPPER goes on the column here and capitals on the literals in literal and like; one
        // option has to govern both sides or nothing in lower case would match. The Null tests use
        // the bare column, as UPPER of a Null is Null.
        colTexto_ = texto_ && op.Mayusculas ? QStringLiteral("UPPER(%1)").arg(col_) : col_;
    }

    // With parentheses around an Or, so that it joins others with AND.
    QString sql(const Expr &e) const
    {
        switch (e.tipo) {
        case Expr::EsNulo:
            return col_ + QStringLiteral(" IS NULL");
        case Expr::NoNulo:
            return col_ + QStringLiteral(" IS NOT NULL");
        case Expr::Patron:
            return colTexto_ + QStringLiteral(" LIKE ") + like(e.patron);
        case Expr::NoPatron:
            return colTexto_ + QStringLiteral(" NOT LIKE ") + like(e.patron);
        case Expr::Compara:
            return colTexto_ + u' ' + e.op + u' ' + literal(e.valor);
        // An Or among the children brings its own parentheses, so the pieces can be joined
        // directly.
        case Expr::Y: {
            QStringList partes;
            for (const Expr &h : e.hijos)
                partes << sql(h);
            return unirEquilibrado(partes, QStringLiteral(" AND "));
        }
        case Expr::No: {
            const Expr &h = e.hijos[0];
            const QString dentro = sql(h);
            // The type is tested as well as the first character: a Y such as (a OR b) AND c also
            // begins with a parenthesis, but that one closes before the end. An Or written as a
            // single IN has no outer parentheses and takes the general form.
            if (h.tipo == Expr::O && dentro.startsWith(u'('))
                return QStringLiteral("NOT ") + dentro;
            return QStringLiteral("NOT (") + dentro + u')';
        }
        case Expr::O: {
            // Equalities of the Or go together into one IN, first.
            QStringList iguales, partes;
            // The list a, b, c* on a column X gives (X IN ('a', 'b') OR X LIKE 'c%' ESCAPE '!').
            // Moving the equalities to the front does not change what an Or accepts.
            for (const Expr &h : e.hijos) {
                if (h.tipo == Expr::Compara && h.op == QLatin1String("="))
                    iguales << literal(h.valor);
                else if (h.tipo == Expr::Y)
                    partes << u'(' + sql(h) + u')';
                else
                    partes << sql(h);
            }
            if (iguales.size() == 1)
                partes.prepend(colTexto_ + QStringLiteral(" = ") + iguales[0]);
            else if (iguales.size() > 1)
                partes.prepend(colTexto_ + QStringLiteral(" IN (") + iguales.join(QStringLiteral(", ")) + u')');
            // All the children were equalities, and a single IN or = can join others with AND
            // without parentheses.
            if (partes.size() == 1)
                return partes[0];
            return u'(' + unirEquilibrado(partes, QStringLiteral(" OR ")) + u')';
        }
        }
        return {};
    }

private:
    QString texto(const QString &s) const
    {
        switch (op_.Dialecto) {
        case TDialectoQbe::MSSQL:
            // Without the N, SQL Server reads the literal in the code page of the database and
            // loses the characters outside it.
            return u'N' + textoSql(s);
        default:
            return textoSql(s);
        }
    }

    QString like(const QString &patron) const
    {
        // The signs %, _ and ! have no case, so the escapes survive the change to capitals.
        QString p = op_.Mayusculas ? upperLetters(patron) : patron;
        // In SQL Server's LIKE a [ opens a set of characters, so it is escaped too: "[A" becomes
        // "![A". Every "!" typed was already doubled, so the new mark cannot be confused with it.
        if (op_.Dialecto == TDialectoQbe::MSSQL)
            p.replace(QLatin1Char('['), QStringLiteral("!["));
        return texto(p) + QStringLiteral(" ESCAPE '!'");
    }

    QString literal(const Variant &v) const
    {
        const TFieldType type = campo_.Tipo;
        const TDialectoQbe d = op_.Dialecto;
        if (texto_)
            return texto(op_.Mayusculas ? upperLetters(v.toString()) : v.toString());
        if (isIntegerType(type))
            return QString::number(v.toInt64());
        if (type == ftCurrency) {
            // Exact: four decimals as the value holds them.
            const int64_t scaled = v.toCurrency().scaled;
            // Taken in unsigned arithmetic because the lowest 64-bit number has no positive
            // counterpart. The sign is written apart: a scaled -5 gives "-0.0005", where the whole
            // part alone would be 0 and show no sign.
            const uint64_t mag = scaled < 0 ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
            return QStringLiteral("%1%2.%3")
                .arg(scaled < 0 ? QStringLiteral("-") : QString())
                .arg(mag / 10000)
                .arg(static_cast<qulonglong>(mag % 10000), 4, 10, QLatin1Char('0'));
        }
        // The shortest digits that read back as the same double, with a decimal point whatever the
        // regional settings are.
        if (type == ftFloat)
            return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        if (type == ftBoolean) {
            if (d == TDialectoQbe::PostgreSQL)
                return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            if (d == TDialectoQbe::MSSQL || d == TDialectoQbe::Oracle)
                return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
            // SQLite and Comun compare with the quoted texts '1' and '0'.
            return v.toBool() ? QStringLiteral("'1'") : QStringLiteral("'0'");
        }
        // Dates go out in fixed formats and with fixed settings, so the SQL does not change with
        // the operator's regional format. In these formats mm is the month and nn the minutes.
        const FormatSettings inv = FormatSettings::invariant();
        const TDateTime t = v.toDateTime();
        if (type == ftDate) {
            if (d == TDialectoQbe::MSSQL) // the one date text every DATEFORMAT reads alike
                return textoSql(FormatDateTime(QStringLiteral("yyyymmdd"), t, inv));
            // With the DATE prefix, Oracle reads the text the same way whatever date format the
            // session has.
            if (d == TDialectoQbe::Oracle)
                return QStringLiteral("DATE ") + textoSql(FormatDateTime(QStringLiteral("yyyy-mm-dd"), t, inv));
            return textoSql(FormatDateTime(QStringLiteral("yyyy-mm-dd"), t, inv));
        }
        if (type == ftTime)
            return textoSql(FormatDateTime(QStringLiteral("hh:nn:ss"), t, inv));
        if (d == TDialectoQbe::Oracle)
            return QStringLiteral("TIMESTAMP ") + textoSql(FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), t, inv));
        // ISO 8601 with the T: read the same way by every server, and in order
        // against the texts an embedded database keeps.
        return textoSql(FormatDateTime(QStringLiteral("yyyy-mm-dd'T'hh:nn:ss"), t, inv));
    }

    const TCampoQbe &campo_;
    const TOpcionesQbe &op_;
    QString col_, colTexto_;
    bool texto_ = false;
};

// ---------------------------------------------------------------------------
// Testing a value, with SQL's unknown for Nulls

TLogicoQbe no(TLogicoQbe x)
{
    // Unknown stays unknown, as under NOT in SQL.
    return x == TLogicoQbe::Verdadero ? TLogicoQbe::Falso : x == TLogicoQbe::Falso ? TLogicoQbe::Verdadero : x;
}
TLogicoQbe deBool(bool b)
{
    return b ? TLogicoQbe::Verdadero : TLogicoQbe::Falso;
}

// Without regard to case, both sides go through the database's own UPPER
// (letter for letter), not through a case folding of the pattern's own.
bool coincide(const QString &patronTal, const QString &valorTal, bool mayusculas)
{
    const QString patron = mayusculas ? upperLetters(patronTal) : patronTal;
    const QString valor = mayusculas ? upperLetters(valorTal) : valorTal;
    QString re;
    // Turns the LIKE form into a regular expression, escaping the ordinary characters: "10!%%"
    // becomes 10, a literal per cent sign and then any text. A "!" at the very end has nothing to
    // escape and counts as itself.
    for (int i = 0; i < patron.size(); ++i) {
        const QChar c = patron[i];
        if (c == u'!' && i + 1 < patron.size())
            re += QRegularExpression::escape(QString(patron[++i]));
        else if (c == u'%')
            re += QStringLiteral(".*");
        else if (c == u'_')
            re += u'.';
        else
            re += QRegularExpression::escape(QString(c));
    }
    // Anchored because LIKE has to cover the whole value, and with the dot matching line breaks,
    // so that % and _ run over them too.
    const QRegularExpression rx(QRegularExpression::anchoredPattern(re), QRegularExpression::DotMatchesEverythingOption);
    return rx.match(valor).hasMatch();
}

// The counterpart in memory of Escritor::sql: a change in the meaning of a node in one needs the
// same change in the other.
TLogicoQbe evaluar(const Expr &e, const Variant &v, bool mayusculas)
{
    const bool nulo = v.isNull() || v.isEmpty();
    switch (e.tipo) {
    case Expr::EsNulo:
        return deBool(nulo);
    case Expr::NoNulo:
        return deBool(!nulo);
    case Expr::Patron:
    case Expr::NoPatron: {
        // A Null meets neither LIKE nor NOT LIKE, so it is answered before the result is inverted
        // for NoPatron.
        if (nulo)
            return TLogicoQbe::Desconocido;
        const bool m = coincide(e.patron, v.toString(), mayusculas);
        return deBool(e.tipo == Expr::Patron ? m : !m);
    }
    case Expr::Compara: {
        if (nulo)
            return TLogicoQbe::Desconocido;
        std::partial_ordering o = std::partial_ordering::unordered;
        try {
            // Both sides go to capitals, as UPPER and the literal do in the SQL; other values use
            // the ordering of Variant itself.
            if (mayusculas && v.isText())
                o = upperLetters(v.toString()).compare(upperLetters(e.valor.toString())) <=> 0;
            else
                o = v <=> e.valor;
        } catch (const Exception &) {
            // A value that cannot be compared with the one in the criterion gives unknown, so the
            // exception does not reach the caller.
            return TLogicoQbe::Desconocido;
        }
        if (o == std::partial_ordering::unordered)
            return TLogicoQbe::Desconocido;
        if (e.op == QLatin1String("="))
            return deBool(o == 0);
        if (e.op == QLatin1String("<>"))
            return deBool(o != 0);
        if (e.op == QLatin1String(">"))
            return deBool(o > 0);
        if (e.op == QLatin1String(">="))
            return deBool(o >= 0);
        if (e.op == QLatin1String("<"))
            return deBool(o < 0);
        return deBool(o <= 0);
    }
    case Expr::No:
        return no(evaluar(e.hijos[0], v, mayusculas));
    case Expr::Y: {
        // A false child settles an And at once, but an unknown one cannot, since a later false
        // still makes the whole false.
        TLogicoQbe r = TLogicoQbe::Verdadero;
        for (const Expr &h : e.hijos) {
            const TLogicoQbe x = evaluar(h, v, mayusculas);
            if (x == TLogicoQbe::Falso)
                return x;
            if (x == TLogicoQbe::Desconocido)
                r = x;
        }
        return r;
    }
    case Expr::O: {
        // The mirror of the And: a true child settles it, and an unknown one only stands if no
        // true follows.
        TLogicoQbe r = TLogicoQbe::Falso;
        for (const Expr &h : e.hijos) {
            const TLogicoQbe x = evaluar(h, v, mayusculas);
            if (x == TLogicoQbe::Verdadero)
                return x;
            if (x == TLogicoQbe::Desconocido)
                r = x;
        }
        return r;
    }
    }
    return TLogicoQbe::Desconocido;
}

} // namespace

// ---------------------------------------------------------------------------

TCriterioQbe::TCriterioQbe() = default;
TCriterioQbe::~TCriterioQbe() = default;
// Copies share one tree, which is const once read, so copying does not depend on the length of the
// criterion.
TCriterioQbe::TCriterioQbe(const TCriterioQbe &) = default;
TCriterioQbe &TCriterioQbe::operator=(const TCriterioQbe &) = default;

TCriterioQbe TCriterioQbe::Leer(const TCampoQbe &campo, const QString &texto, const TOpcionesQbe &opciones)
{
    TCriterioQbe c;
    // The copies are made before reading, since the reader keeps references to the field and to
    // the settings inside the options.
    c.campo_ = campo;
    c.opciones_ = opciones;
    // A blank text is no error: the criterion stays without a tree, Vacio answers true and Sql
    // gives an empty text.
    if (texto.trimmed().isEmpty())
        return c;
    Lector lector(c.campo_, texto, c.opciones_);
    Parte x = lector.leer();
    // Reached only if the whole text was read; on an error the exception leaves and no half-filled
    // criterion gets out.
    c.expr_ = std::make_shared<const Expr>(std::move(x.e));
    c.palabras_ = x.palabras;
    // Marks words with an "o" at their top, which DescribirFilasQbe has to wrap before it joins
    // them to others with "y".
    c.compuesta_ = x.nivel == 2;
    c.aviso_ = lector.aviso;
    return c;
}

bool TCriterioQbe::Vacio() const
{
    return !expr_;
}

QString TCriterioQbe::Sql() const
{
    if (!expr_)
        return {};
    return Escritor(campo_, opciones_).sql(*expr_);
}

QString TCriterioQbe::Descripcion() const
{
    if (!expr_)
        return {};
    return (campo_.Etiqueta.isEmpty() ? campo_.Nombre : campo_.Etiqueta) + u' ' + palabras_;
}

QString TCriterioQbe::Aviso() const
{
    return aviso_;
}

TLogicoQbe TCriterioQbe::Evaluar(const Variant &valor) const
{
    // Without a condition every value is accepted, Null included.
    if (!expr_)
        return TLogicoQbe::Verdadero;
    return evaluar(*expr_, valor, opciones_.Mayusculas);
}

// Joins a grid of SQL conditions. Blank cells, and rows with nothing else, are dropped: an empty
// row adds no alternative, and a grid with no conditions gives an empty text.
QString UnirFilasQbe(const QList<QStringList> &filas)
{
    QList<QStringList> llenas;
    for (const QStringList &fila : filas) {
        QStringList conds;
        for (const QString &c : fila)
            if (!c.trimmed().isEmpty())
                conds << c.trimmed();
        if (!conds.isEmpty())
            llenas << conds;
    }
    // A single row needs no outer parentheses: a cell written by Escritor already has them around
    // an Or, so the result can be joined to more conditions with AND.
    if (llenas.size() == 1)
        return llenas[0].join(QStringLiteral(" AND "));
    QStringList partes;
    // A lone cell goes without parentheses even if it holds an AND itself, because AND binds
    // tighter than OR.
    for (const QStringList &conds : llenas)
        partes << (conds.size() > 1 ? u'(' + conds.join(QStringLiteral(" AND ")) + u')' : conds[0]);
    return partes.isEmpty() ? QString() : u'(' + partes.join(QStringLiteral(" OR ")) + u')';
}

QString DescribirFilasQbe(const QList<QList<TCriterioQbe>> &filas)
{
    QList<QStringList> llenas;
    for (const QList<TCriterioQbe> &fila : filas) {
        // Collected first, because whether a criterion needs parentheses depends on how many
        // others stand in its row.
        QList<const TCriterioQbe *> presentes;
        for (const TCriterioQbe &c : fila)
            if (!c.Vacio())
                presentes << &c;
        QStringList frases;
        for (const TCriterioQbe *c : presentes) {
            QString d = c->Descripcion();
            // The label stays outside the parentheses: "Ciudad (es 'a' o empieza por 'b') y Edad
            // mayor que 5". Alone in its row, the criterion keeps its plain description.
            if (c->compuesta_ && presentes.size() > 1) {
                const QString etiqueta = c->Campo().Etiqueta.isEmpty() ? c->Campo().Nombre : c->Campo().Etiqueta;
                d = etiqueta + QStringLiteral(" (") + c->palabras_ + u')';
            }
            frases << d;
        }
        if (!frases.isEmpty())
            llenas << frases;
    }
    QStringList partes;
    // A row is wrapped only when it has several phrases and there are other rows to tell it from.
    for (const QStringList &frases : llenas)
        partes << (frases.size() > 1 && llenas.size() > 1 ? u'(' + frases.join(QStringLiteral(" y ")) + u')'
                                                          : frases.join(QStringLiteral(" y ")));
    return partes.join(QStringLiteral(" o "));
}

QString SeparadorListaQbe(TFieldType tipo, const FormatSettings &formato)
{
    // Where numbers take a decimal comma, "1,5" would be both a number and a list of two, so
    // number lists use ";" there. Other types keep the comma in any region.
    const bool numero = isIntegerType(tipo) || tipo == ftFloat || tipo == ftCurrency;
    return numero && formato.DecimalSeparator == u',' ? QStringLiteral(";") : QStringLiteral(",");
}

QString IdentificadorQbe(const QString &nombre, TDialectoQbe dialecto)
{
    static const QRegularExpression simple(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$#]*$"));
    // A simple name is left bare, so the database applies its usual case rules to it; in quotes,
    // PostgreSQL and Oracle would match it by exact case.
    if (simple.match(nombre).hasMatch())
        return nombre;
    QString q = nombre;
    // Fecha alta becomes [Fecha alta] on SQL Server and "Fecha alta" elsewhere. The closing mark
    // is doubled inside the name, or it would end the name early.
    if (dialecto == TDialectoQbe::MSSQL) {
        q.replace(QLatin1Char(']'), QStringLiteral("]]"));
        return u'[' + q + u']';
    }
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

TDialectoQbe DialectoQbeDeDriver(const QString &driverId)
{
    const QString d = driverId.trimmed().toUpper();
    if (d == QLatin1String("SQLITE"))
        return TDialectoQbe::SQLite;
    if (d == QLatin1String("PG"))
        return TDialectoQbe::PostgreSQL;
    if (d == QLatin1String("MSSQL"))
        return TDialectoQbe::MSSQL;
    if (d == QLatin1String("ORA"))
        return TDialectoQbe::Oracle;
    // An empty or unknown name ends here. Comun gets the same SQL as SQLite, as the writer has no
    // branch of its own for either.
    return TDialectoQbe::Comun;
}
