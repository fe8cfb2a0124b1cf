// The query-by-example button against a real SQLite database: every statement
// it writes is run, so a statement that is not valid SQL fails the test. The
// criteria window is answered through the application object's responders.

#include "host/QbeVentana.h"
#include "host/TVSDBQbe.h"

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/RDatabase.h"
#include "platform/data/RQuery.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "test_support.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// A dataset whose command text runs on a SQLite connection: what the remote
// client dataset does through its provider, without the server in between.
class SqlDataSet : public TClientDataSet {
public:
    // The schema maps upper-case column names to field definitions, because SQLite results do not
    // carry the field types the dataset needs.
    SqlDataSet(QString connection, QHash<QString, TFieldDef> schema)
        : connection_(std::move(connection)), schema_(std::move(schema))
    {
    }
    QString CommandText() const { return commandText_; }
    // Closes first, so rows read with the old statement never stand beside the new text and the
    // next opening has to fetch again.
    void SetCommandText(const QString &text)
    {
        Close();
        commandText_ = text;
    }
    // Counts the statements sent, including those that fail, since it is raised before the
    // statement runs. Tests compare it before and after a step to prove that nothing was queried.
    int fetches = 0;

protected:
    // Fills the packet in two steps: field definitions from the columns of the result, then the
    // rows, each value converted to the type its definition gives. An empty result therefore still
    // yields the full layout.
    void fetchData(TDataPacket &packet) override
    {
        ++fetches;
        QSqlQuery q(QSqlDatabase::database(connection_));
        // The statement is added to the database's own message, so a failing test shows the SQL
        // that was refused.
        if (!q.exec(commandText_))
            throw EDatabaseError(q.lastError().text() + QStringLiteral(" in: ") + commandText_);
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i) {
            // The schema is looked up in upper case, then the name is put back as the statement
            // gave it: cod_empl finds the definition of COD_EMPL but stays in lower case. A column
            // outside the schema, such as an alias, becomes a 40-character string.
            const QString name = rec.fieldName(i).toUpper();
            packet.FieldDefs.Add(schema_.value(name, TFieldDef(name, ftString, 40)));
            packet.FieldDefs.Items(i).Name = rec.fieldName(i);
        }
        while (q.next()) {
            TRecord row;
            for (int i = 0; i < rec.count(); ++i) {
                const QVariant v = q.value(i);
                // The type comes from the definition, not from the value: SQLite types each value
                // on its own, so a whole number may turn up in a FLOAT column.
                const TFieldType t = packet.FieldDefs[i].DataType;
                // Null has to be tested first, since the conversions below would turn it into 0 or
                // an empty text and a missing salary would look like a salary of nothing.
                if (v.isNull())
                    row.push_back(Variant::null());
                else if (t == ftDate || t == ftDateTime)
                    row.push_back(Variant(TDateTime::fromQDateTime(QDateTime::fromString(v.toString(), Qt::ISODate))));
                else if (isIntegerType(t) || t == ftBoolean)
                    row.push_back(Variant(static_cast<int64_t>(v.toLongLong())));
                else if (t == ftFloat)
                    row.push_back(Variant(v.toDouble()));
                else
                    row.push_back(Variant(v.toString()));
            }
            packet.Rows.push_back(std::move(row));
        }
    }

private:
    QString connection_;
    QHash<QString, TFieldDef> schema_;
    QString commandText_;
};

// Each test gets its own in-memory database with four employees, a dataset on it and the button
// under test. Most tests start with prepare, then either call the button's methods directly or
// press it and answer the window.
class Qbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A connection name of its own keeps fixtures apart in Qt's global list of connections.
        // The in-memory database lives only as long as this connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(
            QStringLiteral("CREATE TABLE BI_EMPLE (COD_EMPR SMALLINT, COD_EMPL INTEGER, NOM_EMPL VARCHAR(25), SAL_BASI FLOAT, "
                           "FEC_INGR DATE, ACT_HORA TIMESTAMP, ACT_USUA VARCHAR(10), IND_ACTI BOOLEAN)")));
        // The rows sit on the edges the criteria must get right: a quote and a percent sign inside
        // names, a null salary and date, and times just outside 15 January: 23:59:59 on the 14th
        // and 00:00:00 on the 16th. Dates are ISO text, which sorts in time order, so comparing
        // them as text works. Three employees belong to company 1 and one to company 2.
        const char *rows[] = {
            "(1, 10, 'Ana', 1500.5, '2026-01-15', '2026-01-15T08:30:00', 'adm', 1)",
            "(1, 20, 'O''Brien', 2000, '2025-12-31', '2026-01-16T00:00:00', 'adm', 0)",
            "(1, 30, '100% Algodón', NULL, NULL, '2026-01-14T23:59:59', 'ops', 1)",
            "(2, 40, 'ana maría', 900, '2026-02-01', '2026-02-01T10:00:00', 'ops', 0)",
        };
        for (const char *r : rows)
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO BI_EMPLE VALUES ") + QString::fromUtf8(r)));
        // Keyed by the upper-case name, which is how fetchData looks them up.
        for (const TFieldDef &d :
             {TFieldDef(QStringLiteral("COD_EMPR"), ftSmallint), TFieldDef(QStringLiteral("COD_EMPL"), ftInteger),
              TFieldDef(QStringLiteral("NOM_EMPL"), ftString, 25), TFieldDef(QStringLiteral("SAL_BASI"), ftFloat),
              TFieldDef(QStringLiteral("FEC_INGR"), ftDate), TFieldDef(QStringLiteral("ACT_HORA"), ftDateTime),
              TFieldDef(QStringLiteral("ACT_USUA"), ftString, 10), TFieldDef(QStringLiteral("IND_ACTI"), ftBoolean)})
            schema.insert(d.Name, d);
        ds = std::make_unique<SqlDataSet>(connection, schema);
        // Set explicitly, so day comes before month in the criteria whatever the regional settings
        // say.
        qbe.SetFormatoFecha(QStringLiteral("dd/mm/yyyy"));
    }
    void TearDown() override
    {
        // The dataset goes before the connection it reads from, as Qt wants nothing in use on a
        // connection that is being removed.
        ds.reset();
        QSqlDatabase::removeDatabase(connection);
    }

    // The button on a statement, with its layout fetched as the maintenance form does.
    void prepare(const QString &statement, const QString &company = QString())
    {
        // The statement has to be in the dataset before the button gets it, as it is the base the
        // button builds on.
        ds->SetCommandText(statement);
        qbe.SetDataset(ds.get());
        qbe.Inicializar(false);
        qbe.SetCodEmpresa(company);
        // With a company there is already a condition to continue, so the tail starts with And;
        // without one it is a bare condition. Either way 1=0 brings the columns and no rows.
        qbe.Vquery(company.isEmpty() ? QStringLiteral(" 1=0 ") : QStringLiteral(" And 1=0 "));
        ASSERT_TRUE(ds->Active());
        // Labels can be set only now, because the fields exist once the dataset is open. Later
        // tests expect this label in messages and in the window.
        ds->FieldByName(QStringLiteral("NOM_EMPL"))->SetDisplayLabel(QStringLiteral("Nombre del empleado"));
    }
    // Walks the dataset from the first record to the end, so a filter in force is respected. It
    // leaves the cursor at the end.
    QStringList column(const QString &name)
    {
        QStringList out;
        for (ds->First(); !ds->Eof(); ds->Next())
            out << ds->FieldByName(name)->AsString();
        return out;
    }
    TField &field(const QString &name) { return *ds->FieldByName(name); }

    QString connection = vgn::test::uniqueConnectionName(QStringLiteral("qbe"));
    QHash<QString, TFieldDef> schema;
    std::unique_ptr<SqlDataSet> ds;
    TVSDBQbe qbe;
    // Spanish regional settings for the length of the test: the decimal sign is the comma, so
    // lists of numbers are separated by semicolons.
    ScopedFormatSettings regional{FormatSettings::spanishColombia()};
};

} // namespace

