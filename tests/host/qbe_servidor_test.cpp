// The query-by-example button on a client dataset of the application
// server's DtsPTemporal, on SQLite and on PostgreSQL: the
// statements the button writes are run by the real server, and the server's
// count of the selection (GenerarCount) accepts them and agrees with the rows
// the dataset received and with a count made directly on the database.
#include "host/TVSDBQbe.h"

#include "platform/core/FormatSettings.h"
#include "host/RClientDataSet.h"
#include "host/RDCOMConnection.h"
#include "server/Db.h"
#include "backends.h"
#include "server_fixture.h"
#include "wire/ServerIdentity.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Fixture that gives each test its own database, a real server running on it, a logged-in
// connection, a client dataset and the button that composes the dataset's statement. A test sets
// the dataset up through preparar, lets the button rewrite and run the statement, then compares
// three figures: the rows that reached qry_, the count from generarCount, and the count from
// directo, which goes round both the server and the button.
class QbeServidorTest : public vgn::test::BackendTest<> {
protected:
    QbeServidorTest() : db_(postgres()), server_(db_.url())
    {
        // The connection gets the server's identity and address first, because Login needs a
        // server to reach; the dataset is then bound to that connection and to the provider that
        // will run its statements.
        cnx_.SetServerGUID(vgn::wire::serverClassId());
        cnx_.SetServerName(vgn::wire::serverProgramId());
        cnx_.SetAddress(server_.address());
        cnx_.Login(QStringLiteral("ADMIN"), QString::fromLatin1(vgn::test::kDemoPassword), int16_t(1),
                   QStringLiteral("VGnPmtab"));
        qry_.SetRemoteServer(&cnx_);
        qry_.SetProviderName(QStringLiteral("DtsPTemporal"));
        // Fixes how typed dates are read: 01/03/2025 must mean 1 March, which is what the marzo1
        // bounds in the tests assume.
        qbe_.SetFormatoFecha(QStringLiteral("dd/mm/yyyy"));
    }

    // As the maintenance form prepares the button after a pick.
    void preparar(const QString &sentencia, const QString &empresa)
    {
        // The dataset and the button are reused from case to case, so the previous result is
        // closed before the statement changes.
        qry_.Close();
        qry_.SetCommandText(sentencia);
        // Tag 0 goes with a statement that has no WHERE of its own; the picker case that already
        // carries one uses tag 1.
        qbe_.SetTag(0);
        qbe_.SetDataset(&qry_);
        qbe_.Inicializar(false);
        qbe_.SetCodEmpresa(empresa);
        // The condition 1=0 opens the dataset with its columns but no rows. With a company the
        // button has already written WHERE COD_EMPR = 1, so the tail must begin with And; without
        // one the tail is the first condition and And would be a syntax error.
        qbe_.Vquery(empresa.isEmpty() ? QStringLiteral(" 1=0 ") : QStringLiteral(" And 1=0 "));
    }

    // Writes straight to the test database over a connection of its own that lives for this call,
    // so the server sees the change only through the database they share.
    void escribir(const QString &sql, const QVariantList &valores)
    {
        vgn::server::Database db(vgn::server::DbUrl::parse(db_.url(), nullptr), 30000);
        vgn::server::execSql(db.writer(), sql, valores);
    }

    // The reference figure: a hand-written count read directly from the database, so an error in
    // the button or in the server cannot also hide in the expected value.
    int directo(const QString &sql, const QVariantList &valores = {})
    {
        vgn::server::Database db(vgn::server::DbUrl::parse(db_.url(), nullptr), 30000);
        return vgn::server::scalar(db.writer(), sql, valores).toInt();
    }

    // Status and count the server's GenerarCount answers for a selection.
    std::pair<int, int> generarCount(const QString &sentencia, const QString &origen)
    {
        // The server takes the statement and its origin table as one array argument, and answers
        // through the two variables passed by pointer: resultado carries the count and mensaje the
        // text shown if the call is refused.
        Variant parametros = Variant::arrayOf({Variant(sentencia), Variant(origen)});
        Variant resultado;
        QString mensaje;
        const Variant estado = cnx_.AppServer().Call(QStringLiteral("GenerarCount"), {&parametros, &resultado, &mensaje});
        // Status 1 is treated as the failure answer. EXPECT is used because the ASSERT macros
        // return without a value and do not compile in a function that returns one.
        EXPECT_NE(estado.toInt32(), 1) << mensaje.toStdString() << " in: " << sentencia.toStdString();
        // An empty result becomes -1, which no row count can equal, so a missing answer never
        // passes for a selection of 0 rows.
        return {estado.toInt32(), resultado.isEmpty() ? -1 : resultado.toInt32()};
    }

