// The criteria of the query by example, read without a window or a dataset:
// the condition each construct gives, its words, the place an unreadable one
// is refused at, and the rows a condition selects on a real SQLite table
// against a WHERE written by hand, with the filter's own test of each value
// agreeing with the database, Nulls included.

#include "host/QbeCriterios.h"

#include "platform/core/FormatSettings.h"
#include "platform/data/LetterCase.h"
#include "test_support.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <string_view>

using namespace platform;

namespace {

// Builds a field from UTF-8 literals. A field made without a label is named by its column in
// descriptions and errors, which is why the cases on kCodigo expect "COD_EMPL entre 10 y 20" while
// those on kSalario expect "Salario entre 1,5 y 2".
TCampoQbe campo(const char *nombre, TFieldType tipo, const char *etiqueta = "")
{
    return TCampoQbe{QString::fromUtf8(nombre), QString::fromUtf8(etiqueta), tipo, {}};
}

// The case tables below hold pointers to these constants, and the expected texts spell out their
// names and labels, so renaming one changes many expectations.
const TCampoQbe kCodigo = campo("COD_EMPL", ftInteger);
const TCampoQbe kNombre = campo("NOM_EMPL", ftString, "Nombre");
const TCampoQbe kSalario = campo("SAL_BASI", ftFloat, "Salario");
const TCampoQbe kIngreso = campo("FEC_INGR", ftDate, "Ingreso");
const TCampoQbe kHora = campo("ACT_HORA", ftDateTime, "Hora");
const TCampoQbe kActivo = campo("IND_ACTI", ftBoolean, "Activo");

// Regional settings with the comma as decimal separator and the point for thousands. The date
// picture and its separator are set here as well, so that a criterion such as 15/01/2026 does not
// depend on what spanishColombia chooses for them.
TOpcionesQbe colombia()
{
    TOpcionesQbe o;
    o.Formato = FormatSettings::spanishColombia();
    o.Formato.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    o.Formato.DateSeparator = u'/';
    return o;
}

struct Caso {
    const TCampoQbe *campo;
    const char *criterio;
    const char *sql;
    const char *palabras; // nullptr: not checked for this case
};

} // namespace