// ---- the two call patterns of Vquery -------------------------------------

struct VqueryCase {
    const char *statement;
    const char *company;
    // Handed to Vquery as it stands: it may start with WHERE, with And, or with neither, and may
    // be empty.
    const char *tail;
    const char *expected; // exact text, or nullptr to check only that it runs
    int rows;
};

// The tail's own leading word must not decide how it is joined. With a condition already there it
// follows AND, otherwise WHERE, so " And 1=0 " after a bare statement with no company must not
// leave an AND without a WHERE.
TEST_F(Qbe, VqueryComposesStatementCompanyAndTailIntoValidSql)
{
    // The brackets around the statement's OR matter: for employees 10 or 40 with company 2, a
    // condition simply added at the end would bind to the second half alone and return employee 10
    // of company 1 as well. With brackets one row is left.
    const VqueryCase cases[] = {
        // The maintenance form: a bare statement, with and without the company.
        {" SELECT * FROM BI_EMPLE", "1", " And 1=0 ", " SELECT * FROM BI_EMPLE WHERE COD_EMPR = 1 AND 1=0", 0},
        {" SELECT * FROM BI_EMPLE", "", " 1=0 ", " SELECT * FROM BI_EMPLE WHERE 1=0", 0},
        {" SELECT * FROM BI_EMPLE", "1", "", " SELECT * FROM BI_EMPLE WHERE COD_EMPR = 1", 3},
        // The picker: statements with and without their own WHERE.
        {" SELECT COD_EMPL, NOM_EMPL  FROM BI_EMPLE  WHERE (COD_EMPR = 1) \r\n", "", " AND 1=0",
         " SELECT COD_EMPL, NOM_EMPL  FROM BI_EMPLE  WHERE (COD_EMPR = 1) AND 1=0", 0},
        {" SELECT COD_EMPL, NOM_EMPL FROM BI_EMPLE\r\n", "", " WHERE 1=0", " SELECT COD_EMPL, NOM_EMPL FROM BI_EMPLE WHERE 1=0",
         0},
        {" SELECT COD_EMPL, NOM_EMPL  FROM BI_EMPLE  WHERE (COD_EMPR = 1) \r\n", "", "", nullptr, 3},
        {"select cod_empl from bi_emple where cod_empr = 2", "", " AND 1=0",
         "select cod_empl from bi_emple WHERE cod_empr = 2 AND 1=0", 0},
        // "WHERE" only inside a name or a sub-select: the statement has no WHERE of its own.
        {"SELECT NOM_EMPL AS NOWHERE FROM BI_EMPLE", "", " AND 1=0", "SELECT NOM_EMPL AS NOWHERE FROM BI_EMPLE WHERE 1=0", 0},
        {"SELECT * FROM (SELECT * FROM BI_EMPLE WHERE COD_EMPR = 1) T", "", " AND 1=0", nullptr, 0},
        {"SELECT * FROM (SELECT * FROM BI_EMPLE WHERE COD_EMPR = 1) T", "", "", nullptr, 3},
        {"SELECT NOM_EMPL FROM BI_EMPLE WHERE NOM_EMPL = 'x WHERE y'", "", " AND 1=0", nullptr, 0},
        // Conditions go before ORDER BY; an OR of the statement is kept apart.
        {"SELECT * FROM BI_EMPLE ORDER BY COD_EMPL DESC", "1", "",
         "SELECT * FROM BI_EMPLE WHERE COD_EMPR = 1 ORDER BY COD_EMPL DESC", 3},
        {"SELECT * FROM BI_EMPLE WHERE COD_EMPL = 10 OR COD_EMPL = 40", "", " AND 1=0",
         "SELECT * FROM BI_EMPLE WHERE (COD_EMPL = 10 OR COD_EMPL = 40) AND 1=0", 0},
        {"SELECT * FROM BI_EMPLE WHERE COD_EMPL = 10 OR COD_EMPL = 40", "2", "", nullptr, 1},
        // A union is queried as a whole.
        {"SELECT COD_EMPR, NOM_EMPL FROM BI_EMPLE UNION SELECT 9, 'X'", "9", "", nullptr, 1},
    };
    for (const VqueryCase &c : cases) {
        SCOPED_TRACE(c.statement);
        SCOPED_TRACE(c.tail);
        ds->SetCommandText(QString::fromUtf8(c.statement));
        qbe.SetDataset(ds.get());
        // The tag is 1 whenever the word occurs anywhere, so it is also 1 for the alias NOWHERE
        // and for a WHERE inside a sub-select. The expected texts show that the statement itself
        // has to be read to place the condition.
        qbe.SetTag(QString::fromUtf8(c.statement).toUpper().contains(QLatin1String("WHERE")) ? 1 : 0);
        qbe.Inicializar(false);
        qbe.SetCodEmpresa(QString::fromUtf8(c.company));
        // On a failure the composed statement is printed, since the case only shows what went in.
        ASSERT_NO_THROW(qbe.Vquery(QString::fromUtf8(c.tail))) << ds->CommandText().toStdString();
        if (c.expected) {
            EXPECT_EQ(ds->CommandText().toStdString(), std::string(c.expected));
        }
        EXPECT_TRUE(ds->Active());
        EXPECT_EQ(ds->RecordCount(), c.rows) << ds->CommandText().toStdString();
        // Also holds for the cases without rows: fetching the columns is what 1=0 is for.
        EXPECT_GT(ds->FieldCount(), 0);
    }
}

