#pragma once
// Criteria of the query by example, without windows or datasets: the text an
// operator types for one field becomes a typed condition (ECriterioQbe when
// it cannot be read, with the place), and the condition gives the SQL text,
// with every literal written for its type and the connection's dialect, the
// words shown before the search runs, and the test the client-side filter
// applies to a value, all from the same tree so they never disagree.
//
// What a criterion may say, keywords in any letter case:
//   value                    equal (an unquoted text with * or ? compares by pattern)
//   = <> != > >= < <=        followed by a value; "= NULL" and "<> NULL" test emptiness
//   a..b  a..  ..b           a range, either end may be left open
//   Between a And b          the same range, both ends given
//   a,b,c  In (a, b, c)      any of the values (";" between the numbers of an
//                            integer or decimal field where the comma is the
//                            decimal separator: "In (1; 2)", "1,5; 2")
//   Like pattern             * and % any text, ? and _ one character
//   Null, Is Null, Is Not Null
//   Not x                    before any of these
//   x And y, x Or y, ( )     conditions of the same field: Not before And before Or
//   'text' "text"            always the literal text, even when it starts with a
//                            keyword or holds * ? , .. (after Like: the pattern)
// A date without a time on a date-time field means the whole day. Numbers may
// group thousands with the regional separator ("1.193.898,00") or not
// ("1193898,5"). Parentheses nest up to 100 deep.

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Variant.h"
#include "platform/data/Fields.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

enum class TDialectoQbe {
    Comun, // what both the embedded database and PostgreSQL read (the application server's)
    SQLite,
    PostgreSQL,
    MSSQL,
    Oracle,
};

// The field a criterion is written for.
struct TCampoQbe {
    QString Nombre;   // column name in the statement
    QString Etiqueta; // what the operator reads; the name when empty
    platform::TFieldType Tipo = platform::ftString;
    QString ValoresLogicos; // a Boolean field's shown values, "Activo;Inactivo"
};

struct TOpcionesQbe {
    platform::FormatSettings Formato = platform::FormatSettings::invariant(); // how numbers and dates are typed
    bool Mayusculas = false;                                                  // texts compared without regard to letter case
    TDialectoQbe Dialecto = TDialectoQbe::Comun;
};

// A criterion that cannot be read. Posicion is the index in the typed text
// where the trouble starts (-1 when it is the whole criterion).
class ECriterioQbe : public platform::EConvertError {
public:
    ECriterioQbe(QString mensaje, int posicion) : EConvertError(std::move(mensaje)), posicion_(posicion) {}
    int Posicion() const { return posicion_; }

private:
    int posicion_;
};

// Truth of a condition on one value, as SQL has it: a comparison with an
// empty (Null) value is unknown, and Not of unknown stays unknown.
enum class TLogicoQbe { Falso, Verdadero, Desconocido };

class TCriterioQbe {
public:
    TCriterioQbe();
    ~TCriterioQbe();
    TCriterioQbe(const TCriterioQbe &);
    TCriterioQbe &operator=(const TCriterioQbe &);

    // An empty or blank text gives an empty criterion.
    static TCriterioQbe Leer(const TCampoQbe &campo, const QString &texto, const TOpcionesQbe &opciones);

    bool Vacio() const;
    // The condition on the field's column; empty for an empty criterion. An
    // Or of several tests comes in parentheses, so the condition can be
    // joined to others with AND as it is.
    QString Sql() const;
    // The condition in the operator's words, with the field's label first
    // ("Año entre 2024 y 2025").
    QString Descripcion() const;
    // Something the operator should know about how the text was read (a
    // list that could have been meant as a decimal number, a text that looks
    // like a pattern or a function and is looked for as typed); empty
    // otherwise.
    QString Aviso() const;
    TLogicoQbe Evaluar(const platform::Variant &valor) const;
    const TCampoQbe &Campo() const { return campo_; }

    struct Expr;

private:
    friend QString DescribirFilasQbe(const QList<QList<TCriterioQbe>> &filas);
    TCampoQbe campo_;
    TOpcionesQbe opciones_;
    std::shared_ptr<const Expr> expr_;
    QString palabras_;
    bool compuesta_ = false; // the words hold an "o" at their top
    QString aviso_;
};

// Rows of field conditions: the conditions of a row are joined with AND,
// rows with OR; with more than one row the whole comes in parentheses, ready
// to be joined to a statement's own conditions. Empty rows are left out.
QString UnirFilasQbe(const QList<QStringList> &filas);
// The same rows in words: a row's descriptions joined with "y", rows with "o".
QString DescribirFilasQbe(const QList<QList<TCriterioQbe>> &filas);

// Separator of a list of values for the field: ";" for numbers (integer or
// decimal) where the comma is the decimal separator, else ",".
QString SeparadorListaQbe(platform::TFieldType tipo, const platform::FormatSettings &formato);
// The dialect of a direct connection's driver id ("SQLITE", "PG", "MSSQL", "ORA").
TDialectoQbe DialectoQbeDeDriver(const QString &driverId);
// A column name ready for a statement of the dialect.
QString IdentificadorQbe(const QString &nombre, TDialectoQbe dialecto);