// Reads each criterion with the Colombian settings and compares its SQL, and where given its
// words, character by character. A change in spacing, brackets or the order of terms therefore
// fails here even when the condition still means the same.
TEST(QbeCriterios, EveryConstructGivesItsCondition)
{
    // The expected SQL is in a reduced form: "10 Or 30" becomes one IN, "in(10)" an equality, and
    // "not >= 10" turns into < without a NOT. Whole days on a date-time column become a half-open
    // range: Between 14/01 And 15/01 ends at < 2026-01-16T00:00:00, so 23:59:59 on the 15th is
    // still inside. Without Like only * and ? are wildcards, so the % typed in "100%*" is escaped
    // as !%.
    const Caso casos[] = {
        // Between, in any letter case, and its negation.
        {&kCodigo, "Between 10 And 20", "COD_EMPL >= 10 AND COD_EMPL <= 20", "COD_EMPL entre 10 y 20"},
        {&kCodigo, "between 10 and 20", "COD_EMPL >= 10 AND COD_EMPL <= 20", nullptr},
        {&kCodigo, "Not Between 10 And 20", "NOT (COD_EMPL >= 10 AND COD_EMPL <= 20)", "COD_EMPL no entre 10 y 20"},
        {&kSalario, "Between 1,5 And 2", "SAL_BASI >= 1.5 AND SAL_BASI <= 2", "Salario entre 1,5 y 2"},
        {&kIngreso, "Between 01/01/2026 And 31/01/2026", "FEC_INGR >= '2026-01-01' AND FEC_INGR <= '2026-01-31'", nullptr},
        // Whole days on a date-time column.
        {&kHora, "Between 14/01/2026 And 15/01/2026", "ACT_HORA >= '2026-01-14T00:00:00' AND ACT_HORA < '2026-01-16T00:00:00'",
         "Hora entre 14/01/2026 y 15/01/2026"},
        {&kHora, "Not 15/01/2026", "NOT (ACT_HORA >= '2026-01-15T00:00:00' AND ACT_HORA < '2026-01-16T00:00:00')",
         "Hora no es 15/01/2026"},
        // In, the list in its other spelling.
        {&kCodigo, "In (10; 30)", "COD_EMPL IN (10, 30)", "COD_EMPL es 10 o 30"},
        {&kCodigo, "in(10)", "COD_EMPL = 10", nullptr},
        {&kCodigo, "Not In (10; 30)", "NOT (COD_EMPL IN (10, 30))", "COD_EMPL no es 10 o 30"},
        {&kSalario, "In (1,5; 2)", "SAL_BASI IN (1.5, 2)", nullptr},
        {&kNombre, "In ('Pérez, Juan', Ana, Null)", "(NOM_EMPL IN ('Pérez, Juan', 'Ana') OR NOM_EMPL IS NULL)",
         "Nombre es 'Pérez, Juan' o 'Ana' o está vacío"},
        // Like takes % and _ as well as * and ?; '!' stays literal.
        {&kNombre, "Like A*", "NOM_EMPL LIKE 'A%' ESCAPE '!'", "Nombre empieza por 'A'"},
        {&kNombre, "LIKE 'A_a%'", "NOM_EMPL LIKE 'A_a%' ESCAPE '!'", "Nombre sigue el patrón 'A_a%'"},
        {&kNombre, "like %ana%", "NOM_EMPL LIKE '%ana%' ESCAPE '!'", "Nombre contiene 'ana'"},
        {&kNombre, "Like ?¡Hola!", "NOM_EMPL LIKE '_¡Hola!!' ESCAPE '!'", nullptr},
        {&kNombre, "Not Like *ez", "NOM_EMPL NOT LIKE '%ez' ESCAPE '!'", "Nombre no termina en 'ez'"},
        {&kNombre, "Like 'O''Brien*'", "NOM_EMPL LIKE 'O''Brien%' ESCAPE '!'", nullptr},
        // Not before anything.
        {&kCodigo, "Not 10", "COD_EMPL <> 10", "COD_EMPL no es 10"},
        {&kCodigo, "not >= 10", "COD_EMPL < 10", nullptr},
        {&kNombre, "Not A*", "NOM_EMPL NOT LIKE 'A%' ESCAPE '!'", "Nombre no empieza por 'A'"},
        {&kNombre, "Not Null", "NOM_EMPL IS NOT NULL", "Nombre no está vacío"},
        {&kNombre, "Not Not Ana", "NOM_EMPL = 'Ana'", nullptr},
        {&kActivo, "Not Sí", "IND_ACTI <> '1'", nullptr},
        // Is Null, Is Not Null.
        {&kCodigo, "Is Null", "COD_EMPL IS NULL", "COD_EMPL está vacío"},
        {&kCodigo, "is not null", "COD_EMPL IS NOT NULL", nullptr},
        {&kHora, "IS NULL", "ACT_HORA IS NULL", nullptr},
        // And, Or and parentheses: Not before And before Or.
        {&kCodigo, ">=100 And <200", "COD_EMPL >= 100 AND COD_EMPL < 200", "COD_EMPL mayor o igual que 100 y menor que 200"},
        {&kCodigo, "10 Or 30", "COD_EMPL IN (10, 30)", "COD_EMPL es 10 o es 30"},
        {&kCodigo, "<20 Or >30", "(COD_EMPL < 20 OR COD_EMPL > 30)", nullptr},
        {&kCodigo, "<20 Or >30 And <40", "(COD_EMPL < 20 OR (COD_EMPL > 30 AND COD_EMPL < 40))", nullptr},
        {&kCodigo, "(>=10 And <=20) Or 40", "(COD_EMPL = 40 OR (COD_EMPL >= 10 AND COD_EMPL <= 20))",
         "COD_EMPL (mayor o igual que 10 y menor o igual que 20) o es 40"},
        {&kCodigo, ">=10 And (20 Or 30)", "COD_EMPL >= 10 AND COD_EMPL IN (20, 30)",
         "COD_EMPL mayor o igual que 10 y (es 20 o es 30)"},
        {&kCodigo, "Not (10 Or 20)", "NOT (COD_EMPL IN (10, 20))", "COD_EMPL no (es 10 o es 20)"},
        {&kCodigo, "Not (<10 Or >20)", "NOT (COD_EMPL < 10 OR COD_EMPL > 20)", nullptr},
        {&kCodigo, "((10))", "COD_EMPL = 10", nullptr},
        {&kNombre, "A* Or B*", "(NOM_EMPL LIKE 'A%' ESCAPE '!' OR NOM_EMPL LIKE 'B%' ESCAPE '!')",
         "Nombre empieza por 'A' o empieza por 'B'"},
        {&kNombre, "Ana María Or Luis", "NOM_EMPL IN ('Ana María', 'Luis')", nullptr},
        {&kIngreso, ">= 01/01/2026 and Not Null", "FEC_INGR >= '2026-01-01' AND FEC_INGR IS NOT NULL", nullptr},
        // Quoted values are the literal text, whatever they hold.
        {&kNombre, "\"A*\" Or \"B*\"", "NOM_EMPL IN ('A*', 'B*')", "Nombre es 'A*' o es 'B*'"},
        {&kNombre, "'Not x'", "NOM_EMPL = 'Not x'", "Nombre es 'Not x'"},
        {&kNombre, "\"In (a, b)\"", "NOM_EMPL = 'In (a, b)'", nullptr},
        {&kNombre, "'x'' Or ''1''=''1'", "NOM_EMPL = 'x'' Or ''1''=''1'", nullptr},
        {&kNombre, "'a and b' or 'c'", "NOM_EMPL IN ('a and b', 'c')", nullptr},
        // Words that are keywords only in their place stay values.
        {&kNombre, "IN", "NOM_EMPL = 'IN'", nullptr},
        {&kNombre, "Inés", "NOM_EMPL = 'Inés'", nullptr},
        {&kNombre, "Ana (hija)", "NOM_EMPL = 'Ana (hija)'", nullptr},
        {&kNombre, "Notario", "NOM_EMPL = 'Notario'", nullptr},
        {&kNombre, "Orlando", "NOM_EMPL = 'Orlando'", nullptr},
        // The forms that worked before keep their conditions.
        {&kNombre, "Ana,L*", "(NOM_EMPL = 'Ana' OR NOM_EMPL LIKE 'L%' ESCAPE '!')", "Nombre es 'Ana' o empieza por 'L'"},
        {&kCodigo, "10..20", "COD_EMPL >= 10 AND COD_EMPL <= 20", "COD_EMPL entre 10 y 20"},
        {&kCodigo, "..20", "COD_EMPL <= 20", "COD_EMPL hasta 20"},
        {&kCodigo, "10..", "COD_EMPL >= 10", "COD_EMPL desde 10"},
        {&kCodigo, "= NULL", "COD_EMPL IS NULL", nullptr},
        {&kCodigo, "!= null", "COD_EMPL IS NOT NULL", nullptr},
        {&kNombre, "100%*", "NOM_EMPL LIKE '100!%%' ESCAPE '!'", "Nombre empieza por '100%'"},
        {&kNombre, "*_*", "NOM_EMPL LIKE '%!_%' ESCAPE '!'", "Nombre contiene '_'"},
        {&kNombre, "A?B*", "NOM_EMPL LIKE 'A_B%' ESCAPE '!'", "Nombre sigue el patrón 'A?B*'"},
        {&kCodigo, "1;2;3", "COD_EMPL IN (1, 2, 3)", "COD_EMPL es 1, 2 o 3"},
    };
    for (const Caso &c : casos) {
        // The cases share the same assertions, so the trace is what tells which field and
        // criterion failed.
        SCOPED_TRACE(std::string(c.campo->Nombre.toStdString()) + " " + c.criterio);
        TCriterioQbe criterio;
        // The criterion is declared outside the macro to be usable after it. A refusal here ends
        // the whole test, and the remaining cases do not run.
        ASSERT_NO_THROW(criterio = TCriterioQbe::Leer(*c.campo, QString::fromUtf8(c.criterio), colombia()));
        EXPECT_EQ(criterio.Sql().toStdString(), std::string(c.sql));
        // The null check must come first, because a std::string cannot be built from a null
        // pointer.
        if (c.palabras) {
            EXPECT_EQ(criterio.Descripcion().toStdString(), std::string(c.palabras));
        }
    }
}