TEST_F(Qbe, VqueryKeepsTheBaseStatementAcrossRuns)
{
    // The picker fetches the layout first and then the full list: the second
    // run must not build on the first one's tail.
    ds->SetCommandText(QStringLiteral(" SELECT COD_EMPL FROM BI_EMPLE"));
    qbe.SetDataset(ds.get());
    // First run, for the layout only.
    qbe.Vquery(QStringLiteral(" WHERE 1=0"));
    EXPECT_EQ(ds->RecordCount(), 0);
    // If this run started from the previous text, WHERE 1=0 would still be there and no row would
    // come back instead of four.
    qbe.Vquery(QString());
    EXPECT_EQ(ds->CommandText(), QStringLiteral(" SELECT COD_EMPL FROM BI_EMPLE"));
    EXPECT_EQ(ds->RecordCount(), 4);
}

// The company code is written into the statement as a number without quotes, so any text that is
// not one has to be refused.
TEST_F(Qbe, CompanyCodeMustBeANumber)
{
    ds->SetCommandText(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    qbe.SetDataset(ds.get());
    qbe.SetCodEmpresa(QStringLiteral("1 OR 1=1"));
    EXPECT_THROW(qbe.Vquery(QString()), EConvertError);
    // The refusal comes before the dataset is opened, so no part of the statement has run.
    EXPECT_FALSE(ds->Active());
}

TEST_F(Qbe, WithoutADatasetTheButtonSaysSo)
{
    TVSDBQbe lone;
    // Called from code the error goes to the caller; the click below shows the same lack in a
    // message box.
    EXPECT_THROW(lone.Vquery(QString()), EDatabaseError);
    ScopedMessageBoxCapture boxes;
    lone.click(); // the error reaches the error display, not the event loop
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_TRUE(boxes.calls()[0].text.contains(QStringLiteral("conjunto de datos")));
}

// ---- the grammar of a criterion ------------------------------------------

struct GrammarCase {
    const char *field;
    const char *criterion;
    // The whole condition in the first test that uses this type, and only a fragment of the error
    // message in the second.
    const char *condition;
};

TEST_F(Qbe, CriteriaBecomeConditionsWithEveryLiteralWrittenForItsType)
{
    // Needed even though only text is produced: the fields passed to CondicionCampo exist once the
    // layout has been fetched.
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    // In a pattern * becomes % and ? becomes _, while %, _ and ! typed by the user get a ! in
    // front: a_b!* turns into a!_b!!%. A quoted text loses its special meaning, so 'A*' is
    // compared as it stands. A day given for a date-and-time field means the whole day, from its
    // midnight up to but not including the next, so "<=15/01/2026" becomes a less-than on the
    // 16th.
    const GrammarCase cases[] = {
        {"NOM_EMPL", "", ""},
        {"NOM_EMPL", "  ", ""},
        {"NOM_EMPL", "Ana", "NOM_EMPL = 'Ana'"},
        {"NOM_EMPL", "O'Brien", "NOM_EMPL = 'O''Brien'"},
        // Or is a keyword now: the whole text is searched for in quotes.
        {"NOM_EMPL", "\"x' OR '1'='1\"", "NOM_EMPL = 'x'' OR ''1''=''1'"},
        {"NOM_EMPL", "'It''s'", "NOM_EMPL = 'It''s'"},
        {"NOM_EMPL", "A*", "NOM_EMPL LIKE 'A%' ESCAPE '!'"},
        {"NOM_EMPL", "?na", "NOM_EMPL LIKE '_na' ESCAPE '!'"},
        {"NOM_EMPL", "100%*", "NOM_EMPL LIKE '100!%%' ESCAPE '!'"},
        {"NOM_EMPL", "a_b!*", "NOM_EMPL LIKE 'a!_b!!%' ESCAPE '!'"},
        {"NOM_EMPL", "<>A*", "NOM_EMPL NOT LIKE 'A%' ESCAPE '!'"},
        {"NOM_EMPL", "'A*'", "NOM_EMPL = 'A*'"},
        {"NOM_EMPL", ">=M", "NOM_EMPL >= 'M'"},
        {"NOM_EMPL", "!= Ana", "NOM_EMPL <> 'Ana'"},
        {"NOM_EMPL", "A..M", "NOM_EMPL >= 'A' AND NOM_EMPL <= 'M'"},
        {"NOM_EMPL", "Ana,Luis", "NOM_EMPL IN ('Ana', 'Luis')"},
        {"NOM_EMPL", "'Pérez, Juan', Ana", "NOM_EMPL IN ('Pérez, Juan', 'Ana')"},
        {"NOM_EMPL", "Ana,L*", "(NOM_EMPL = 'Ana' OR NOM_EMPL LIKE 'L%' ESCAPE '!')"},
        {"NOM_EMPL", "Ana,NULL", "(NOM_EMPL = 'Ana' OR NOM_EMPL IS NULL)"},
        {"NOM_EMPL", "NULL", "NOM_EMPL IS NULL"},
        {"NOM_EMPL", "not null", "NOM_EMPL IS NOT NULL"},
        {"NOM_EMPL", "'NULL'", "NOM_EMPL = 'NULL'"},
        {"COD_EMPL", "10", "COD_EMPL = 10"},
        {"COD_EMPL", " <> 5 ", "COD_EMPL <> 5"},
        {"COD_EMPL", ">=-3", "COD_EMPL >= -3"},
        {"COD_EMPL", "10..20", "COD_EMPL >= 10 AND COD_EMPL <= 20"},
        {"COD_EMPL", "..20", "COD_EMPL <= 20"},
        {"COD_EMPL", "10..", "COD_EMPL >= 10"},
        {"COD_EMPL", "10; 20;30", "COD_EMPL IN (10, 20, 30)"},
        {"COD_EMPR", "-32768", "COD_EMPR = -32768"},
        {"SAL_BASI", "1500,5", "SAL_BASI = 1500.5"},
        {"SAL_BASI", "> 0,1", "SAL_BASI > 0.1"},
        {"SAL_BASI", "1E20", "SAL_BASI = 1e+20"},
        {"SAL_BASI", "1,5;2", "SAL_BASI IN (1.5, 2)"},
        {"SAL_BASI", "'1,5';'2'", "SAL_BASI IN (1.5, 2)"},
        {"SAL_BASI", "-0,25..1500,5", "SAL_BASI >= -0.25 AND SAL_BASI <= 1500.5"},
        {"FEC_INGR", "15/01/2026", "FEC_INGR = '2026-01-15'"},
        {"FEC_INGR", "01/01/2026..31/01/2026", "FEC_INGR >= '2026-01-01' AND FEC_INGR <= '2026-01-31'"},
        {"ACT_HORA", "15/01/2026", "ACT_HORA >= '2026-01-15T00:00:00' AND ACT_HORA < '2026-01-16T00:00:00'"},
        {"ACT_HORA", "<>15/01/2026", "(ACT_HORA < '2026-01-15T00:00:00' OR ACT_HORA >= '2026-01-16T00:00:00')"},
        {"ACT_HORA", "<=15/01/2026", "ACT_HORA < '2026-01-16T00:00:00'"},
        {"ACT_HORA", ">15/01/2026", "ACT_HORA >= '2026-01-16T00:00:00'"},
        {"ACT_HORA", "15/01/2026 08:30", "ACT_HORA = '2026-01-15T08:30:00'"},
        {"IND_ACTI", "Sí", "IND_ACTI = '1'"},
        {"IND_ACTI", "no", "IND_ACTI = '0'"},
        {"IND_ACTI", "<> verdadero", "IND_ACTI <> '1'"},
    };
    for (const GrammarCase &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.criterion);
        QString got;
        ASSERT_NO_THROW(got = qbe.CondicionCampo(field(QString::fromUtf8(c.field)), QString::fromUtf8(c.criterion)));
        EXPECT_EQ(got.toStdString(), std::string(c.condition));
        // A blank criterion gives an empty condition, which means no restriction and cannot follow
        // a WHERE.
        if (!got.isEmpty()) {
            // Every condition is valid SQL on its own.
            QSqlQuery q(QSqlDatabase::database(connection));
            // Run against the real table, so a condition that only looks right in the expected
            // text fails here.
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE WHERE ") + got))
                << q.lastError().text().toStdString();
        }
    }
}