    // Declaration order matters: server_ is built from db_.url(), and members are destroyed in
    // reverse, so the button goes before its dataset, the dataset before the connection, and the
    // server before the database it runs on.
    vgn::test::TestDatabase db_;
    vgn::test::TestServer server_;
    RDCOMConnection cnx_;
    RClientDataSet qry_;
    TVSDBQbe qbe_;
    // Colombian Spanish settings make the comma the decimal sign and the dot the thousands sign.
    // As a member it is set up before the constructor body runs.
    ScopedFormatSettings regional_{FormatSettings::spanishColombia()};
};

// Runs Vquery twice per case, first with a tail that selects nothing and then with an empty one,
// checking the exact text composed and what the server returns for it.
TEST_P(QbeServidorTest, BothCallPatternsOfVqueryRunOnTheServer)
{
    // One call pattern: the base statement, the tag and company given to the button, the tail
    // passed to Vquery, and the full text expected from them.
    struct Caso {
        const char *sentencia;
        int tag;
        const char *empresa;
        const char *cola;
        const char *esperada;
        int campos;
        int filasCompletas; // rows of the same statement run with an empty tail
    };
    // The tails differ in what they bring. " And 1=0 " follows the company condition, " 1=0 "
    // needs the button to add WHERE, and " WHERE 1=0" brings its own. Spacing and the case of And
    // are part of the expected text. The row counts are those of the test data and change with it.
    const Caso casos[] = {
        // The maintenance form, origin table with and without the company column.
        {" SELECT * FROM NO_NOVED", 0, "1", " And 1=0 ", " SELECT * FROM NO_NOVED WHERE COD_EMPR = 1 AND 1=0", 10, 2400},
        {" SELECT * FROM NO_RETFU", 0, "", " 1=0 ", " SELECT * FROM NO_RETFU WHERE 1=0", 8, 1200},
        // The picker, statements with and without their own WHERE.
        {" SELECT TAB_ORIG, TAB_DEST, DES_CRIP  FROM GN_MNTAB  WHERE (COD_EMPR = 1) ", 1, "", " AND 1=0",
         " SELECT TAB_ORIG, TAB_DEST, DES_CRIP  FROM GN_MNTAB  WHERE (COD_EMPR = 1) AND 1=0", 3, 3},
        {" SELECT TAB_ORIG, TAB_DEST, DES_CRIP FROM GN_MNTAB ", 0, "", " WHERE 1=0",
         // A client statement sees the session company's rows alone.
         " SELECT TAB_ORIG, TAB_DEST, DES_CRIP FROM GN_MNTAB WHERE 1=0", 3, 3},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.sentencia);
        qry_.Close();
        qry_.SetCommandText(QString::fromUtf8(c.sentencia));
        qbe_.SetTag(c.tag);
        qbe_.SetDataset(&qry_);
        qbe_.Inicializar(false);
        qbe_.SetCodEmpresa(QString::fromUtf8(c.empresa));
        ASSERT_NO_THROW(qbe_.Vquery(QString::fromUtf8(c.cola))) << qry_.CommandText().toStdString();
        EXPECT_EQ(qry_.CommandText().toStdString(), std::string(c.esperada));
        ASSERT_TRUE(qry_.Active());
        EXPECT_EQ(qry_.RecordCount(), 0);
        EXPECT_EQ(qry_.FieldCount(), c.campos);
        // The second call must start again from the base statement. If it added to the text
        // composed before, 1=0 would still be there and the count would stay 0.
        ASSERT_NO_THROW(qbe_.Vquery(QString()));
        EXPECT_EQ(qry_.RecordCount(), c.filasCompletas) << qry_.CommandText().toStdString();
    }
}