// Checks three things about a refusal: part of its message, the index it reports, and that the
// message itself names that place and the field.
TEST(QbeCriterios, AnUnreadableCriterionIsRefusedAtItsPlace)
{
    struct Error {
        const TCampoQbe *campo;
        // A string_view because one case has a zero character in the middle: "A\0B" is given with
        // its length of 3, where a plain C string would end after the A.
        std::string_view criterio;
        const char *mensaje;
        // Counted from 0. It marks where the trouble is: in "Between And 5" the And at 8 stands
        // where a value should. When something is missing at the end it equals the length of the
        // text, as 13 does for "Between 1 And". For a bracket left open it is the place of that
        // bracket.
        int posicion; // index in the text
    };
    const Error casos[] = {
        {&kCodigo, "Between 10", "BETWEEN desde AND hasta", 0},
        {&kCodigo, "Between And 5", "Falta el valor después de BETWEEN", 8},
        {&kCodigo, "Between 1 And", "Falta el valor después de AND", 13},
        {&kCodigo, "In (10; 20", "Falta cerrar el paréntesis de IN", 0},
        {&kCodigo, "In (10 20)", "no es un número entero válido", 4},
        {&kCodigo, "In (10;; 20)", "elemento vacío", 7},
        {&kNombre, "In (a Or b)", "se espera ',' o ')'", 6},
        {&kCodigo, "(10 Or 20", "Falta cerrar el paréntesis", 0},
        {&kCodigo, "(10))", "Sobra un paréntesis de cierre", 4},
        {&kCodigo, "10)", "no es un número entero válido", 0},
        {&kCodigo, "()", "Falta una condición antes del paréntesis", 1},
        {&kCodigo, "10 Or", "Falta una condición al final", 5},
        {&kCodigo, "Not", "Falta una condición al final", 3},
        {&kCodigo, "And 5", "Falta una condición antes de AND", 0},
        {&kCodigo, "5 Or Or 6", "Falta una condición antes de OR", 5},
        {&kCodigo, "Null 10", "falta And u Or antes", 5},
        {&kCodigo, "Is 5", "Después de IS se espera NULL", 3},
        {&kCodigo, "10 And abc", "'abc' del campo COD_EMPL no es un número entero válido", 7},
        {&kCodigo, "Like 1*", "no admite LIKE", 5},
        {&kNombre, "Like", "Falta el patrón después de LIKE", 4},
        {&kNombre, "In (a, Not b)", "empieza por NOT", 7},
        {&kNombre, "Ana, Like b", "empieza por LIKE", 5},
        {&kNombre, "'abc' x", "Sobra texto después de las comillas", 6},
        {&kNombre, "Ana Or 'abc", "Falta cerrar las comillas", 7},
        {&kNombre, std::string_view("A\0B", 3), "contiene caracteres no válidos", 1},
        {&kNombre, ">A* Or B", "no admite comodines", 1},
        {&kSalario, "Between 1.5 And 2", "'1.5' del campo Salario no es un número válido", 8},
        {&kActivo, "Between Sí And No", "no admite rangos", 8},
    };
    for (const Error &c : casos) {
        // Passing the size keeps the zero character; fromUtf8 on the pointer alone would stop at
        // it.
        const QString texto = QString::fromUtf8(c.criterio.data(), qsizetype(c.criterio.size()));
        SCOPED_TRACE(texto.toStdString());
        try {
            TCriterioQbe::Leer(*c.campo, texto, colombia());
            // Reached only when Leer does not throw. The failure is recorded without leaving the
            // loop, so the later cases are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const ECriterioQbe &e) {
            // Only a fragment is looked for, since the full message also carries the position and
            // the field's name.
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.mensaje))) << e.message().toStdString();
            EXPECT_EQ(e.Posicion(), c.posicion) << e.message().toStdString();
            // The operator reads the place counted from 1, and the field.
            EXPECT_TRUE(e.message().contains(QStringLiteral("(posición %1)").arg(c.posicion + 1))) << e.message().toStdString();
            // The label if there is one, otherwise the column name: "Salario" for kSalario but
            // "COD_EMPL" for kCodigo.
            EXPECT_TRUE(e.message().contains(c.campo->Etiqueta.isEmpty() ? c.campo->Nombre : c.campo->Etiqueta));
        }
    }
}

// With a decimal point, "1,5" on a decimal field is a list of 1 and 5, though the operator may
// have meant one and a half. The criterion is accepted as a list, and Aviso carries the
// explanation.
TEST(QbeCriterios, AListThatCouldBeADecimalIsToldHowItWasRead)
{
    TOpcionesQbe punto; // the point is the decimal separator
    const TCriterioQbe lista = TCriterioQbe::Leer(kSalario, QStringLiteral("1,5"), punto);
    EXPECT_EQ(lista.Sql(), QStringLiteral("SAL_BASI IN (1, 5)"));
    EXPECT_EQ(lista.Aviso(), QStringLiteral("«1,5» se lee como la lista 1 o 5; el número decimal se escribe 1.5."));
    // Three items cannot be a mistyped decimal, so the notice says how the list was read but
    // suggests no other spelling.
    EXPECT_EQ(TCriterioQbe::Leer(kSalario, QStringLiteral("1,5,7"), punto).Aviso(),
              QStringLiteral("«1,5,7» se lee como la lista 1, 5 o 7."));
    // Four texts that leave no doubt: a decimal written with the separator in force, under each of
    // the two settings, a list with an item that is no number, and a list separated by the
    // semicolon.
    for (const auto &[texto, opciones] :
         {std::pair{"1.5", punto}, std::pair{"1,5", colombia()}, std::pair{"1,x", punto}, std::pair{"1;5", colombia()}}) {
        SCOPED_TRACE(texto);
        try {
            EXPECT_TRUE(TCriterioQbe::Leer(kSalario, QString::fromUtf8(texto), opciones).Aviso().isEmpty());
        } catch (const ECriterioQbe &) {
            // "1,x" is simply refused; nothing to tell beyond the error.
        }
    }
    // Integers and texts have no decimals to mistake.
    EXPECT_TRUE(TCriterioQbe::Leer(kCodigo, QStringLiteral("1,5"), punto).Aviso().isEmpty());
    // The list separator gives way to the decimal one: a semicolon where the comma marks decimals,
    // a comma where the point does.
    EXPECT_EQ(SeparadorListaQbe(ftCurrency, colombia().Formato), QStringLiteral(";"));
    EXPECT_EQ(SeparadorListaQbe(ftCurrency, punto.Formato), QStringLiteral(","));
}

// Criteria within a row are joined with And and the rows with Or, once in words by
// DescribirFilasQbe and once in SQL by UnirFilasQbe, which takes conditions already written as
// text.
TEST(QbeCriterios, RowsAreJoinedWithOrAndBracketed)
{
    const TCampoQbe ano = campo("ANO_NOVE", ftInteger, "Año");
    const TCampoQbe concepto = campo("COD_CONC", ftString, "Concepto");
    auto leer = [](const TCampoQbe &c, const char *t) { return TCriterioQbe::Leer(c, QString::fromUtf8(t), colombia()); };

    const QList<QList<TCriterioQbe>> una = {{leer(ano, "Between 2024 And 2025"), leer(concepto, "NOV*")}};
    EXPECT_EQ(DescribirFilasQbe(una), QStringLiteral("Año entre 2024 y 2025 y Concepto empieza por 'NOV'"));
    // The empty middle row adds nothing. "A* Or B*" gets brackets of its own because it stands
    // beside another criterion under "y", and the first row gets them because it has two criteria;
    // the last row, with one, has none.
    const QList<QList<TCriterioQbe>> dos = {{leer(ano, "2024"), leer(concepto, "A* Or B*")}, {}, {leer(ano, "2025")}};
    EXPECT_EQ(DescribirFilasQbe(dos),
              QStringLiteral("(Año es 2024 y Concepto (empieza por 'A' o empieza por 'B')) o Año es 2025"));

    EXPECT_EQ(UnirFilasQbe({{"A = 1", "B = 2"}}), QStringLiteral("A = 1 AND B = 2"));
    // A blank cell and an empty row are both skipped, so the third row is just C = 3. The outer
    // brackets keep the Or together if the result is later combined with another condition by And.
    EXPECT_EQ(UnirFilasQbe({{"A = 1", "B = 2"}, {}, {" ", "C = 3"}}), QStringLiteral("((A = 1 AND B = 2) OR C = 3)"));
    // Rows without a single condition give an empty text, not a condition that is always true. A
    // caller has to handle that before writing WHERE in front of it.
    EXPECT_EQ(UnirFilasQbe({{}, {}}), QString());
}