// Refusal is by exception, and the message must give the reason and name the field by its display
// label, as the operator knows it.
TEST_F(Qbe, CriteriaThatDoNotFitTheirFieldAreRefusedWithAClearMessage)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    // The ranges follow the field type: 40000 does not fit the SMALLINT company code, whose
    // highest value is 32767, though it would fit the INTEGER employee code. "1,5..2" fails on an
    // integer field because its lower end is a decimal.
    const GrammarCase cases[] = {
        {"COD_EMPL", "abc", "no es un número entero válido"},
        {"COD_EMPL", "1,5..2", "no es un número entero válido"},
        {"COD_EMPL", "$1F", "no es un número entero válido"},
        {"COD_EMPL", "99999999999", "fuera del rango"},
        {"COD_EMPR", "40000", "fuera del rango"},
        {"COD_EMPL", "1*", "no admite comodines"},
        {"SAL_BASI", "12x", "no es un número válido"},
        {"SAL_BASI", "1.5", "no es un número válido"}, // the regional decimal separator is the comma
        {"FEC_INGR", "31/02/2026", "no es una fecha válida"},
        {"FEC_INGR", "mañana", "no es una fecha válida"},
        {"ACT_HORA", "15/13/2026..", "no es una fecha válida"},
        {"IND_ACTI", "quizás", "no es un valor lógico válido"},
        {"IND_ACTI", "0..1", "no admite rangos"},
        {"IND_ACTI", "> 0", "no se aplica"},
        {"NOM_EMPL", "'abc", "Falta cerrar las comillas"},
        {"NOM_EMPL", "'abc'd", "Sobra texto"},
        {"NOM_EMPL", "x' OR '1'='1", "Sobra texto"},
        {"NOM_EMPL", ">=", "Falta el valor"},
        {"NOM_EMPL", "a,,b", "elemento vacío"},
        {"NOM_EMPL", ">A*", "no admite comodines"},
        {"NOM_EMPL", "a..b..c", "desde..hasta"},
        {"NOM_EMPL", "..", "no tiene extremos"},
    };
    for (const GrammarCase &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.criterion);
        // Caught by hand rather than with EXPECT_THROW because the message is examined too; any
        // other exception type still fails the test.
        try {
            qbe.CondicionCampo(field(QString::fromUtf8(c.field)), QString::fromUtf8(c.criterion));
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.condition))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(field(QString::fromUtf8(c.field)).DisplayLabel()));
        }
    }
}

// Both sides are raised to upper case: the column by UPPER in the statement, the text before it is
// written.
TEST_F(Qbe, UpperCaseComparesTextsWithoutRegardToCase)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    qbe.SetSQLUpperCase(true);
    EXPECT_EQ(qbe.CondicionCampo(field(QStringLiteral("NOM_EMPL")), QStringLiteral("ana*")),
              QStringLiteral("UPPER(NOM_EMPL) LIKE 'ANA%' ESCAPE '!'"));
    // Employee 40, "ana maría", comes from company 2 and appears because no company was set. The
    // rows alone would not prove the setting, since SQLite's LIKE ignores the case of plain
    // letters by default; the condition checked above does.
    qbe.AplicarCriterios({{QStringLiteral("NOM_EMPL"), QStringLiteral("ana*")}});
    EXPECT_EQ(column(QStringLiteral("COD_EMPL")), (QStringList{"10", "40"}));
    // Numbers are not touched by the setting.
    EXPECT_EQ(qbe.CondicionCampo(field(QStringLiteral("COD_EMPL")), QStringLiteral("10")), QStringLiteral("COD_EMPL = 10"));
}

TEST_F(Qbe, DateFormatSettingDecidesHowDatesAreRead)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    qbe.SetFormatoFecha(QStringLiteral("yyyy-mm-dd"));
    // The format governs how the criterion is read. The literal in the statement stays in ISO
    // form, as the later checks with other formats show too.
    EXPECT_EQ(qbe.CondicionCampo(field(QStringLiteral("FEC_INGR")), QStringLiteral("2026-01-15")),
              QStringLiteral("FEC_INGR = '2026-01-15'"));
    // The order accepted until now is refused once the format has changed, rather than guessed at.
    EXPECT_THROW(qbe.CondicionCampo(field(QStringLiteral("FEC_INGR")), QStringLiteral("15/01/2026")), EConvertError);
    // The picker's setting, written with a capital month.
    qbe.SetFormatoFecha(QStringLiteral("dd/MM/yyyy"));
    EXPECT_EQ(qbe.CondicionCampo(field(QStringLiteral("FEC_INGR")), QStringLiteral("15/01/2026")),
              QStringLiteral("FEC_INGR = '2026-01-15'"));
    // Empty: the regional short date format.
    qbe.SetFormatoFecha(QString());
    EXPECT_EQ(qbe.CondicionCampo(field(QStringLiteral("FEC_INGR")), QStringLiteral("15/01/2026")),
              QStringLiteral("FEC_INGR = '2026-01-15'"));
}

// ---- criteria applied to the dataset -------------------------------------

struct SelectionCase {
    const char *field;
    const char *criterion;
    // The employee codes expected, in the order the rows are read.
    QStringList employees;
};

