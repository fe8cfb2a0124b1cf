#include "TVSDBQbe.h"

#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"
#include "platform/ui/Application.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <vector>

using namespace platform;

namespace {

const QString tituloVentana = QStringLiteral("Consulta por Ejemplo");

// ---------------------------------------------------------------------------
// Reading statements: only what lies outside texts, quoted names, comments and
// parentheses counts, so a WHERE inside a sub-select or a name is not taken
// for the statement's own.

struct Palabra {
    int inicio;
    int fin;
    QString texto; // upper case
};

// Words at parenthesis depth 0, in order.
std::vector<Palabra> palabrasNivelCero(const QString &sql)
{
    std::vector<Palabra> out;
    const int n = static_cast<int>(sql.size());
    int depth = 0;
    int i = 0;
    auto esLetra = [](QChar c) { return c.isLetter() || c == u'_'; };
    auto esParte = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#'; };
    while (i < n) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"' || c == u'`') {
            const QChar q = c;
            ++i;
            while (i < n) {
                if (sql[i] == q) {
                    if (i + 1 < n && sql[i + 1] == q) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            ++i;
        } else if (c == u'[') {
            while (i < n && sql[i] != u']')
                ++i;
            ++i;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            while (i < n && sql[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            i += 2;
            while (i + 1 < n && !(sql[i] == u'*' && sql[i + 1] == u'/'))
                ++i;
            i += 2;
        } else if (c == u'(') {
            ++depth;
            ++i;
        } else if (c == u')') {
            if (depth > 0)
                --depth;
            ++i;
        } else if (esLetra(c)) {
            const int start = i;
            while (i < n && esParte(sql[i]))
                ++i;
            // A qualified name's parts (T.WHERE) are names, not keywords.
            const bool calificada = start > 0 && sql[start - 1] == u'.';
            if (depth == 0 && !calificada)
                out.push_back({start, i, sql.mid(start, i - start).toUpper()});
        } else {
            ++i;
        }
    }
    return out;
}

struct PartesSentencia {
    int where = -1;      // start of the statement's own WHERE
    int finWhere = -1;   // where the condition region ends (a later clause, or the end)
    bool compuesta = false;
};

PartesSentencia partesDe(const QString &sql)
{
    static const QStringList cierres = {QStringLiteral("GROUP"),  QStringLiteral("HAVING"), QStringLiteral("ORDER"),
                                        QStringLiteral("LIMIT"),  QStringLiteral("OFFSET"), QStringLiteral("FETCH"),
                                        QStringLiteral("FOR"),    QStringLiteral("WINDOW")};
    static const QStringList uniones = {QStringLiteral("UNION"), QStringLiteral("EXCEPT"), QStringLiteral("INTERSECT"),
                                        QStringLiteral("MINUS")};
    PartesSentencia p;
    p.finWhere = static_cast<int>(sql.size());
    bool fromVisto = false;
    for (const Palabra &w : palabrasNivelCero(sql)) {
        if (uniones.contains(w.texto)) {
            p.compuesta = true;
            return p;
        }
        if (w.texto == QLatin1String("FROM"))
            fromVisto = true;
        else if (w.texto == QLatin1String("WHERE") && p.where < 0)
            p.where = w.inicio;
        else if (fromVisto && cierres.contains(w.texto) && p.finWhere == static_cast<int>(sql.size()))
            p.finWhere = w.inicio;
    }
    if (p.where > p.finWhere) // a WHERE after ORDER BY is not one we can extend
        p.where = -1;
    return p;
}

bool tieneOrNivelCero(const QString &condicion)
{
    for (const Palabra &w : palabrasNivelCero(condicion))
        if (w.texto == QLatin1String("OR"))
            return true;
    return false;
}

QString quitarFinal(QString s)
{
    while (!s.isEmpty() && (s.back().isSpace() || s.back() == u';'))
        s.chop(1);
    return s;
}

QString identificador(const QString &name)
{
    static const QRegularExpression simple(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$#]*$"));
    if (simple.match(name).hasMatch())
        return name;
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString textoSql(const QString &s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// ---------------------------------------------------------------------------
// Criteria: parsed into a disjunction of conjunctions of elementary tests on
// the field, from which both the SQL condition and the client-side filter are
// made, so the two never disagree.

enum class Prueba { EsNulo, NoNulo, Compara, Patron, NoPatron };

struct Elemental {
    Prueba prueba = Prueba::Compara;
    QString op; // = <> > >= < <=
    Variant valor;
    QString patron; // with * and ?
};
using Conjuncion = std::vector<Elemental>;
using Disyuncion = std::vector<Conjuncion>;

struct Token {
    QString texto;
    bool citado = false;
};

bool esComodin(const Token &t) { return !t.citado && (t.texto.contains(u'*') || t.texto.contains(u'?')); }

class Analizador {
public:
    Analizador(const TField &field, const FormatSettings &fs) : f_(field), fs_(fs) {}

    Disyuncion analizar(const QString &criterio) const
    {
        const QString s = criterio.trimmed();
        if (s.isEmpty())
            return {};
        if (s.contains(QChar(0)))
            falla(QStringLiteral("El criterio del campo %1 contiene caracteres no válidos.").arg(etiqueta()));
        const QString simple = s.simplified().toUpper();
        if (simple == QLatin1String("NULL") || simple == QLatin1String("IS NULL") || simple == QLatin1String("= NULL"))
            return {{Elemental{Prueba::EsNulo, {}, {}, {}}}};
        if (simple == QLatin1String("NOT NULL") || simple == QLatin1String("IS NOT NULL") ||
            simple == QLatin1String("<> NULL"))
            return {{Elemental{Prueba::NoNulo, {}, {}, {}}}};

        const QStringList partes = dividir(s, separadorLista());
        if (partes.size() > 1) {
            Disyuncion out;
            for (const QString &p : partes) {
                if (p.trimmed().isEmpty())
                    falla(QStringLiteral("La lista del campo %1 tiene un elemento vacío.").arg(etiqueta()));
                const QString up = p.trimmed().toUpper();
                if (up == QLatin1String("NULL")) {
                    out.push_back({Elemental{Prueba::EsNulo, {}, {}, {}}});
                    continue;
                }
                const Disyuncion d = comparacion(QStringLiteral("="), token(p));
                out.insert(out.end(), d.begin(), d.end());
            }
            return out;
        }

        const QStringList rango = dividir(s, QStringLiteral(".."));
        if (rango.size() == 2)
            return intervalo(rango[0], rango[1]);
        if (rango.size() > 2)
            falla(QStringLiteral("El rango del campo %1 debe tener la forma desde..hasta.").arg(etiqueta()));

        static const char *const ops[] = {"<>", "!=", ">=", "<=", "=", ">", "<"};
        for (const char *op : ops) {
            const QString o = QString::fromLatin1(op);
            if (s.startsWith(o)) {
                const QString resto = s.mid(o.size()).trimmed();
                if (resto.isEmpty())
                    falla(QStringLiteral("Falta el valor después de '%1' en el campo %2.").arg(o, etiqueta()));
                return comparacion(o == QLatin1String("!=") ? QStringLiteral("<>") : o, token(resto));
            }
        }
        return comparacion(QStringLiteral("="), token(s));
    }

private:
    [[noreturn]] static void falla(const QString &mensaje) { throw EConvertError(mensaje); }

public:
    // Where the comma is the decimal separator, lists of decimal numbers are
    // written with semicolons ("1,5;2,25").
    QString separadorLista() const
    {
        const TFieldType t = f_.DataType();
        return ((t == ftFloat || t == ftCurrency) && fs_.DecimalSeparator == u',') ? QStringLiteral(";")
                                                                                    : QStringLiteral(",");
    }

private:
    QString etiqueta() const { return f_.DisplayLabel(); }

    // Splits at a separator found outside quoted values.
    QStringList dividir(const QString &s, const QString &sep) const
    {
        QStringList out;
        QString actual;
        QChar comilla;
        for (int i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            if (!comilla.isNull()) {
                actual += c;
                if (c == comilla) {
                    if (i + 1 < s.size() && s[i + 1] == comilla) {
                        actual += s[++i];
                        continue;
                    }
                    comilla = QChar();
                }
                continue;
            }
            if ((c == u'\'' || c == u'"') && actual.trimmed().isEmpty()) {
                comilla = c;
                actual += c;
                continue;
            }
            if (s.mid(i, sep.size()) == sep) {
                out << actual;
                actual.clear();
                i += static_cast<int>(sep.size()) - 1;
                continue;
            }
            actual += c;
        }
        out << actual;
        return out;
    }

    Token token(const QString &raw) const
    {
        const QString t = raw.trimmed();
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
                falla(QStringLiteral("Falta cerrar las comillas en el criterio del campo %1.").arg(etiqueta()));
            if (i < t.size())
                falla(QStringLiteral("Sobra texto después de las comillas en el criterio del campo %1.").arg(etiqueta()));
            return {valor, true};
        }
        return {t, false};
    }

    bool esTexto() const { return isTextType(f_.DataType()); }
    bool diaCompleto(const Token &t) const
    {
        // A date typed without a time, on a column that holds times too.
        if (f_.DataType() != ftDateTime)
            return false;
        TDateTime d;
        return TryStrToDate(t.texto.trimmed(), d, fs_);
    }

    Variant valor(const Token &t) const
    {
        const QString x = t.texto.trimmed();
        const TFieldType type = f_.DataType();
        if (x.isEmpty() && !esTexto())
            falla(QStringLiteral("Falta un valor en el criterio del campo %1.").arg(etiqueta()));
        if (esTexto())
            return Variant(t.citado ? t.texto : x);
        if (isIntegerType(type)) {
            static const QRegularExpression entero(QStringLiteral("^[+-]?[0-9]+$"));
            int64_t v = 0;
            if (!entero.match(x).hasMatch() || !TryStrToInt64(x, v))
                falla(QStringLiteral("El valor '%1' del campo %2 no es un número entero válido.").arg(x, etiqueta()));
            int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
            if (type == ftSmallint)
                lo = -32768, hi = 32767;
            else if (type == ftWord)
                lo = 0, hi = 65535;
            else if (type == ftInteger)
                lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
            if (v < lo || v > hi)
                falla(QStringLiteral("El valor '%1' del campo %2 está fuera del rango permitido (%3 a %4).")
                          .arg(x, etiqueta(), QString::number(lo), QString::number(hi)));
            return Variant(v);
        }
        if (type == ftFloat || type == ftCurrency) {
            long double v = 0;
            if (!TryStrToFloat(x, v, fs_) || !std::isfinite(static_cast<double>(v)))
                falla(QStringLiteral("El valor '%1' del campo %2 no es un número válido.").arg(x, etiqueta()));
            if (type == ftCurrency) {
                try {
                    return Variant(Currency::fromDouble(v));
                } catch (const EVariantError &) {
                    falla(QStringLiteral("El valor '%1' del campo %2 está fuera del rango permitido (%3 a %4).")
                              .arg(x, etiqueta(), QStringLiteral("-922337203685477,5808"),
                                   QStringLiteral("922337203685477,5807")));
                }
            }
            return Variant(static_cast<double>(v));
        }
        if (type == ftDate || type == ftDateTime) {
            TDateTime d;
            const bool ok = type == ftDate ? TryStrToDate(x, d, fs_) : TryStrToDateTime(x, d, fs_);
            if (!ok)
                falla(QStringLiteral("El valor '%1' del campo %2 no es una fecha válida (formato %3).")
                          .arg(x, etiqueta(), fs_.ShortDateFormat));
            return Variant(d);
        }
        if (type == ftTime) {
            TDateTime d;
            if (!TryStrToTime(x, d, fs_))
                falla(QStringLiteral("El valor '%1' del campo %2 no es una hora válida.").arg(x, etiqueta()));
            return Variant(d);
        }
        if (type == ftBoolean) {
            static const QStringList si = {QStringLiteral("SI"),   QStringLiteral("SÍ"), QStringLiteral("S"),
                                           QStringLiteral("VERDADERO"), QStringLiteral("V"), QStringLiteral("TRUE"),
                                           QStringLiteral("T"),    QStringLiteral("1")};
            static const QStringList no = {QStringLiteral("NO"),    QStringLiteral("N"),     QStringLiteral("FALSO"),
                                           QStringLiteral("F"),     QStringLiteral("FALSE"), QStringLiteral("0")};
            const QString u = x.toUpper();
            const auto *logico = dynamic_cast<const TBooleanField *>(&f_);
            const QStringList shown = logico ? logico->DisplayValues().split(u';') : QStringList();
            if (si.contains(u) || (!shown.isEmpty() && u == shown.value(0).toUpper()))
                return Variant(true);
            if (no.contains(u) || (shown.size() > 1 && u == shown.value(1).toUpper()))
                return Variant(false);
            falla(QStringLiteral("El valor '%1' del campo %2 no es un valor lógico válido (Sí o No).").arg(x, etiqueta()));
        }
        falla(QStringLiteral("El campo %1 no admite criterios.").arg(etiqueta()));
    }

    Disyuncion comparacion(const QString &op, const Token &t) const
    {
        if (esComodin(t)) {
            if (!esTexto())
                falla(QStringLiteral("El campo %1 no admite comodines (* ?).").arg(etiqueta()));
            if (op != QLatin1String("=") && op != QLatin1String("<>"))
                falla(QStringLiteral("El operador %1 no admite comodines en el campo %2.").arg(op, etiqueta()));
            return {{Elemental{op == QLatin1String("=") ? Prueba::Patron : Prueba::NoPatron, op, {}, t.texto}}};
        }
        if (f_.DataType() == ftBoolean && op != QLatin1String("=") && op != QLatin1String("<>"))
            falla(QStringLiteral("El operador %1 no se aplica al campo lógico %2.").arg(op, etiqueta()));
        const Variant v = valor(t);
        if (diaCompleto(t)) {
            const double dia = std::floor(v.toDateTime().value);
            const Variant desde{TDateTime(dia)};
            const Variant hasta{TDateTime(dia + 1)};
            auto e = [](const char *o, const Variant &x) { return Elemental{Prueba::Compara, QString::fromLatin1(o), x, {}}; };
            if (op == QLatin1String("="))
                return {{e(">=", desde), e("<", hasta)}};
            if (op == QLatin1String("<>"))
                return {{e("<", desde)}, {e(">=", hasta)}};
            if (op == QLatin1String(">"))
                return {{e(">=", hasta)}};
            if (op == QLatin1String(">="))
                return {{e(">=", desde)}};
            if (op == QLatin1String("<"))
                return {{e("<", desde)}};
            return {{e("<", hasta)}}; // <=
        }
        return {{Elemental{Prueba::Compara, op, v, {}}}};
    }

    Disyuncion intervalo(const QString &a, const QString &b) const
    {
        const Token ta = token(a), tb = token(b);
        if (f_.DataType() == ftBoolean)
            falla(QStringLiteral("El campo %1 no admite rangos.").arg(etiqueta()));
        if (esComodin(ta) || esComodin(tb))
            falla(QStringLiteral("El rango del campo %1 no admite comodines (* ?).").arg(etiqueta()));
        const bool sinDesde = ta.texto.trimmed().isEmpty() && !ta.citado;
        const bool sinHasta = tb.texto.trimmed().isEmpty() && !tb.citado;
        if (sinDesde && sinHasta)
            falla(QStringLiteral("El rango del campo %1 no tiene extremos.").arg(etiqueta()));
        Conjuncion c;
        if (!sinDesde) {
            const Disyuncion d = comparacion(QStringLiteral(">="), ta);
            c.insert(c.end(), d[0].begin(), d[0].end());
        }
        if (!sinHasta) {
            const Disyuncion d = comparacion(QStringLiteral("<="), tb);
            c.insert(c.end(), d[0].begin(), d[0].end());
        }
        return {c};
    }

    const TField &f_;
    const FormatSettings &fs_;
};

QString literal(const TField &f, const Variant &v, bool upper)
{
    const TFieldType type = f.DataType();
    if (isTextType(type))
        return textoSql(upper ? v.toString().toUpper() : v.toString());
    if (isIntegerType(type))
        return QString::number(v.toInt64());
    if (type == ftCurrency) {
        // Exact: four decimals as the value holds them.
        const int64_t scaled = v.toCurrency().scaled;
        const uint64_t mag = scaled < 0 ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
        return QStringLiteral("%1%2.%3")
            .arg(scaled < 0 ? QStringLiteral("-") : QString())
            .arg(mag / 10000)
            .arg(static_cast<qulonglong>(mag % 10000), 4, 10, QLatin1Char('0'));
    }
    if (type == ftFloat)
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (type == ftBoolean)
        return v.toBool() ? QStringLiteral("'1'") : QStringLiteral("'0'");
    const FormatSettings inv = FormatSettings::invariant();
    if (type == ftDate)
        return textoSql(FormatDateTime(QStringLiteral("yyyy-mm-dd"), v.toDateTime(), inv));
    if (type == ftTime)
        return textoSql(FormatDateTime(QStringLiteral("hh:nn:ss"), v.toDateTime(), inv));
    // ISO 8601 with the T: read the same way by every server, and in order
    // against the texts an embedded database keeps.
    return textoSql(FormatDateTime(QStringLiteral("yyyy-mm-dd'T'hh:nn:ss"), v.toDateTime(), inv));
}

QString patronLike(const QString &patron, bool upper)
{
    QString out;
    for (const QChar c : upper ? patron.toUpper() : patron) {
        if (c == u'*')
            out += u'%';
        else if (c == u'?')
            out += u'_';
        else if (c == u'%' || c == u'_' || c == u'!')
            out += u'!', out += c;
        else
            out += c;
    }
    return textoSql(out) + QStringLiteral(" ESCAPE '!'");
}

QString sqlDe(const TField &f, const Disyuncion &d, bool upper)
{
    const QString col = identificador(f.FieldName());
    const bool texto = isTextType(f.DataType());
    const QString colTexto = (texto && upper) ? QStringLiteral("UPPER(%1)").arg(col) : col;
    QStringList iguales;
    QStringList partes;
    for (const Conjuncion &c : d) {
        if (c.size() == 1 && c[0].prueba == Prueba::Compara && c[0].op == QLatin1String("=")) {
            iguales << literal(f, c[0].valor, upper);
            continue;
        }
        QStringList ands;
        for (const Elemental &e : c) {
            switch (e.prueba) {
            case Prueba::EsNulo: ands << col + QStringLiteral(" IS NULL"); break;
            case Prueba::NoNulo: ands << col + QStringLiteral(" IS NOT NULL"); break;
            case Prueba::Patron: ands << colTexto + QStringLiteral(" LIKE ") + patronLike(e.patron, upper); break;
            case Prueba::NoPatron: ands << colTexto + QStringLiteral(" NOT LIKE ") + patronLike(e.patron, upper); break;
            case Prueba::Compara: ands << colTexto + u' ' + e.op + u' ' + literal(f, e.valor, upper); break;
            }
        }
        partes << (ands.size() > 1 && d.size() > 1 ? u'(' + ands.join(QStringLiteral(" AND ")) + u')'
                                                    : ands.join(QStringLiteral(" AND ")));
    }
    if (iguales.size() == 1)
        partes.prepend(colTexto + QStringLiteral(" = ") + iguales[0]);
    else if (iguales.size() > 1)
        partes.prepend(colTexto + QStringLiteral(" IN (") + iguales.join(QStringLiteral(", ")) + u')');
    if (partes.size() == 1)
        return partes[0];
    return u'(' + partes.join(QStringLiteral(" OR ")) + u')';
}

bool cumple(const Elemental &e, const Variant &v, bool upper)
{
    const bool nulo = v.isNull() || v.isEmpty();
    switch (e.prueba) {
    case Prueba::EsNulo: return nulo;
    case Prueba::NoNulo: return !nulo;
    case Prueba::Patron:
    case Prueba::NoPatron: {
        if (nulo)
            return false;
        QString re;
        for (const QChar c : e.patron)
            re += c == u'*' ? QStringLiteral(".*") : c == u'?' ? QStringLiteral(".") : QRegularExpression::escape(c);
        const QRegularExpression rx(QRegularExpression::anchoredPattern(re),
                                    upper ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
        const bool m = rx.match(v.toString()).hasMatch();
        return e.prueba == Prueba::Patron ? m : !m;
    }
    case Prueba::Compara: {
        if (nulo)
            return false;
        std::partial_ordering o = std::partial_ordering::unordered;
        try {
            if (upper && v.isText())
                o = v.toString().toUpper().compare(e.valor.toString().toUpper()) <=> 0;
            else
                o = v <=> e.valor;
        } catch (const Exception &) {
            return false;
        }
        if (o == std::partial_ordering::unordered)
            return false;
        if (e.op == QLatin1String("="))
            return o == 0;
        if (e.op == QLatin1String("<>"))
            return o != 0;
        if (e.op == QLatin1String(">"))
            return o > 0;
        if (e.op == QLatin1String(">="))
            return o >= 0;
        if (e.op == QLatin1String("<"))
            return o < 0;
        return o <= 0;
    }
    }
    return false;
}

bool esAuditoria(const QString &name)
{
    const QString u = name.toUpper();
    return u == QLatin1String("ACT_USUA") || u == QLatin1String("ACT_HORA") || u == QLatin1String("ACT_ESTA");
}

QString pistaDeTipo(const TField &f, const QString &formatoFecha)
{
    const TFieldType t = f.DataType();
    if (isTextType(t))
        return QStringLiteral("Texto");
    if (isIntegerType(t))
        return QStringLiteral("Entero");
    if (isNumericType(t))
        return formatSettings().DecimalSeparator == u',' ? QStringLiteral("Número (lista con ;)") : QStringLiteral("Número");
    if (t == ftDate || t == ftDateTime)
        return QStringLiteral("Fecha (%1)").arg(formatoFecha);
    if (t == ftTime)
        return QStringLiteral("Hora");
    if (t == ftBoolean)
        return QStringLiteral("Sí / No");
    return QString();
}

// The criteria window: one box per field; Aceptar checks every criterion
// against its field and stays open on the first wrong one.
class TFrmCriteriosQbe : public QDialog {
public:
    TFrmCriteriosQbe(TVSDBQbe &qbe, const QList<TField *> &campos, const QMap<QString, QString> &previos,
                     bool ofrecerFiltro, const QString &formatoFecha)
        : qbe_(qbe), campos_(campos)
    {
        setObjectName(QStringLiteral("FrmCriteriosQbe"));
        setWindowTitle(tituloVentana);
        auto *top = new QVBoxLayout(this);
        auto *ayuda = new QLabel(
            QStringLiteral("Escriba el criterio de cada campo: un valor; = <> > >= < <= y un valor; desde..hasta; "
                           "una lista a,b,c; comodines * y ? en textos; NULL o NOT NULL. Un valor entre comillas "
                           "se toma tal cual."),
            this);
        ayuda->setObjectName(QStringLiteral("LbAyuda"));
        ayuda->setWordWrap(true);
        top->addWidget(ayuda);

        auto *area = new QScrollArea(this);
        area->setWidgetResizable(true);
        auto *panel = new QWidget(area);
        auto *grid = new QGridLayout(panel);
        int row = 0;
        for (TField *f : campos_) {
            auto *lb = new QLabel(f->DisplayLabel(), panel);
            lb->setObjectName(QStringLiteral("Lb") + f->FieldName());
            auto *edt = new QLineEdit(panel);
            edt->setObjectName(QStringLiteral("Edt") + f->FieldName());
            edt->setText(previos.value(f->FieldName()));
            lb->setBuddy(edt);
            auto *tipo = new QLabel(pistaDeTipo(*f, formatoFecha), panel);
            tipo->setEnabled(false);
            grid->addWidget(lb, row, 0);
            grid->addWidget(edt, row, 1);
            grid->addWidget(tipo, row, 2);
            edits_.push_back(edt);
            ++row;
        }
        grid->setRowStretch(row, 1);
        area->setWidget(panel);
        top->addWidget(area, 1);

        if (ofrecerFiltro) {
            filtrar_ = new QCheckBox(QStringLiteral("Filtrar los registros ya leídos"), this);
            filtrar_->setObjectName(QStringLiteral("ChkFiltrar"));
            top->addWidget(filtrar_);
        }

        auto *buttons = new QDialogButtonBox(this);
        auto *aceptar = buttons->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole);
        aceptar->setObjectName(QStringLiteral("BtnAceptar"));
        aceptar->setDefault(true);
        auto *limpiar = buttons->addButton(QStringLiteral("Limpiar"), QDialogButtonBox::ResetRole);
        limpiar->setObjectName(QStringLiteral("BtnLimpiar"));
        auto *cancelar = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
        cancelar->setObjectName(QStringLiteral("BtnCancelar"));
        top->addWidget(buttons);
        connectGuarded(aceptar, &QPushButton::clicked, this, [this] { validarYAceptar(); });
        connect(limpiar, &QPushButton::clicked, this, [this] {
            for (QLineEdit *e : edits_)
                e->clear();
        });
        connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
        resize(520, std::min(120 + 34 * static_cast<int>(campos_.size()), 560));
    }

    QMap<QString, QString> criterios() const
    {
        QMap<QString, QString> out;
        for (int i = 0; i < campos_.size(); ++i)
            if (!edits_[static_cast<size_t>(i)]->text().trimmed().isEmpty())
                out.insert(campos_[i]->FieldName(), edits_[static_cast<size_t>(i)]->text());
        return out;
    }
    bool filtrar() const { return filtrar_ && filtrar_->isChecked(); }

private:
    void validarYAceptar()
    {
        for (int i = 0; i < campos_.size(); ++i) {
            try {
                qbe_.CondicionCampo(*campos_[i], edits_[static_cast<size_t>(i)]->text());
            } catch (const EConvertError &e) {
                edits_[static_cast<size_t>(i)]->setFocus();
                edits_[static_cast<size_t>(i)]->selectAll();
                Application().MessageBox(e.message(), tituloVentana, MB_OK | MB_ICONERROR);
                return;
            }
        }
        accept();
    }

    TVSDBQbe &qbe_;
    QList<TField *> campos_;
    std::vector<QLineEdit *> edits_;
    QCheckBox *filtrar_ = nullptr;
};

} // namespace

// A client-side filter made from criteria, kept on the dataset's filter
// event ahead of whatever handler the dataset had.
struct TVSDBQbe::Filtro {
    QPointer<TDataSet> dataset;
    TFilterRecordEvent anterior;
    bool filtradoAntes = false;
    std::vector<std::pair<QPointer<TField>, Disyuncion>> pruebas;
    bool upper = false;
};

TVSDBQbe::TVSDBQbe(QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("VSDBQbe"));
    setText(QStringLiteral("Query"));
    setToolTip(QStringLiteral("Query By Example"));
    connectGuarded(this, &QPushButton::clicked, this, [this] { Click(); });
}

TVSDBQbe::~TVSDBQbe()
{
    quitarFiltro();
}

void TVSDBQbe::SetDataset(TDataSet *dataset, TComandoDataset comando)
{
    quitarFiltro();
    dataset_ = dataset;
    comando_ = std::move(comando);
    base_ = dataset && comando_.Leer ? comando_.Leer() : QString();
    ultima_.clear();
}

void TVSDBQbe::Inicializar(bool pBoAuditoria)
{
    auditoria_ = pBoAuditoria;
    criterios_.clear();
    quitarFiltro();
}

FormatSettings TVSDBQbe::formatoEntrada() const
{
    FormatSettings fs = formatSettings();
    const QString formato = formatoFecha_.trimmed();
    if (!formato.isEmpty()) {
        fs.ShortDateFormat = formato;
        for (const QChar c : formato)
            if (!c.isLetter()) {
                fs.DateSeparator = c;
                break;
            }
    }
    return fs;
}

QString TVSDBQbe::CondicionCampo(const TField &field, const QString &criterio) const
{
    const FormatSettings fs = formatoEntrada();
    const Disyuncion d = Analizador(field, fs).analizar(criterio);
    if (d.empty())
        return QString();
    return sqlDe(field, d, sqlUpperCase_);
}

QString TVSDBQbe::ComponerSentencia(const QStringList &condiciones, const QString &cola) const
{
    QString sql = quitarFinal(base_);
    if (sql.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene una sentencia sobre la cual consultar."));
    PartesSentencia p = partesDe(sql);
    if (p.compuesta) {
        sql = QStringLiteral("SELECT * FROM (") + sql + QStringLiteral(") QBE");
        p = PartesSentencia{-1, static_cast<int>(sql.size()), false};
    }

    QStringList conds;
    QString cabeza;
    const QString resto = sql.mid(p.finWhere).trimmed();
    if (p.where >= 0) {
        cabeza = sql.left(p.where);
        const QString propia = sql.mid(p.where + 5, p.finWhere - p.where - 5).trimmed();
        if (!propia.isEmpty())
            conds << (tieneOrNivelCero(propia) ? u'(' + propia + u')' : propia);
    } else {
        cabeza = sql.left(p.finWhere);
    }
    while (!cabeza.isEmpty() && cabeza.back().isSpace())
        cabeza.chop(1);

    const QString empresa = codEmpresa_.trimmed();
    if (!empresa.isEmpty()) {
        static const QRegularExpression entero(QStringLiteral("^[+-]?[0-9]{1,10}$"));
        int64_t code = 0;
        if (!entero.match(empresa).hasMatch() || !TryStrToInt64(empresa, code))
            throw EConvertError(QStringLiteral("El código de empresa '%1' no es un número válido.").arg(empresa));
        conds << identificador(campoEmpresa_) + QStringLiteral(" = ") + QString::number(code);
    }
    for (const QString &c : condiciones)
        if (!c.trimmed().isEmpty())
            conds << c.trimmed();

    QString where = conds.join(QStringLiteral(" AND "));
    QString t = cola.trimmed();
    if (!t.isEmpty()) {
        QString conector = QStringLiteral("AND");
        static const QRegularExpression inicio(QStringLiteral("^(WHERE|AND|OR)\\b\\s*"),
                                               QRegularExpression::CaseInsensitiveOption);
        const auto m = inicio.match(t);
        if (m.hasMatch()) {
            if (m.captured(1).toUpper() == QLatin1String("OR"))
                conector = QStringLiteral("OR");
            t = t.mid(m.capturedLength()).trimmed();
        }
        if (!t.isEmpty())
            where = where.isEmpty() ? t : where + u' ' + conector + u' ' + t;
    }

    QString out = cabeza;
    if (!where.isEmpty())
        out += (p.where >= 0 ? sql.mid(cabeza.size(), p.where - cabeza.size()) : QStringLiteral(" ")) +
               QStringLiteral("WHERE ") + where;
    if (!resto.isEmpty())
        out += u' ' + resto;
    return out;
}

void TVSDBQbe::abrir(const QString &sentencia)
{
    if (!dataset_ || !comando_.Escribir)
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene un conjunto de datos asignado."));
    quitarFiltro();
    ultima_ = sentencia;
    if (!refrescar_ && dataset_->Active() && comando_.Leer && comando_.Leer() == sentencia)
        return;
    dataset_->Close();
    comando_.Escribir(sentencia);
    dataset_->Open();
}

void TVSDBQbe::Vquery(const QString &pStCola)
{
    if (!dataset_)
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene un conjunto de datos asignado."));
    abrir(ComponerSentencia({}, pStCola));
}

QList<TField *> TVSDBQbe::CamposConsulta() const
{
    QList<TField *> out;
    if (!dataset_)
        return out;
    for (TField *f : dataset_->Fields()) {
        if (f->FieldKind() != fkData || !f->Visible() || f->DataType() == ftBlob || f->DataType() == ftUnknown)
            continue;
        if (!auditoria_ && esAuditoria(f->FieldName()))
            continue;
        out << f;
    }
    return out;
}

void TVSDBQbe::AplicarCriterios(const QMap<QString, QString> &criterios, bool filtrar)
{
    if (!dataset_)
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene un conjunto de datos asignado."));
    const FormatSettings fs = formatoEntrada();
    // Every criterion is checked before anything changes.
    std::vector<std::pair<TField *, Disyuncion>> pruebas;
    for (auto it = criterios.begin(); it != criterios.end(); ++it) {
        TField *f = dataset_->FindField(it.key());
        if (!f)
            throw EDatabaseError(QStringLiteral("El campo %1 no existe en la consulta.").arg(it.key()));
        Disyuncion d = Analizador(*f, fs).analizar(it.value());
        if (!d.empty())
            pruebas.emplace_back(f, std::move(d));
    }
    criterios_ = criterios;

    if (filtrar && permiteFiltro_ && dataset_->Active()) {
        quitarFiltro();
        auto filtro = std::make_shared<Filtro>();
        filtro->dataset = dataset_;
        filtro->anterior = dataset_->OnFilterRecord;
        filtro->filtradoAntes = dataset_->Filtered();
        filtro->upper = sqlUpperCase_;
        for (auto &[f, d] : pruebas)
            filtro->pruebas.emplace_back(f, d);
        std::weak_ptr<Filtro> weak = filtro;
        dataset_->OnFilterRecord = [weak](TDataSet *ds, bool &accept) {
            auto fl = weak.lock();
            if (!fl)
                return;
            if (fl->anterior) {
                fl->anterior(ds, accept);
                if (!accept)
                    return;
            }
            for (const auto &[field, d] : fl->pruebas) {
                if (!field)
                    continue;
                const Variant v = field->Value();
                bool alguna = false;
                for (const Conjuncion &c : d) {
                    bool todas = true;
                    for (const Elemental &e : c)
                        if (!cumple(e, v, fl->upper)) {
                            todas = false;
                            break;
                        }
                    if (todas) {
                        alguna = true;
                        break;
                    }
                }
                if (!alguna) {
                    accept = false;
                    return;
                }
            }
        };
        filtro_ = filtro;
        // Setting the flag again makes the dataset evaluate the new handler.
        dataset_->SetFiltered(false);
        dataset_->SetFiltered(true);
        dataset_->First();
        return;
    }

    QStringList conds;
    for (auto &[f, d] : pruebas)
        conds << sqlDe(*f, d, sqlUpperCase_);
    abrir(ComponerSentencia(conds));
}

void TVSDBQbe::quitarFiltro()
{
    if (!filtro_)
        return;
    auto filtro = std::move(filtro_);
    filtro_.reset();
    if (TDataSet *ds = filtro->dataset) {
        ds->OnFilterRecord = filtro->anterior;
        if (ds->Active()) {
            ds->SetFiltered(false);
            if (filtro->filtradoAntes)
                ds->SetFiltered(true);
        } else {
            ds->SetFiltered(filtro->filtradoAntes);
        }
    }
}

void TVSDBQbe::Click()
{
    if (OnClick)
        OnClick(this);
    if (!dataset_)
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene un conjunto de datos asignado."));
    // A dataset that never opened has no fields yet: its layout comes first.
    if (dataset_->FieldCount() == 0 && !dataset_->Active())
        Vquery(QStringLiteral("1=0"));
    const QList<TField *> campos = CamposConsulta();
    if (campos.isEmpty()) {
        Application().MessageBox(QStringLiteral("La consulta no tiene campos sobre los cuales buscar."), tituloVentana,
                                 MB_OK | MB_ICONINFORMATION);
        return;
    }
    const QString formato = formatoEntrada().ShortDateFormat;
    TFrmCriteriosQbe ventana(*this, campos, conservarCriterios_ ? criterios_ : QMap<QString, QString>(),
                             permiteFiltro_ && dataset_->Active() && !dataset_->IsEmpty(), formato);
    if (Application().ShowModal(ventana) != QDialog::Accepted)
        return;
    if (!dataset_)
        return;
    AplicarCriterios(ventana.criterios(), ventana.filtrar());
}