// The same reader writes different SQL for each server: the way to quote a name, the prefix of a
// text, and the form of dates and Booleans all follow Dialecto.
TEST(QbeCriterios, EachDialectGetsItsOwnLiterals)
{
    struct Dialecto {
        TDialectoQbe dialecto;
        const TCampoQbe *campo;
        const char *criterio;
        const char *sql;
    };
    // The space makes quoting necessary: square brackets for MSSQL, double quotes for Comun. The
    // table points to this local, so it has to be declared before it.
    const TCampoQbe raro = campo("Nombre raro", ftString);
    // For MSSQL the opening bracket in "[x]*" is escaped as ![ because LIKE there reads [x] as a
    // set of characters. "Sí" shows the Boolean forms side by side: TRUE for PostgreSQL and 1 for
    // MSSQL, while "No" on SQLite is the text '0'.
    const Dialecto casos[] = {
        {TDialectoQbe::PostgreSQL, &kActivo, "Sí", "IND_ACTI = TRUE"},
        // Backslashes are plain characters: the server reads texts as the standard has them.
        {TDialectoQbe::PostgreSQL, &kNombre, "C:\\nómina", "NOM_EMPL = 'C:\\nómina'"},
        {TDialectoQbe::PostgreSQL, &kNombre, "O'Brien", "NOM_EMPL = 'O''Brien'"},
        {TDialectoQbe::SQLite, &kNombre, "C:\\nómina", "NOM_EMPL = 'C:\\nómina'"},
        {TDialectoQbe::SQLite, &kActivo, "No", "IND_ACTI = '0'"},
        {TDialectoQbe::MSSQL, &kNombre, "Pérez*", "NOM_EMPL LIKE N'Pérez%' ESCAPE '!'"},
        {TDialectoQbe::MSSQL, &kNombre, "[x]*", "NOM_EMPL LIKE N'![x]%' ESCAPE '!'"},
        {TDialectoQbe::MSSQL, &raro, "a", "[Nombre raro] = N'a'"},
        {TDialectoQbe::MSSQL, &kIngreso, "15/01/2026", "FEC_INGR = '20260115'"},
        {TDialectoQbe::MSSQL, &kActivo, "Sí", "IND_ACTI = 1"},
        {TDialectoQbe::Oracle, &kIngreso, "15/01/2026", "FEC_INGR = DATE '2026-01-15'"},
        {TDialectoQbe::Oracle, &kHora, "15/01/2026 08:30", "ACT_HORA = TIMESTAMP '2026-01-15 08:30:00'"},
        {TDialectoQbe::Comun, &raro, "a\"b", "\"Nombre raro\" = 'a\"b'"},
    };
    for (const Dialecto &c : casos) {
        SCOPED_TRACE(c.criterio);
        // Fresh options for each case, so that only the dialect differs between them.
        TOpcionesQbe o = colombia();
        o.Dialecto = c.dialecto;
        EXPECT_EQ(TCriterioQbe::Leer(*c.campo, QString::fromUtf8(c.criterio), o).Sql().toStdString(), std::string(c.sql));
    }
    EXPECT_EQ(DialectoQbeDeDriver(QStringLiteral("pg")), TDialectoQbe::PostgreSQL);
    // Driver names match in any letter case here, and a name that is not known falls back to Comun
    // instead of failing.
    EXPECT_EQ(DialectoQbeDeDriver(QStringLiteral("ORA")), TDialectoQbe::Oracle);
    EXPECT_EQ(DialectoQbeDeDriver(QStringLiteral("otro")), TDialectoQbe::Comun);
}

// ---- the rows a condition selects -----------------------------------------

namespace {

// Keeps the same eight rows in two places: a table T in an in-memory SQLite database, and the list
// filas. A test can then ask the database which IDs a condition selects and ask Evaluar about the
// same values, and compare the answers. SetUp builds the table anew for each test.
class QbeCriteriosFilas : public ::testing::Test {
protected:
    // A Null is an invalid QVariant in codigo, salario and hora, and a null QString in nombre and
    // ingreso. SetUp and valor both translate these, so a new column has to be added in both.
    struct Fila {
        int id;
        QVariant codigo;
        QString nombre;
        QVariant salario;
        QString ingreso;
        QVariant hora;
    };
    void SetUp() override
    {
        // The connection is registered under a name of its own, and ids finds it again by that
        // name. The in-memory database lasts as long as the connection stays open, beyond the
        // local handle here.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conexion);
        db.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // As the application server's connections compare patterns.
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA case_sensitive_like = ON")));
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE T (ID INTEGER, COD_EMPL INTEGER, NOM_EMPL VARCHAR(30), "
                                          "SAL_BASI FLOAT, FEC_INGR DATE, ACT_HORA TIMESTAMP)")));
        for (const Fila &f : filas) {
            q.prepare(QStringLiteral("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?)"));
            // Values are bound by position, in the order of the columns in CREATE TABLE.
            q.addBindValue(f.id);
            q.addBindValue(f.codigo);
            // A null QString is bound as a null variant of text type, so the column holds NULL.
            // Otherwise Is Null could not be told apart from an empty name.
            q.addBindValue(f.nombre.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(f.nombre));
            q.addBindValue(f.salario);
            q.addBindValue(f.ingreso.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(f.ingreso));
            q.addBindValue(f.hora);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
    }
    // The handles and queries used by SetUp and ids are locals and gone by now; Qt requires that
    // before a connection is removed. Removing it also discards the in-memory table.
    void TearDown() override { QSqlDatabase::removeDatabase(conexion); }

    // Runs a condition as the whole WHERE and returns the matching IDs in ascending order. Broken
    // SQL is recorded as a failure and gives an empty list; it cannot be an ASSERT, which needs a
    // function returning void.
    QList<int> ids(const QString &donde)
    {
        QSqlQuery q(QSqlDatabase::database(conexion));
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT ID FROM T WHERE ") + donde + QStringLiteral(" ORDER BY ID")))
            << q.lastError().text().toStdString() << " in: " << donde.toStdString();
        QList<int> out;
        while (q.next())
            out << q.value(0).toInt();
        return out;
    }