// Goes one step further than the grammar tests: the criteria are run, and the rows that come back
// are compared.
TEST_F(Qbe, AppliedCriteriaSelectTheRowsTheyDescribe)
{
    // The range 14/01/2026..15/01/2026 on the time field shows the day limits at work: it takes
    // employee 30 at 23:59:59 on the 14th and employee 10 on the 15th, and leaves out employee 20,
    // whose time is the midnight that begins the 16th. ">= 01/01/2026" drops employee 30, whose
    // date is null.
    const SelectionCase cases[] = {
        {"NOM_EMPL", "O'Brien", {"20"}},      {"NOM_EMPL", "100%*", {"30"}},
        {"NOM_EMPL", "A*", {"10"}},           {"NOM_EMPL", "NULL", {}},
        {"SAL_BASI", "NULL", {"30"}},         {"SAL_BASI", "NOT NULL", {"10", "20"}},
        {"SAL_BASI", "1500,5", {"10"}},       {"COD_EMPL", "10;30", {"10", "30"}},
        {"COD_EMPL", "15..30", {"20", "30"}}, {"FEC_INGR", ">= 01/01/2026", {"10"}},
        {"ACT_HORA", "15/01/2026", {"10"}},   {"ACT_HORA", "14/01/2026..15/01/2026", {"10", "30"}},
        {"IND_ACTI", "Sí", {"10", "30"}},
    };
    for (const SelectionCase &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.criterion);
        // Prepared anew for each case, so no criterion carries over to the next. Company 1 keeps
        // employee 40 out of every result.
        prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"), QStringLiteral("1"));
        ASSERT_NO_THROW(qbe.AplicarCriterios({{QString::fromUtf8(c.field), QString::fromUtf8(c.criterion)}}))
            << ds->CommandText().toStdString();
        // Joined into one text so a failure prints both lists on one line, next to the statement.
        EXPECT_EQ(column(QStringLiteral("COD_EMPL")).join(u','), c.employees.join(u',')) << ds->CommandText().toStdString();
        EXPECT_TRUE(ds->CommandText().contains(QStringLiteral("COD_EMPR = 1")));
    }
}

// The first criterion is fine and the second is not. Both have to be translated before the dataset
// is touched, or the statement would change, or run, with half of what was asked.
TEST_F(Qbe, OneWrongCriterionRunsNothing)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"), QStringLiteral("1"));
    const QString before = ds->CommandText();
    const int fetches = ds->fetches;
    EXPECT_THROW(qbe.AplicarCriterios({{QStringLiteral("NOM_EMPL"), QStringLiteral("Ana")},
                                       {QStringLiteral("SAL_BASI"), QStringLiteral("mucho")}}),
                 EConvertError);
    EXPECT_EQ(ds->CommandText(), before);
    EXPECT_EQ(ds->fetches, fetches);
}

TEST_F(Qbe, RefrescarDecidesWhetherTheSameStatementIsReadAgain)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    qbe.AplicarCriterios({{QStringLiteral("COD_EMPL"), QStringLiteral("10")}});
    // Taken after the first run, so the count stands for a statement that has already been read.
    const int fetches = ds->fetches;
    qbe.AplicarCriterios({{QStringLiteral("COD_EMPL"), QStringLiteral("10")}});
    // The same criteria give the same statement, and the rows already read are kept.
    EXPECT_EQ(ds->fetches, fetches);
    qbe.SetRefrescar(true);
    qbe.AplicarCriterios({{QStringLiteral("COD_EMPL"), QStringLiteral("10")}});
    EXPECT_EQ(ds->fetches, fetches + 1);
}

TEST_F(Qbe, FilteringTheRowsAlreadyReadMatchesTheQuery)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    // Reads all four employees first, because the filter works only on rows that are already in
    // the dataset.
    qbe.Vquery(QString());
    ASSERT_EQ(ds->RecordCount(), 4);
    const int fetches = ds->fetches;
    qbe.SetSQLUpperCase(true);
    qbe.SetPermiteFiltro(true);
    // The second argument asks for a filter on those rows instead of a new query.
    qbe.AplicarCriterios({{QStringLiteral("NOM_EMPL"), QStringLiteral("ana*")}}, true);
    EXPECT_EQ(ds->fetches, fetches); // no new query
    EXPECT_EQ(column(QStringLiteral("COD_EMPL")), (QStringList{"10", "40"}));
    // This filter replaces the earlier one: employee 20 comes in although the name does not begin
    // with ana. Employee 10 falls out for a time on the 15th and employee 30 for a null salary,
    // which leaves 20 and 40.
    qbe.AplicarCriterios(
        {{QStringLiteral("ACT_HORA"), QStringLiteral("<>15/01/2026")}, {QStringLiteral("SAL_BASI"), QStringLiteral("NOT NULL")}},
        true);
    EXPECT_EQ(column(QStringLiteral("COD_EMPL")), (QStringList{"20", "40"}));
    // A new selection removes the filter.
    qbe.Inicializar(false);
    // The four rows were in the dataset all along, so they come back without a query.
    EXPECT_EQ(ds->RecordCount(), 4);
    EXPECT_FALSE(ds->Filtered());
}

// ---- the click and the criteria window -----------------------------------

TEST_F(Qbe, ClickFiresOnClickThenAsksAndRunsTheCriteria)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"), QStringLiteral("1"));
    QStringList order;
    QString recordedAtClick;
    // Keeps the statement as it stands when the handler runs. The check further down finds the
    // layout statement there, which shows that the handler comes before any criterion is applied.
    qbe.OnClick = [&](QObject *sender) {
        EXPECT_EQ(sender, &qbe);
        order << QStringLiteral("OnClick");
        recordedAtClick = ds->CommandText();
    };
    QStringList labels;
    // Answers the criteria window in the operator's place. It has to be in scope before the click,
    // which does not return until the window has been dealt with.
    ScopedDialogResponder answer([&](QDialog &dialog) {
        order << QStringLiteral("window");
        // Only labels whose names begin with Lb are gathered, without the help text; the
        // comparison is by contents, so other labels among them do no harm.
        for (QLabel *lb : dialog.findChildren<QLabel *>())
            if (lb->objectName().startsWith(QLatin1String("Lb")) && lb->objectName() != QLatin1String("LbAyuda"))
                labels << lb->text();
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtNOM_EMPL"))->setText(QStringLiteral("O'Brien,Ana"));
        dialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
    });
    qbe.click();
    EXPECT_EQ(order, (QStringList{"OnClick", "window"}));
    EXPECT_EQ(recordedAtClick, QStringLiteral(" SELECT * FROM BI_EMPLE WHERE COD_EMPR = 1 AND 1=0"));
    // Fields by display label; the audit column only for audit users.
    EXPECT_TRUE(labels.contains(QStringLiteral("Nombre del empleado")));
    EXPECT_TRUE(labels.contains(QStringLiteral("COD_EMPL")));
    EXPECT_FALSE(labels.contains(QStringLiteral("ACT_USUA")));
    // The layout's 1=0 is gone: the criteria are joined to the base statement and the company, not
    // to the last text that was run.
    EXPECT_EQ(ds->CommandText(),
              QStringLiteral(" SELECT * FROM BI_EMPLE WHERE COD_EMPR = 1 AND NOM_EMPL IN ('O''Brien', 'Ana')"));
    // The rows keep the table's order, not the order of the names in the list.
    EXPECT_EQ(column(QStringLiteral("COD_EMPL")), (QStringList{"10", "20"}));
}