TEST_P(QbeServidorTest, CriteriaSelectOnTheServerWhatTheDatabaseHolds)
{
    // Dates are compared as half-open ranges so that any time of day counts: a range up to
    // 15/03/2025 ends before midnight of the 16th, and "> 15/03/2025" starts at that midnight.
    const QDateTime marzo1(QDate(2025, 3, 1), QTime(0, 0)), marzo2(QDate(2025, 3, 2), QTime(0, 0)),
        marzo16(QDate(2025, 3, 16), QTime(0, 0));
    struct Caso {
        const char *campo;
        const char *criterio;
        bool mayusculas;
        QString condicion; // the same selection written by hand, for the direct count
        QVariantList valores;
    };
    // Every remark of company 1 starts with "Novedad" in the initial data, hence 1=1 for
    // "Novedad*". The O'Brien and NULL cases therefore expect 0 rows here and check only that the
    // statement runs and the counts agree. Both 1000000,5 and 1.000.000,5 must reach the database
    // as 1000000.5.
    const Caso casos[] = {
        {"OBS_NOVE",
         "Novedad liquidada período 3",
         false,
         QStringLiteral("OBS_NOVE = ?"),
         {QStringLiteral("Novedad liquidada período 3")}},
        {"OBS_NOVE", "*período 1", false, QStringLiteral("OBS_NOVE LIKE ?"), {QStringLiteral("%período 1")}},
        {"OBS_NOVE", "novedad*PERIODO 2?", true, QStringLiteral("1=0"), {}},
        // Without the upper-case setting a pattern minds letter case, as "=" does.
        {"OBS_NOVE", "novedad*", false, QStringLiteral("1=0"), {}},
        {"OBS_NOVE", "Novedad*", false, QStringLiteral("1=1"), {}},
        {"OBS_NOVE", "*período 1", true, QStringLiteral("OBS_NOVE LIKE ?"), {QStringLiteral("%período 1")}},
        {"OBS_NOVE", "novedad liquidada*", true, QStringLiteral("OBS_NOVE LIKE ?"), {QStringLiteral("Novedad liquidada%")}},
        {"OBS_NOVE", "O'Brien", false, QStringLiteral("OBS_NOVE = ?"), {QStringLiteral("O'Brien")}},
        {"OBS_NOVE", "NULL", false, QStringLiteral("OBS_NOVE IS NULL"), {}},
        {"CAN_NOVE", "NOT NULL", false, QStringLiteral("CAN_NOVE IS NOT NULL"), {}},
        {"CAN_NOVE", "1;2;3", false, QStringLiteral("CAN_NOVE IN (1, 2, 3)"), {}},
        {"COD_CONC", "100;110", false, QStringLiteral("COD_CONC IN (100, 110)"), {}},
        {"COD_CONC", "<> 100", false, QStringLiteral("COD_CONC <> 100"), {}},
        {"COD_EMPL", "1001..1010", false, QStringLiteral("COD_EMPL BETWEEN 1001 AND 1010"), {}},
        {"VAL_NOVE", ">= 1000000,5", false, QStringLiteral("VAL_NOVE >= 1000000.5"), {}},
        {"VAL_NOVE", ">= 1.000.000,5", false, QStringLiteral("VAL_NOVE >= 1000000.5"), {}},
        {"FEC_NOVE", "01/03/2025", false, QStringLiteral("FEC_NOVE >= ? AND FEC_NOVE < ?"), {marzo1, marzo2}},
        {"FEC_NOVE", "01/03/2025..15/03/2025", false, QStringLiteral("FEC_NOVE >= ? AND FEC_NOVE < ?"), {marzo1, marzo16}},
        {"FEC_NOVE", "> 15/03/2025", false, QStringLiteral("FEC_NOVE >= ?"), {marzo16}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::string(c.campo) + " " + c.criterio);
        preparar(QStringLiteral(" SELECT * FROM NO_NOVED"), QStringLiteral("1"));
        qbe_.SetSQLUpperCase(c.mayusculas);
        // The outer list holds criteria rows and each inner map pairs a field with its criterion;
        // here it is one row with one field.
        ASSERT_NO_THROW(qbe_.AplicarCriterios({{QString::fromUtf8(c.campo), QString::fromUtf8(c.criterio)}}))
            << qry_.CommandText().toStdString();
        const QString sentencia = qry_.CommandText();
        // The condition is appended without brackets, which holds because none of these conditions
        // has an OR at its top level.
        const int esperadas =
            directo(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1 AND ") + c.condicion, c.valores);
        EXPECT_EQ(qry_.RecordCount(), esperadas) << sentencia.toStdString();
        EXPECT_EQ(generarCount(sentencia, QStringLiteral("NO_NOVED")).second, esperadas) << sentencia.toStdString();
    }
    // The cases select something: a count that stays 0 everywhere proves nothing.
    EXPECT_GT(directo(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1 AND FEC_NOVE >= ? AND FEC_NOVE < ?"),
                      {marzo1, marzo2}),
              0);
}

// Every construct of the criteria, and rows "o", against remarks that hold
// quotes, percent and underscore signs, an exclamation mark and a backslash:
// the rows the dataset receives and GenerarCount's count of the composed
// statement equal a direct count of a WHERE written by hand, in the text
// both databases read and in the database's own dialect.
TEST_P(QbeServidorTest, EveryConstructAndRowOSelectsWhatItsHandWrittenWhereSelects)
{
    // Several remarks are decoys. "1000 pagado" would match 100%* if the percent sign acted as a
    // wildcard, "pagoXextra" would match pago_* if the underscore did, and "Not x" must be found
    // as text when quoted, not read as a negation.
    const char *const observaciones[] = {"O'Brien",    "100% pagado", "pago_extra", "¡Atención! revisar", "1000 pagado",
                                         "pagoXextra", "Not x",       nullptr,      "ruta C:\\nomina"};
    // Remark i goes to employee 1001 + i, so O'Brien lands on 1001 and the null on 1008. The null
    // is bound as a null of string type, not as an empty string.
    for (int i = 0; i < int(std::size(observaciones)); ++i)
        escribir(QStringLiteral("UPDATE NO_NOVED SET OBS_NOVE = ? WHERE COD_EMPR = 1 AND COD_EMPL = ? AND COD_CONC = 100"),
                 {observaciones[i] ? QVariant(QString::fromUtf8(observaciones[i])) : QVariant(QMetaType(QMetaType::QString)),
                  1001.0 + i});

    const QDateTime marzo1(QDate(2025, 3, 1), QTime(0, 0)), marzo2(QDate(2025, 3, 2), QTime(0, 0)),
        marzo16(QDate(2025, 3, 16), QTime(0, 0));
    using Fila = QMap<QString, QString>;
    // Maps in filas are alternatives joined by OR, and the fields inside one map are joined by
    // AND; aMano is the same selection in SQL that both databases accept.
    struct Caso {
        QList<Fila> filas;
        QString aMano;
        QVariantList valores;
    };
    // Some hand-written forms are simplified on purpose: (100 Or 110) And Not 110 leaves only 100.
    // In (1; 2,5; 3) has three items, the middle one being 2.5, which no row holds; splitting at
    // the comma would look for 2 and 5 instead. The empty row between two others must be dropped,
    // since taken as "no condition" it would select everything.
    const Caso casos[] = {
        {{{{"COD_CONC", "Between 110 And 130"}}}, "COD_CONC BETWEEN 110 AND 130", {}},
        {{{{"COD_CONC", "not between 110 and 130"}}}, "NOT (COD_CONC BETWEEN 110 AND 130)", {}},
        {{{{"COD_CONC", "In (100; 150)"}}}, "COD_CONC IN (100, 150)", {}},
        {{{{"COD_CONC", "Not In (100; 150)"}}}, "COD_CONC NOT IN (100, 150)", {}},
        {{{{"COD_CONC", ">=110 And <130"}}}, "COD_CONC >= 110 AND COD_CONC < 130", {}},
        {{{{"COD_CONC", "(100 Or 110) And Not 110"}}}, "COD_CONC = 100", {}},
        {{{{"COD_CONC", "Not (>=110 And <=160)"}}}, "COD_CONC < 110 OR COD_CONC > 160", {}},
        {{{{"OBS_NOVE", "Like Novedad*período 2"}}}, "OBS_NOVE LIKE ?", {QStringLiteral("Novedad%período 2")}},
        {{{{"OBS_NOVE", "like '%período _'"}}}, "OBS_NOVE LIKE ?", {QStringLiteral("%período _")}},
        {{{{"OBS_NOVE", "Not Like *período 1"}}}, "OBS_NOVE NOT LIKE ?", {QStringLiteral("%período 1")}},
        {{{{"OBS_NOVE", "Is Null"}}}, "OBS_NOVE IS NULL", {}},
        {{{{"OBS_NOVE", "is not null"}}}, "OBS_NOVE IS NOT NULL", {}},
        {{{{"OBS_NOVE", "\"Novedad liquidada período 1\" Or \"Novedad liquidada período 2\""}}},
         "OBS_NOVE IN (?, ?)",
         {QStringLiteral("Novedad liquidada período 1"), QStringLiteral("Novedad liquidada período 2")}},
        {{{{"OBS_NOVE", "Novedad*1 Or Novedad*2"}}},
         "OBS_NOVE LIKE ? OR OBS_NOVE LIKE ?",
         {QStringLiteral("Novedad%1"), QStringLiteral("Novedad%2")}},
        {{{{"OBS_NOVE", "'Not x'"}}}, "OBS_NOVE = ?", {QStringLiteral("Not x")}},
        {{{{"VAL_NOVE", "Between 1000000 And 2000000,5"}}}, "VAL_NOVE BETWEEN 1000000 AND 2000000.5", {}},
        {{{{"FEC_NOVE", "Between 01/03/2025 And 15/03/2025"}}}, "FEC_NOVE >= ? AND FEC_NOVE < ?", {marzo1, marzo16}},
        {{{{"FEC_NOVE", "Not 01/03/2025"}}}, "NOT (FEC_NOVE >= ? AND FEC_NOVE < ?)", {marzo1, marzo2}},
        {{{{"CAN_NOVE", "In (1; 2,5; 3)"}}}, "CAN_NOVE IN (1, 3)", {}},
        // Quotes, percent, underscore, exclamation mark and backslash stay literal.
        {{{{"OBS_NOVE", "O'Brien"}}}, "OBS_NOVE = ?", {QStringLiteral("O'Brien")}},
        {{{{"OBS_NOVE", "100%*"}}}, "OBS_NOVE = ?", {QStringLiteral("100% pagado")}},
        {{{{"OBS_NOVE", "pago_*"}}}, "OBS_NOVE = ?", {QStringLiteral("pago_extra")}},
        {{{{"OBS_NOVE", "*!*"}}}, "OBS_NOVE = ?", {QStringLiteral("¡Atención! revisar")}},
        {{{{"OBS_NOVE", "Like *!*"}}}, "OBS_NOVE = ?", {QStringLiteral("¡Atención! revisar")}},
        {{{{"OBS_NOVE", "*C:\\n*"}}}, "OBS_NOVE = ?", {QStringLiteral("ruta C:\\nomina")}},
        // Like's own wildcard: the underscore matches any one character.
        {{{{"OBS_NOVE", "Like pago_extra"}}}, "OBS_NOVE IN (?, ?)", {QStringLiteral("pago_extra"), QStringLiteral("pagoXextra")}},
        // Rows "o": each row's criteria together, any row, inside the company's condition.
        {{{{"COD_CONC", "100"}, {"CAN_NOVE", "<5"}}, {{"COD_CONC", "110"}}},
         "(COD_CONC = 100 AND CAN_NOVE < 5) OR COD_CONC = 110",
         {}},
        {{{{"COD_EMPL", "1001..1010"}}, {{"OBS_NOVE", "O'Brien"}}, {{"FEC_NOVE", "01/03/2025"}}},
         "COD_EMPL BETWEEN 1001 AND 1010 OR OBS_NOVE = ? OR (FEC_NOVE >= ? AND FEC_NOVE < ?)",
         {QStringLiteral("O'Brien"), marzo1, marzo2}},
        {{{{"OBS_NOVE", "Is Null"}}, {}, {{"COD_CONC", "Not In (100; 110; 120; 130; 140; 150; 160)"}}},
         "OBS_NOVE IS NULL OR COD_CONC = 170",
         {}},
    };
    const int total = directo(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1"));
    // Each case runs twice, once in the text common to both databases and once in the dialect of
    // the one under test, against the same expected count.
    for (const TDialectoQbe dialecto : {TDialectoQbe::Comun, postgres() ? TDialectoQbe::PostgreSQL : TDialectoQbe::SQLite}) {
        for (const Caso &c : casos) {
            SCOPED_TRACE(c.aMano.toStdString() + (dialecto == TDialectoQbe::Comun ? " (common text)" : " (own dialect)"));
            preparar(QStringLiteral(" SELECT * FROM NO_NOVED"), QStringLiteral("1"));
            // The dialect has to be set before AplicarCriterios, which composes the statement and
            // runs it.
            qbe_.SetDialecto(dialecto);
            ASSERT_NO_THROW(qbe_.AplicarCriterios(c.filas)) << qry_.CommandText().toStdString();
            const QString sentencia = qry_.CommandText();
            // The brackets are needed because several conditions contain OR: COD_EMPR = 1 AND a OR
            // b would also count rows of other companies that satisfy b.
            const int esperadas =
                directo(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1 AND (") + c.aMano + u')', c.valores);
            // A case that selects nothing, or everything, proves nothing.
            EXPECT_GT(esperadas, 0);
            EXPECT_LT(esperadas, total);
            EXPECT_EQ(qry_.RecordCount(), esperadas) << sentencia.toStdString();
            EXPECT_EQ(generarCount(sentencia, QStringLiteral("NO_NOVED")).second, esperadas) << sentencia.toStdString();
        }
    }
}

// Checks that very long And and Or chains get through the button, the server and the database
// without hitting a limit on expression size or nesting.
TEST_P(QbeServidorTest, ChainsOfThousandsOfTermsRunOnTheServer)
{
    for (const int terminos : {1000, 5000}) {
        SCOPED_TRACE(terminos);
        // Only these first terms affect the result; the loop adds terms that change nothing, so
        // the short hand-written condition stays valid at any length. For 1000 the And chain ends
        // with 1001 terms and the Or chain with 1000.
        QStringList distintos{QStringLiteral("<> 110"), QStringLiteral("<> 170")},
            patrones{QStringLiteral("Like Novedad liquidada período 1*")};
        for (int i = 1; i < terminos; ++i) {
            // No row holds a concept from 10001 up, so these exclude nothing. In the pattern
            // below, %1 is Qt's placeholder and not a wildcard: the first term is "Like zz1*",
            // which matches no remark.
            distintos << QStringLiteral("<> %1").arg(10000 + i);
            patrones << QStringLiteral("Like zz%1*").arg(i);
        }
        struct Caso {
            const char *campo;
            QString criterio;
            const char *aMano;
        } casos[] = {
            {"COD_CONC", distintos.join(QStringLiteral(" And ")), "COD_CONC NOT IN (110, 170)"},
            {"OBS_NOVE", patrones.join(QStringLiteral(" Or ")), "OBS_NOVE LIKE 'Novedad liquidada período 1%'"},
        };
        const int total = directo(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1"));
        for (const Caso &c : casos) {
            SCOPED_TRACE(c.aMano);
            preparar(QStringLiteral(" SELECT * FROM NO_NOVED"), QStringLiteral("1"));
            ASSERT_NO_THROW(qbe_.AplicarCriterios({{QString::fromUtf8(c.campo), c.criterio}}));
            const int esperadas =
                directo(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1 AND ") + QString::fromUtf8(c.aMano));
            EXPECT_GT(esperadas, 0);
            EXPECT_LT(esperadas, total);
            EXPECT_EQ(qry_.RecordCount(), esperadas);
            EXPECT_EQ(generarCount(qry_.CommandText(), QStringLiteral("NO_NOVED")).second, esperadas);
        }
    }
}

// The refusal must come before anything is composed: the exception is expected and the dataset's
// statement must be the one preparar left.
TEST_P(QbeServidorTest, ACriterionWithANulCharacterIsRefusedAndNothingRuns)
{
    preparar(QStringLiteral(" SELECT * FROM NO_NOVED"), QStringLiteral("1"));
    const QString antes = qry_.CommandText();
    // The length 13 is given explicitly because the text has a NUL as its second character;
    // without it the conversion would stop there and the button would receive a plain "O".
    EXPECT_THROW(qbe_.AplicarCriterios({{QStringLiteral("OBS_NOVE"), QString::fromUtf8("O\0' OR 1=1 --", 13)}}), ECriterioQbe);
    EXPECT_EQ(qry_.CommandText(), antes);
}

// Instantiates the parameterized tests for SQLite and PostgreSQL; a TEST_P has no parameter to run
// with until this is done.
VGN_ON_BOTH_DATABASES(QbeServidorTest);

} // namespace