    // The values of one column, as a dataset would hand them to the filter.
    Variant valor(const Fila &f, const QString &columna) const
    {
        // Integers go in as 64-bit values, and a Null stays Null instead of becoming 0, which
        // would make row 5 match conditions such as < 20.
        if (columna == QLatin1String("COD_EMPL"))
            return f.codigo.isNull() ? Variant::null() : Variant(int64_t(f.codigo.toLongLong()));
        if (columna == QLatin1String("NOM_EMPL"))
            return f.nombre.isNull() ? Variant::null() : Variant(f.nombre);
        if (columna == QLatin1String("SAL_BASI"))
            return f.salario.isNull() ? Variant::null() : Variant(f.salario.toDouble());
        // Any other column name ends up here and is read as ACT_HORA, so a new column needs its
        // own branch above.
        const QString iso = columna == QLatin1String("FEC_INGR") ? f.ingreso : f.hora.toString();
        if (iso.isEmpty())
            return Variant::null();
        // A date without a time is read as midnight of that day, so FEC_INGR and ACT_HORA can
        // share this conversion.
        return Variant(TDateTime::fromQDateTime(QDateTime::fromString(iso, Qt::ISODate)));
    }

    // Several rows differ only in what a condition must tell apart. Names 4 and 7, ana_maría and
    // anaXmaría, separate a literal underscore from a wildcard. Times 2 and 6 lie on either side
    // of the end of 15/01/2026, at midnight of the 16th and at 23:59:59. Row 5 has no code and no
    // name. The IDs ascend, which the comparisons with ORDER BY ID rely on.
    const std::vector<Fila> filas = {
        {1, 10, QStringLiteral("Ana"), 1500.5, QStringLiteral("2026-01-15"), QStringLiteral("2026-01-15T08:30:00")},
        {2, 20, QStringLiteral("O'Brien"), 2000.0, QStringLiteral("2025-12-31"), QStringLiteral("2026-01-16T00:00:00")},
        {3, 30, QStringLiteral("100% Algodón"), QVariant(), QString(), QStringLiteral("2026-01-14T23:59:59")},
        {4, 40, QStringLiteral("ana_maría"), 900.0, QStringLiteral("2026-02-01"), QVariant()},
        {5, QVariant(), QString(), 0.0, QStringLiteral("2026-01-15"), QStringLiteral("2026-01-15T00:00:00")},
        {6, 60, QStringLiteral("¡Bravo!"), -5.25, QStringLiteral("2024-06-30"), QStringLiteral("2026-01-15T23:59:59")},
        {7, 70, QStringLiteral("anaXmaría"), 1500.5, QStringLiteral("2026-01-01"), QStringLiteral("2026-01-17T12:00:00")},
        {8, 80, QStringLiteral("Not x"), 100.0, QStringLiteral("2026-01-20"), QStringLiteral("2025-01-15T10:00:00")},
    };
    QString conexion = vgn::test::uniqueConnectionName(QStringLiteral("qbecrit"));
};

} // namespace

// Each criterion is answered three ways: by a WHERE written by hand, by the generated SQL, and by
// Evaluar row by row. All three must give the same IDs.
TEST_F(QbeCriteriosFilas, EachConditionSelectsTheRowsOfItsHandWrittenWhereAndTheFilterAgrees)
{
    struct Seleccion {
        const TCampoQbe *campo;
        const char *criterio;
        const char *aMano;
    };
    // Nulls follow SQL: "Not 10" leaves out row 5, whose code is Null, because NULL <> 10 is not
    // true. "Like ana_mar*" takes the underscore as any character and finds 4 and 7, while
    // "ana_mar*" without Like finds only 4. In "> 15/01/2026 And < 17/01/2026" the whole 15th is
    // excluded, so 23:59:59 of row 6 fails and midnight of the 16th, row 2, is the one match.
    const Seleccion casos[] = {
        {&kCodigo, "Between 20 And 40", "COD_EMPL BETWEEN 20 AND 40"},
        {&kCodigo, "Not Between 20 And 40", "COD_EMPL < 20 OR COD_EMPL > 40"},
        {&kCodigo, "In (10; 60; 99)", "COD_EMPL IN (10, 60)"},
        {&kCodigo, "Not In (10; 60)", "COD_EMPL NOT IN (10, 60)"},
        {&kCodigo, "Not 10", "COD_EMPL <> 10"},
        {&kCodigo, "Not (<30 Or >60)", "COD_EMPL BETWEEN 30 AND 60"},
        {&kCodigo, ">=20 And <60 Or 80", "COD_EMPL IN (20, 30, 40, 80)"},
        {&kCodigo, "Is Null", "COD_EMPL IS NULL"},
        {&kCodigo, "Not Null And Not 10", "COD_EMPL IS NOT NULL AND COD_EMPL <> 10"},
        {&kNombre, "Like ana*", "ID IN (4, 7)"},
        {&kNombre, "Like ana_mar*", "ID IN (4, 7)"},
        {&kNombre, "ana_mar*", "ID = 4"},
        {&kNombre, "Not Like *a*", "ID IN (2, 3, 8)"},
        {&kNombre, "100%*", "ID = 3"},
        {&kNombre, "*!", "ID = 6"},
        {&kNombre, "Like *!*", "ID = 6"},
        {&kNombre, "O'Brien Or 'Not x'", "ID IN (2, 8)"},
        {&kNombre, "Not x", "NOM_EMPL <> 'x'"},
        {&kNombre, "A* Or *!", "ID IN (1, 6)"},
        {&kNombre, "\"A*\" Or \"¡Bravo!\"", "ID = 6"},
        {&kNombre, "Is Not Null And Not (A* Or O*)", "ID IN (3, 4, 6, 7, 8)"},
        {&kSalario, "Between 0 And 1500,5", "SAL_BASI BETWEEN 0 AND 1500.5"},
        {&kSalario, "In (1500,5; 900)", "ID IN (1, 4, 7)"},
        {&kSalario, "Not >0", "SAL_BASI <= 0"},
        {&kIngreso, "Between 01/01/2026 And 31/01/2026", "ID IN (1, 5, 7, 8)"},
        {&kIngreso, "Not 15/01/2026 And Not Null", "FEC_INGR <> '2026-01-15'"},
        {&kHora, "15/01/2026", "ID IN (1, 5, 6)"},
        {&kHora, "Not 15/01/2026", "ID IN (2, 3, 7, 8)"},
        {&kHora, "Between 14/01/2026 And 15/01/2026 Or Is Null", "ID IN (1, 3, 4, 5, 6)"},
        {&kHora, "> 15/01/2026 And < 17/01/2026", "ID = 2"},
    };
    for (const Seleccion &c : casos) {
        SCOPED_TRACE(std::string(c.campo->Nombre.toStdString()) + " " + c.criterio);
        TCriterioQbe criterio;
        ASSERT_NO_THROW(criterio = TCriterioQbe::Leer(*c.campo, QString::fromUtf8(c.criterio), colombia()));
        const QList<int> esperadas = ids(QString::fromUtf8(c.aMano));
        ASSERT_FALSE(esperadas.isEmpty()); // a case that selects nothing proves nothing
        // Nor may a case select all the rows, since a condition that filtered nothing would then
        // pass as well.
        ASSERT_LT(esperadas.size(), static_cast<int>(filas.size()));
        EXPECT_EQ(ids(criterio.Sql()), esperadas) << criterio.Sql().toStdString();
        QList<int> filtradas;
        // Only Verdadero keeps a row, just as WHERE drops a row whose condition is unknown along
        // with one whose condition is false.
        for (const Fila &f : filas)
            if (criterio.Evaluar(valor(f, c.campo->Nombre)) == TLogicoQbe::Verdadero)
                filtradas << f.id;
        EXPECT_EQ(filtradas, esperadas) << "filter";
    }
}