// A criterion that cannot be read keeps the window open, so the operator can correct it; the
// dataset must be left exactly as it was.
TEST_F(Qbe, ABadNumberOrDateInTheWindowIsShownAndNothingRuns)
{
    struct Input {
        const char *edit;
        const char *text;
        // A part of the message that names the faulty piece. For "1..x" that is the upper end
        // alone, not the whole range.
        const char *shown;
    };
    for (const Input &in : {Input{"EdtCOD_EMPL", "abc", "'abc'"}, Input{"EdtFEC_INGR", "32/01/2026", "'32/01/2026'"},
                            Input{"EdtSAL_BASI", "1..x", "'x'"}, Input{"EdtNOM_EMPL", "'abc", "comillas"}}) {
        SCOPED_TRACE(in.text);
        prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"), QStringLiteral("1"));
        const QString before = ds->CommandText();
        const int fetches = ds->fetches;
        const QStringList kv = {QString::fromUtf8(in.edit), QString::fromUtf8(in.text)};
        bool stillOpen = false;
        ScopedMessageBoxCapture boxes;
        ScopedDialogResponder answer([&](QDialog &dialog) {
            dialog.findChild<QLineEdit *>(kv[0])->setText(kv[1]);
            dialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
            // Read right after Accept is pressed, while the window is still there to be asked.
            stillOpen = dialog.isVisible();
        });
        qbe.click();
        EXPECT_TRUE(stillOpen);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].caption, QStringLiteral("Consulta por Ejemplo"));
        EXPECT_TRUE(boxes.calls()[0].flags & MB_ICONERROR);
        EXPECT_TRUE(boxes.calls()[0].text.contains(QString::fromUtf8(in.shown))) << boxes.calls()[0].text.toStdString();
        EXPECT_EQ(ds->CommandText(), before);
        EXPECT_EQ(ds->fetches, fetches);
    }
}

TEST_F(Qbe, CancelRunsNothingAndAuditUsersSeeTheAuditColumns)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    // Passing true marks an audit user. prepare passed false, so this call has to come after it.
    qbe.Inicializar(true);
    const int fetches = ds->fetches;
    bool auditOffered = false;
    ScopedDialogResponder answer([&](QDialog &dialog) {
        auditOffered = dialog.findChild<QLineEdit *>(QStringLiteral("EdtACT_USUA")) != nullptr;
        // Typed so that Cancel has something to discard: no fetch may follow even with a valid
        // criterion in place.
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtCOD_EMPL"))->setText(QStringLiteral("10"));
        dialog.findChild<QPushButton *>(QStringLiteral("BtnCancelar"))->click();
    });
    qbe.click();
    EXPECT_TRUE(auditOffered);
    EXPECT_EQ(ds->fetches, fetches);
}

TEST_F(Qbe, CriteriaComeBackForTheSameStatementForTheRestOfTheSession)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    QString shown;
    QString typed = QStringLiteral("A*");
    // The box is read before it is overwritten, so shown holds what the window opened with and
    // typed what the next opening should offer.
    ScopedDialogResponder answer([&](QDialog &dialog) {
        auto *edt = dialog.findChild<QLineEdit *>(QStringLiteral("EdtNOM_EMPL"));
        shown = edt->text();
        edt->setText(typed);
        dialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
    });
    qbe.click();
    EXPECT_TRUE(shown.isEmpty());
    qbe.click();
    EXPECT_EQ(shown, QStringLiteral("A*"));
    // A new selection on the same statement, as after a run or a new pick
    // of the same definition, still offers them.
    qbe.Inicializar(false);
    // The criteria in force are cleared, yet the next click still offers A*: what is remembered
    // for a statement is kept apart from what is applied.
    EXPECT_TRUE(qbe.Criterios().isEmpty());
    qbe.click();
    EXPECT_EQ(shown, QStringLiteral("A*"));
    // Another statement has criteria of its own ...
    typed = QStringLiteral("Ana");
    // The memory goes by statement, so this one, used for the first time here, opens empty.
    prepare(QStringLiteral(" SELECT COD_EMPL, NOM_EMPL FROM BI_EMPLE"));
    qbe.click();
    EXPECT_TRUE(shown.isEmpty());
    // ... and the first one's come back with it.
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    qbe.click();
    EXPECT_EQ(shown, QStringLiteral("A*"));
    // Switched off, the window opens empty.
    qbe.SetConservarCriterios(false);
    qbe.click();
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Qbe, WindowOffersTheFilterOnlyWhenAllowed)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    qbe.Vquery(QString());
    // Starts as true so that finding it false after the first click is a result of the window and
    // not of the initial value.
    bool offered = true;
    qbe.SetPermiteFiltro(false);
    ScopedDialogResponder answer([&](QDialog &dialog) {
        offered = dialog.findChild<QCheckBox *>(QStringLiteral("ChkFiltrar")) != nullptr;
        // On the first opening there is no box to tick, so the criterion runs as a query; on the
        // second it is ticked and the same criterion becomes a filter.
        if (auto *chk = dialog.findChild<QCheckBox *>(QStringLiteral("ChkFiltrar")))
            chk->setChecked(true);
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtCOD_EMPL"))->setText(QStringLiteral("40"));
        dialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
    });
    qbe.click();
    EXPECT_FALSE(offered);
    qbe.SetPermiteFiltro(true);
    // Taken after the first click, which did run a query, so only the second one is measured.
    const int fetches = ds->fetches;
    qbe.click();
    EXPECT_TRUE(offered);
    EXPECT_EQ(ds->fetches, fetches);
    EXPECT_EQ(column(QStringLiteral("COD_EMPL")), (QStringList{"40"}));
}