// With Mayusculas set, the column is wrapped in UPPER and the typed text is upper-cased too, so
// the match no longer depends on case although LIKE is case-sensitive on this connection.
TEST_F(QbeCriteriosFilas, WithoutLetterCaseTextsMatchInAnyCase)
{
    TOpcionesQbe o = colombia();
    o.Mayusculas = true;
    const TCriterioQbe c = TCriterioQbe::Leer(kNombre, QStringLiteral("Like ANA* Or o'brien"), o);
    // The equality comes first although it was typed second: terms that compare with a value are
    // gathered ahead of the patterns.
    EXPECT_EQ(c.Sql(), QStringLiteral("(UPPER(NOM_EMPL) = 'O''BRIEN' OR UPPER(NOM_EMPL) LIKE 'ANA%' ESCAPE '!')"));
    // The fixture keeps SQLite's own UPPER, which changes only ASCII letters. That is enough here,
    // since the í of rows 4 and 7 lies beyond the ANA that the pattern fixes.
    EXPECT_EQ(ids(c.Sql()), (QList<int>{1, 2, 4, 7}));
    QList<int> filtradas;
    for (const Fila &f : filas)
        if (c.Evaluar(valor(f, kNombre.Nombre)) == TLogicoQbe::Verdadero)
            filtradas << f.id;
    EXPECT_EQ(filtradas, (QList<int>{1, 2, 4, 7}));
}

// ---- numbers, lists, nesting, letter case, long chains, notices -----------

namespace {

const TCampoQbe kValor = campo("VAL_MONE", ftCurrency, "Valor");

TOpcionesQbe punto()
{
    return TOpcionesQbe{};
} // the point is the decimal separator

} // namespace

// Goes through numbers that are read, numbers that are refused, and the separator each type of
// field uses for lists. The options travel with each accepted case, because the same characters
// mean different things under the two settings.
TEST(QbeCriterios, NumbersAreReadWithTheRegionalSeparatorsAndListsOfNumbersUseOneSeparator)
{
    struct Numero {
        const TCampoQbe *campo;
        const char *criterio;
        TOpcionesQbe opciones;
        const char *sql;
    };
    // In "1.193.898,5..2.000.000" single points group thousands and the double point marks the
    // range. The upper bound is written as 2e+06, which SQL reads as 2000000; the comparison is by
    // text, so it depends on how numbers are formatted.
    const Numero casos[] = {
        {&kSalario, ">= 1.193.898,00", colombia(), "SAL_BASI >= 1193898"},
        {&kSalario, "1193898,5", colombia(), "SAL_BASI = 1193898.5"},
        {&kSalario, "-1.000", colombia(), "SAL_BASI = -1000"},
        {&kSalario, "1.193.898,5..2.000.000", colombia(), "SAL_BASI >= 1193898.5 AND SAL_BASI <= 2e+06"},
        {&kSalario, "In (1.000; 2.500,75)", colombia(), "SAL_BASI IN (1000, 2500.75)"},
        {&kValor, "< -1.234,5678", colombia(), "VAL_MONE < -1234.5678"},
        {&kCodigo, "1.000", colombia(), "COD_EMPL = 1000"},
        {&kCodigo, "Between 1.000 And 12.500", colombia(), "COD_EMPL >= 1000 AND COD_EMPL <= 12500"},
        // Integers take the same list separator as decimal numbers.
        {&kCodigo, "In (1; 2)", colombia(), "COD_EMPL IN (1, 2)"},
        {&kCodigo, "1;2;3", colombia(), "COD_EMPL IN (1, 2, 3)"},
        {&kSalario, "1,5; 2", colombia(), "SAL_BASI IN (1.5, 2)"},
        // Where the point is the decimal separator the comma separates the list.
        {&kSalario, "1193898.5", punto(), "SAL_BASI = 1193898.5"},
        {&kCodigo, "In (1, 2)", punto(), "COD_EMPL IN (1, 2)"},
    };
    for (const Numero &c : casos) {
        SCOPED_TRACE(c.criterio);
        TCriterioQbe criterio;
        ASSERT_NO_THROW(criterio = TCriterioQbe::Leer(*c.campo, QString::fromUtf8(c.criterio), c.opciones));
        EXPECT_EQ(criterio.Sql().toStdString(), std::string(c.sql));
    }

    struct Rechazo {
        const TCampoQbe *campo;
        const char *criterio;
        const char *mensaje;
        int posicion;
    };
    // Thousands must come in groups of three, so the 19 in "1.19.898" spoils the number. With a
    // decimal comma, "In (1, 2)" is not split: the content is taken as one value starting at index
    // 4 and refused, with a hint to use the semicolon. "In(20, 25, 30)" has no space before the
    // bracket, so its value starts at 3.
    const Rechazo rechazos[] = {
        {&kSalario, "1.19.898", "'1.19.898' del campo Salario no es un número válido", 0},
        {&kSalario, "1,000.5", "no es un número válido", 0},
        {&kCodigo, "In (1, 2)", "no es un número entero válido; los valores de una lista de números se separan con «;»", 4},
        {&kCodigo, "1,2", "no es un número entero válido; los valores de una lista de números se separan con «;»", 0},
        {&kSalario, "In(20, 25, 30)", "no es un número válido; los valores de una lista de números se separan con «;»", 3},
        {&kCodigo, "In (10 Or 20)", "se espera ';' o ')'", 7},
    };
    for (const Rechazo &c : rechazos) {
        SCOPED_TRACE(c.criterio);
        try {
            TCriterioQbe::Leer(*c.campo, QString::fromUtf8(c.criterio), colombia());
            ADD_FAILURE() << "accepted";
        } catch (const ECriterioQbe &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.mensaje))) << e.message().toStdString();
            EXPECT_EQ(e.Posicion(), c.posicion) << e.message().toStdString();
        }
    }
    // A decimal number that is one comma between digits gets no hint about lists.
    try {
        // Here the comma is a plausible decimal and the x is the mistake, so advice about list
        // separators would mislead.
        TCriterioQbe::Leer(kSalario, QStringLiteral("1,5x"), colombia());
        ADD_FAILURE() << "accepted";
    } catch (const ECriterioQbe &e) {
        EXPECT_FALSE(e.message().contains(QStringLiteral("«;»"))) << e.message().toStdString();
    }
    EXPECT_EQ(SeparadorListaQbe(ftInteger, colombia().Formato), QStringLiteral(";"));
    EXPECT_EQ(SeparadorListaQbe(ftSmallint, colombia().Formato), QStringLiteral(";"));
    EXPECT_EQ(SeparadorListaQbe(ftInteger, punto().Formato), QStringLiteral(","));
    // Text fields keep the comma even under settings with a decimal comma, since a text has no
    // decimals to confuse it with.
    EXPECT_EQ(SeparadorListaQbe(ftString, colombia().Formato), QStringLiteral(","));
}

// Covers two ways a long text could nest deeply. Brackets are refused past 100 levels, while
// repeated Not is accepted at any length tried here and reduced to its parity.
TEST(QbeCriterios, NestingIsBoundedAndRunsOfNotCostNoStack)
{
    // Wraps 10 in the given number of brackets: anidado(2) is ((10)).
    auto anidado = [](int niveles) { return QString(niveles, u'(') + QStringLiteral("10") + QString(niveles, u')'); };
    // Exactly 100 levels is still accepted, and the redundant brackets leave no trace in the SQL.
    EXPECT_EQ(TCriterioQbe::Leer(kCodigo, anidado(100), colombia()).Sql(), QStringLiteral("COD_EMPL = 10"));
    // 2,630 levels is what a pasted 5 KB text holds; 100,000 what a larger one does.
    for (const int niveles : {101, 2630, 100000}) {
        SCOPED_TRACE(niveles);
        try {
            TCriterioQbe::Leer(kCodigo, anidado(niveles), colombia());
            ADD_FAILURE() << "accepted";
        } catch (const ECriterioQbe &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("anida demasiados paréntesis (el máximo es 100)")))
                << e.message().toStdString();
            // Index 100 is the 101st opening bracket. The place is the same for all three depths,
            // so it marks where the limit is passed and does not depend on how much text follows.
            EXPECT_EQ(e.Posicion(), 100);
        }
    }
    QString nots;
    // 100,000 is even, so these cancel out and leave the plain equality. The criterion after it
    // adds one more Not, making the count odd, and a single NOT remains in its SQL.
    for (int i = 0; i < 100000; ++i)
        nots += QStringLiteral("Not ");
    const TCriterioQbe par = TCriterioQbe::Leer(kCodigo, nots + QStringLiteral("10"), colombia());
    EXPECT_EQ(par.Sql(), QStringLiteral("COD_EMPL = 10"));
    EXPECT_EQ(par.Evaluar(Variant(int64_t(10))), TLogicoQbe::Verdadero);
    const TCriterioQbe impar = TCriterioQbe::Leer(kCodigo, nots + QStringLiteral("Not (10 Or 20)"), colombia());
    EXPECT_EQ(impar.Sql(), QStringLiteral("NOT (COD_EMPL IN (10, 20))"));
    // The words keep the repeated "no" that the SQL drops, so the description follows what was
    // typed.
    EXPECT_TRUE(impar.Descripcion().startsWith(QStringLiteral("COD_EMPL no no no ")));
    EXPECT_TRUE(impar.Descripcion().endsWith(QStringLiteral(" no (es 10 o es 20)")));
}

// A chain of more than eight terms is split into bracketed halves. SQLite parses a flat chain as a
// tree as deep as the chain is long and limits that depth, whereas halving makes the depth grow
// only slowly.
TEST(QbeCriterios, LongChainsAreWrittenAsBalancedTrees)
{
    // Nine terms: two halves of four and five, each a plain run.
    auto like = [](char c) { return QStringLiteral("NOM_EMPL LIKE '%1%' ESCAPE '!'").arg(QLatin1Char(c)); };
    const TCriterioQbe o =
        TCriterioQbe::Leer(kNombre, QStringLiteral("A* Or B* Or C* Or D* Or E* Or F* Or G* Or H* Or I*"), colombia());
    // All nine texts go to one arg call, which replaces the markers in a single pass. Chained
    // calls would scan the inserted texts again, and those contain % signs themselves.
    EXPECT_EQ(o.Sql(),
              QStringLiteral("((%1 OR %2 OR %3 OR %4) OR (%5 OR %6 OR %7 OR %8 OR %9))")
                  .arg(like('A'), like('B'), like('C'), like('D'), like('E'), like('F'), like('G'), like('H'), like('I')));
    const TCriterioQbe y = TCriterioQbe::Leer(
        kCodigo, QStringLiteral("<>1 And <>2 And <>3 And <>4 And <>5 And <>6 And <>7 And <>8 And <>9"), colombia());
    // The same split as for Or, four terms and then five, but without outer brackets: a chain of
    // And at the top stands bare, while a chain of Or is enclosed.
    EXPECT_EQ(y.Sql(), QStringLiteral("(COD_EMPL <> 1 AND COD_EMPL <> 2 AND COD_EMPL <> 3 AND COD_EMPL <> 4) AND "
                                      "(COD_EMPL <> 5 AND COD_EMPL <> 6 AND COD_EMPL <> 7 AND COD_EMPL <> 8 AND COD_EMPL <> 9)"));
    // Eight terms stay one run.
    EXPECT_EQ(
        TCriterioQbe::Leer(kCodigo, QStringLiteral("<>1 And <>2 And <>3 And <>4 And <>5 And <>6 And <>7 And <>8"), colombia())
            .Sql(),
        QStringLiteral("COD_EMPL <> 1 AND COD_EMPL <> 2 AND COD_EMPL <> 3 AND COD_EMPL <> 4 AND COD_EMPL <> 5 AND "
                       "COD_EMPL <> 6 AND COD_EMPL <> 7 AND COD_EMPL <> 8"));
}