// Within a row the criteria are joined by AND, and the rows among themselves by OR. Empty rows add
// nothing: here only the first and the O2 row are filled.
TEST_F(Qbe, RowsOOfTheWindowAreOredAndTheWordsSayWhatWillRun)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"), QStringLiteral("1"));
    QString palabras;
    int filas = 0;
    ScopedDialogResponder answer([&](QDialog &dialog) {
        // The criteria row and two rows "o" from the start; one more on request.
        for (const char *name : {"EdtNOM_EMPL", "EdtO1_NOM_EMPL", "EdtO2_NOM_EMPL"})
            EXPECT_NE(dialog.findChild<QLineEdit *>(QString::fromLatin1(name)), nullptr) << name;
        // The third extra row must not exist yet, or the button pressed next would prove nothing.
        EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("EdtO3_NOM_EMPL")), nullptr);
        dialog.findChild<QPushButton *>(QStringLiteral("BtnOtraFila"))->click();
        EXPECT_NE(dialog.findChild<QLineEdit *>(QStringLiteral("EdtO3_NOM_EMPL")), nullptr);
        // Written with keywords instead of signs: Like A* means the same as A*, Between 5 And 15
        // the same as 5..15, and 30 Or 40 the same as 30;40.
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtNOM_EMPL"))->setText(QStringLiteral("Like A*"));
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtCOD_EMPL"))->setText(QStringLiteral("Between 5 And 15"));
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtO2_COD_EMPL"))->setText(QStringLiteral("30 Or 40"));
        // Read before Accept is pressed, so the words have to follow the typing.
        palabras = dialog.findChild<QLabel *>(QStringLiteral("LbCondicion"))->text();
        filas = static_cast<TFrmCriteriosQbe &>(dialog).FilaCount();
        dialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
    });
    qbe.click();
    // The criteria row, the two rows offered from the start and the one added.
    EXPECT_EQ(filas, 4);
    // The employee code comes first although the name was typed first: the order is that of the
    // fields, not of the typing.
    EXPECT_EQ(palabras, QStringLiteral("Se buscará: (COD_EMPL entre 5 y 15 y Nombre del empleado empieza por 'A') o "
                                       "COD_EMPL es 30 o es 40."));
    EXPECT_EQ(ds->CommandText(),
              QStringLiteral(" SELECT * FROM BI_EMPLE WHERE COD_EMPR = 1 AND ((COD_EMPL >= 5 AND COD_EMPL <= 15 AND "
                             "NOM_EMPL LIKE 'A%' ESCAPE '!') OR COD_EMPL IN (30, 40))"));
    // Company 2's employee 40 stays out: the rows are bracketed inside the company's condition.
    EXPECT_EQ(column(QStringLiteral("COD_EMPL")), (QStringList{"10", "30"}));
    // The rows come back in their places when the window opens again.
    QString o2;
    ScopedDialogResponder again([&](QDialog &dialog) {
        // The text comes back as it was typed, keywords included, and in the O2 row, although the
        // O1 row above it was empty.
        o2 = dialog.findChild<QLineEdit *>(QStringLiteral("EdtO2_COD_EMPL"))->text();
        dialog.findChild<QPushButton *>(QStringLiteral("BtnCancelar"))->click();
    });
    qbe.click();
    EXPECT_EQ(o2, QStringLiteral("30 Or 40"));
}

TEST_F(Qbe, AnUnreadableCriterionInAnyRowIsFocusedAtItsPlaceAndNothingRuns)
{
    struct Entrada {
        const char *edit;
        const char *text;
        // Counted from 0, while the message counts from 1: in "10 Or abc" the unreadable word
        // starts at index 6, which the message calls position 7. When the fault is in the
        // criterion as a whole the selection starts at 0.
        int seleccion; // where the selection starts in the box
        const char *shown;
    };
    for (const Entrada &in : {Entrada{"EdtO1_COD_EMPL", "10 Or abc", 6, "(posición 7)"},
                              Entrada{"EdtO2_NOM_EMPL", "In (a, b", 0, "Falta cerrar el paréntesis de IN"},
                              Entrada{"EdtCOD_EMPL", "Between 1", 0, "BETWEEN desde AND hasta"}}) {
        SCOPED_TRACE(in.text);
        prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"), QStringLiteral("1"));
        const QString before = ds->CommandText();
        const int fetches = ds->fetches;
        bool stillOpen = false;
        // After the click these are only compared as addresses and never followed, since the boxes
        // belong to the window.
        QLineEdit *focused = nullptr, *edit = nullptr;
        int selected = -1;
        QString palabras;
        ScopedMessageBoxCapture boxes;
        ScopedDialogResponder answer([&](QDialog &dialog) {
            edit = dialog.findChild<QLineEdit *>(QString::fromUtf8(in.edit));
            ASSERT_NE(edit, nullptr);
            edit->setText(QString::fromUtf8(in.text));
            // Taken before Accept, to be compared later with the text of the message box.
            palabras = dialog.findChild<QLabel *>(QStringLiteral("LbCondicion"))->text();
            dialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
            stillOpen = dialog.isVisible();
            // The box at fault must have the focus even when it is in one of the lower rows.
            focused = qobject_cast<QLineEdit *>(dialog.focusWidget());
            selected = edit->selectionStart();
        });
        qbe.click();
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(focused, edit);
        EXPECT_EQ(selected, in.seleccion);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].caption, QStringLiteral("Consulta por Ejemplo"));
        EXPECT_TRUE(boxes.calls()[0].text.contains(QString::fromUtf8(in.shown))) << boxes.calls()[0].text.toStdString();
        // The words below the boxes already told the same while typing.
        EXPECT_EQ(palabras, boxes.calls()[0].text);
        EXPECT_EQ(ds->CommandText(), before);
        EXPECT_EQ(ds->fetches, fetches);
    }
}

TEST_F(Qbe, TheWindowTellsWhenAListCouldHaveBeenADecimal)
{
    // Replaces the fixture's settings for this test only: with the point as decimal sign, the
    // comma separates the items of a list.
    ScopedFormatSettings punto{FormatSettings::invariant()};
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    QString antes, despues;
    ScopedDialogResponder answer([&](QDialog &dialog) {
        auto *tipo = dialog.findChild<QLabel *>(QStringLiteral("TipoSAL_BASI"));
        antes = tipo->text();
        // Typed in an extra row, while the notice appears in the one type label of the column,
        // which serves all of its rows.
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtO1_SAL_BASI"))->setText(QStringLiteral("1500,5"));
        despues = tipo->text();
        dialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
    });
    qbe.click();
    EXPECT_EQ(antes, QStringLiteral("Número (lista con ,)"));
    EXPECT_EQ(despues, QStringLiteral("«1500,5» se lee como la lista 1500 o 5; el número decimal se escribe 1500.5."));
    // The notice does not stop the run: the criterion is carried out as the list it was read as,
    // 1500 or 5.
    EXPECT_TRUE(ds->CommandText().endsWith(QStringLiteral("WHERE SAL_BASI IN (1500, 5)"))) << ds->CommandText().toStdString();
}

// With the fixture's decimal comma the separator is the semicolon, and the label of a whole-number
// field names the same one although it takes no decimals.
TEST_F(Qbe, TheWindowNamesTheListSeparatorAndTellsWhenATextIsLookedForAsTyped)
{
    prepare(QStringLiteral(" SELECT * FROM BI_EMPLE"));
    QString entero, numero, aviso;
    ScopedDialogResponder answer([&](QDialog &dialog) {
        entero = dialog.findChild<QLabel *>(QStringLiteral("TipoCOD_EMPL"))->text();
        numero = dialog.findChild<QLabel *>(QStringLiteral("TipoSAL_BASI"))->text();
        // Only the * is a wildcard here. The brackets go into the pattern as ordinary characters,
        // which is why a notice has to tell the operator that they form no group.
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtNOM_EMPL"))->setText(QStringLiteral("[A-D]*"));
        aviso = dialog.findChild<QLabel *>(QStringLiteral("TipoNOM_EMPL"))->text();
        // A notice, not an error: the window still takes the criteria.
        dialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
    });
    qbe.click();
    EXPECT_EQ(entero, QStringLiteral("Entero (lista con ;)"));
    EXPECT_EQ(numero, QStringLiteral("Número (lista con ;)"));
    EXPECT_EQ(aviso, QStringLiteral("«[A-D]*»: se busca el texto tal cual; los corchetes no forman grupos de letras."));
    EXPECT_TRUE(ds->CommandText().endsWith(QStringLiteral("WHERE NOM_EMPL LIKE '[A-D]%' ESCAPE '!'")))
        << ds->CommandText().toStdString();
}