// Some texts look like syntax that the criteria do not have. They are still searched for
// literally, and Aviso tells the operator so instead of the criterion being refused.
TEST(QbeCriterios, ATextThatLooksLikeAPatternOrAFunctionIsLookedForAsTypedAndTheOperatorIsTold)
{
    struct TalCual {
        const char *criterio;
        const char *sql;
        const char *aviso; // empty: no notice
    };
    // In "Left(NOM_EMPL, 3)" the comma still separates a list, giving the two odd texts
    // 'Left(NOM_EMPL' and '3)', while the notice quotes the whole text as typed. What sets "Ana
    // (hija)" apart from "Upper(ana)" is the space before the bracket.
    const TalCual casos[] = {
        {"[A-D]*", "NOM_EMPL LIKE '[A-D]%' ESCAPE '!'",
         "«[A-D]*»: se busca el texto tal cual; los corchetes no forman grupos de letras."},
        {"Like [ab]?", "NOM_EMPL LIKE '[ab]_' ESCAPE '!'",
         "«[ab]?»: se busca el texto tal cual; los corchetes no forman grupos de letras."},
        {"Upper(ana)", "NOM_EMPL = 'Upper(ana)'", "«Upper(ana)»: se busca el texto tal cual; los criterios no leen funciones."},
        {"Left(NOM_EMPL, 3)", "NOM_EMPL IN ('Left(NOM_EMPL', '3)')",
         "«Left(NOM_EMPL, 3)»: se busca el texto tal cual; los criterios no leen funciones."},
        {"<> Now()", "NOM_EMPL <> 'Now()'", "«Now()»: se busca el texto tal cual; los criterios no leen funciones."},
        // Quoted, the text is plainly meant; a name with a note in brackets is no function.
        {"'[A-D]*'", "NOM_EMPL = '[A-D]*'", ""},
        {"\"Upper(ana)\"", "NOM_EMPL = 'Upper(ana)'", ""},
        {"Ana (hija)", "NOM_EMPL = 'Ana (hija)'", ""},
        {"A*", "NOM_EMPL LIKE 'A%' ESCAPE '!'", ""},
    };
    for (const TalCual &c : casos) {
        SCOPED_TRACE(c.criterio);
        TCriterioQbe criterio;
        ASSERT_NO_THROW(criterio = TCriterioQbe::Leer(kNombre, QString::fromUtf8(c.criterio), colombia()));
        EXPECT_EQ(criterio.Sql().toStdString(), std::string(c.sql));
        EXPECT_EQ(criterio.Aviso().toStdString(), std::string(c.aviso));
    }
}

// Runs long chains through SQLite itself, whose default limit is an expression depth of 1000.
// Halving 5000 terms ten times leaves runs of five or fewer, so the tree stays far below that
// limit.
TEST_F(QbeCriteriosFilas, ChainsOfThousandsOfTermsRunOnSQLite)
{
    for (const int terminos : {1000, 5000}) {
        SCOPED_TRACE(terminos);
        // One term in the Or chain can match, "Like ana*". The others look for names starting with
        // zz0, zz1 and so on, which no row has.
        QStringList o{QStringLiteral("Like ana*")}, y{QStringLiteral("Is Not Null")};
        for (int i = 0; i < terminos - 1; ++i) {
            o << QStringLiteral("Like zz%1*").arg(i);
            // Codes from 1000 upwards occur in no row, so these terms are true for every row with
            // a code. The exclusions of 10 and 20 are added after the loop, and a chain cut short
            // would let rows 1 and 2 through.
            y << QStringLiteral("<> %1").arg(1000 + i);
        }
        y << QStringLiteral("<> 10") << QStringLiteral("<> 20");
        const TCriterioQbe porNombre = TCriterioQbe::Leer(kNombre, o.join(QStringLiteral(" Or ")), colombia());
        EXPECT_EQ(ids(porNombre.Sql()), (QList<int>{4, 7}));
        const TCriterioQbe porCodigo = TCriterioQbe::Leer(kCodigo, y.join(QStringLiteral(" And ")), colombia());
        EXPECT_EQ(ids(porCodigo.Sql()), (QList<int>{3, 4, 6, 7, 8}));
        // Evaluar must get through the same chain: 10 is excluded only by the next-to-last term,
        // so the answer is false only if the chain is followed that far.
        EXPECT_EQ(porCodigo.Evaluar(Variant(int64_t(10))), TLogicoQbe::Falso);
        EXPECT_EQ(porCodigo.Evaluar(Variant(int64_t(30))), TLogicoQbe::Verdadero);
    }
}

// Checks that the database and Evaluar upper-case letters outside ASCII in the same way. Full
// Unicode upper-casing turns ß into SS, which would make Straße equal to STRASSE; here ß stays as
// it is, so "straße" finds row 1 and not row 2.
TEST(QbeCriterios, WithoutLetterCaseBothSidesAreUpperCasedLetterForLetter)
{
    // The database's UPPER, as the application server's connections have it.
    const QString conexion = vgn::test::uniqueConnectionName(QStringLiteral("qbecase"));
    {
        // The database handle and the query live in this inner block so that both are destroyed
        // before removeDatabase is called after it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conexion);
        db.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.open());
        // Has to come before the queries: SQLite's built-in UPPER leaves ñ and á unchanged, so
        // 'muñoz' would become 'MUñOZ' and not match 'MUÑOZ'.
        ASSERT_TRUE(installSqliteLetterCase(db));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE T (ID INTEGER, NOM_EMPL VARCHAR(30))")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO T VALUES (1, 'Straße'), (2, 'STRASSE'), (3, 'muñoz'), (4, 'Ángel')")));
        struct Caso {
            const char *criterio;
            const char *sql;
            QList<int> filas;
        } casos[] = {
            {"straße", "UPPER(NOM_EMPL) = 'STRAßE'", {1}},
            {"Like *ße", "UPPER(NOM_EMPL) LIKE '%ßE' ESCAPE '!'", {1}},
            {"MUÑOZ", "UPPER(NOM_EMPL) = 'MUÑOZ'", {3}},
            {"á*", "UPPER(NOM_EMPL) LIKE 'Á%' ESCAPE '!'", {4}},
        };
        TOpcionesQbe o = colombia();
        o.Mayusculas = true;
        // The same names in the same order as the INSERT, so that an index plus one is the row's
        // ID in the loop below.
        const QStringList valores = {QStringLiteral("Straße"), QStringLiteral("STRASSE"), QStringLiteral("muñoz"),
                                     QStringLiteral("Ángel")};
        for (const Caso &c : casos) {
            SCOPED_TRACE(c.criterio);
            const TCriterioQbe criterio = TCriterioQbe::Leer(kNombre, QString::fromUtf8(c.criterio), o);
            EXPECT_EQ(criterio.Sql().toStdString(), std::string(c.sql));
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT ID FROM T WHERE ") + criterio.Sql() + QStringLiteral(" ORDER BY ID")))
                << q.lastError().text().toStdString();
            QList<int> seleccion, filtradas;
            while (q.next())
                seleccion << q.value(0).toInt();
            EXPECT_EQ(seleccion, c.filas);
            for (int i = 0; i < valores.size(); ++i)
                if (criterio.Evaluar(Variant(valores[i])) == TLogicoQbe::Verdadero)
                    filtradas << i + 1;
            EXPECT_EQ(filtradas, c.filas) << "filter";
        }
    }
    QSqlDatabase::removeDatabase(conexion);
}