TEST_F(Qbe, ThePictureOfTheCriteriaWindow)
{
    // Taken for the documentation when VGN_CAPTURA_QBE names a file; the
    // window is filled as an operator would fill it in any case.
    prepare(QStringLiteral(" SELECT COD_EMPL, NOM_EMPL, SAL_BASI, FEC_INGR FROM BI_EMPLE"), QStringLiteral("1"));
    // These labels go into the words of the window; the statement still uses the column names.
    field(QStringLiteral("COD_EMPL")).SetDisplayLabel(QStringLiteral("Código"));
    field(QStringLiteral("SAL_BASI")).SetDisplayLabel(QStringLiteral("Salario básico"));
    field(QStringLiteral("FEC_INGR")).SetDisplayLabel(QStringLiteral("Fecha de ingreso"));
    // Empty when the variable is not set. Then no picture is taken, but all the checks still run.
    const QByteArray captura = qgetenv("VGN_CAPTURA_QBE");
    QString palabras;
    ScopedDialogResponder answer([&](QDialog &dialog) {
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtNOM_EMPL"))->setText(QStringLiteral("Like A* Or O'B*"));
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtFEC_INGR"))
            ->setText(QStringLiteral("Between 01/01/2026 And 31/01/2026"));
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtO1_SAL_BASI"))->setText(QStringLiteral(">= 1500 And < 2500"));
        dialog.findChild<QLineEdit *>(QStringLiteral("EdtO1_COD_EMPL"))->setText(QStringLiteral("Not In (10; 30)"));
        palabras = dialog.findChild<QLabel *>(QStringLiteral("LbCondicion"))->text();
        if (!captura.isEmpty()) {
            dialog.resize(760, 330);
            // Brings each box back to the beginning of its text, so a long criterion is not shown
            // by its tail.
            for (QLineEdit *e : dialog.findChildren<QLineEdit *>())
                e->setCursorPosition(0);
            EXPECT_TRUE(dialog.grab().save(QString::fromLocal8Bit(captura)));
        }
        dialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
    });
    qbe.click();
    EXPECT_EQ(palabras, QStringLiteral("Se buscará: (Nombre del empleado (empieza por 'A' o empieza por 'O'B') y "
                                       "Fecha de ingreso entre 01/01/2026 y 31/01/2026) o (Código no es 10 o 30 y "
                                       "Salario básico mayor o igual que 1500 y menor que 2500)."));
    // Employee 10 comes through the first row: the name begins with A and the date is 15 January.
    // O'Brien matches the name there but entered in December, and comes through the second row
    // instead, with code 20 and salary 2000. Employee 30 has neither a date nor a salary.
    EXPECT_EQ(column(QStringLiteral("COD_EMPL")), (QStringList{"10", "20"}));
}

TEST(QbeConsultaDirecta, TheDirectQueryGivesItsConnectionsDialect)
{
    // Declared before the database object, so the file outlives the connection that is open on it.
    vgn::test::SqliteFile archivo;
    RDatabase db;
    db.SetDriverName(QStringLiteral("SQLITE"));
    db.SetParam(QStringLiteral("DATABASE"), archivo.path());
    db.Open();
    db.ExecSQL(QStringLiteral("CREATE TABLE T (COD_EMPL INTEGER, NOM_EMPL VARCHAR(20))"));
    db.ExecSQL(QStringLiteral("INSERT INTO T VALUES (1, 'Ana'), (2, 'O''Brien'), (3, 'Luis')"));
    RQuery q;
    q.SetDatabase(&db);
    q.SQL() = QStringList{QStringLiteral("SELECT * FROM T")};
    TVSDBQbe qbe;
    // With no dataset there is no connection to ask, so the common dialect is the answer.
    EXPECT_EQ(qbe.Dialecto(), TDialectoQbe::Comun);
    // From here the dialect is taken from the driver of the database the query is attached to.
    qbe.SetDataset(&q);
    EXPECT_EQ(qbe.Dialecto(), TDialectoQbe::SQLite);
    // Fetches the layout through the query's own SQL list; the final text below shows that this
    // tail does not stay in it.
    qbe.Vquery(QStringLiteral(" WHERE 1=0"));
    // Two rows of criteria, one field each, so they are joined by OR inside one pair of brackets.
    // "Not <3" is turned round into >= 3. Employee 2 is found by name and employee 3 by code.
    qbe.AplicarCriterios(QList<QMap<QString, QString>>{{{QStringLiteral("NOM_EMPL"), QStringLiteral("O'Brien")}},
                                                       {{QStringLiteral("COD_EMPL"), QStringLiteral("Not <3")}}});
    EXPECT_EQ(q.SQL(), QStringList{QStringLiteral("SELECT * FROM T WHERE (NOM_EMPL = 'O''Brien' OR COD_EMPL >= 3)")});
    QStringList codigos;
    for (q.First(); !q.Eof(); q.Next())
        codigos << q.FieldByName(QStringLiteral("COD_EMPL"))->AsString();
    EXPECT_EQ(codigos, (QStringList{"2", "3"}));
    // Set by hand, the dialect wins over the connection's.
    qbe.SetDialecto(TDialectoQbe::MSSQL);
    EXPECT_EQ(qbe.Dialecto(), TDialectoQbe::MSSQL);
}

TEST(QbeCurrency, AmountsBeyondTheCurrencyRangeAreRefusedWithTheRange)
{
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("VAL_MONE"), ftCurrency);
    ds.CreateDataSet();
    TVSDBQbe qbe;
    // The field is enough to write a condition: the button is given no dataset here.
    const TField &f = *ds.FieldByName(QStringLiteral("VAL_MONE"));
    // The currency type is a 64-bit whole number of ten-thousandths, so its highest amount is
    // 922337203685477.5807. This one just fits and is written with all four decimals.
    EXPECT_EQ(qbe.CondicionCampo(f, QStringLiteral("922337203685477")), QStringLiteral("VAL_MONE = 922337203685477.0000"));
    // One amount too large, one too small behind a comparison sign, and a range whose lower end
    // fits while its upper end does not: the limit has to be checked for every value in the
    // criterion.
    for (const char *criterion : {"1238888888888888888881", "<-1E300", "1..9E18"}) {
        SCOPED_TRACE(criterion);
        try {
            qbe.CondicionCampo(f, QString::fromUtf8(criterion));
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("fuera del rango"))) << e.message().toStdString();
        }
    }
}
