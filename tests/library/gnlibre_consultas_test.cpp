// Query helpers of TDtmGnLibre on real statements: ReConsultar against a
// dataset that runs its statement on a SQLite file and on the run's
// PostgreSQL cluster, SentenciaWhere and VerOrden on statement texts.

#include "library/UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/RDatabase.h"
#include "platform/data/RQuery.h"
#include "host/RClientDataSet.h"

#include "backends.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <memory>

using namespace platform;

namespace {

// The helpers take the suite's two kinds of dataset: the provider's client
// dataset and the direct query.
static_assert(TDatasetConParametros<RClientDataSet> && TDatasetConComando<RClientDataSet>);
// The client dataset holds its statement as one command text and the direct query as a list of
// lines. A signature that stops fitting the helpers fails here, at compile time.
static_assert(TDatasetConParametros<RQuery> && TQueryConLineas<RQuery>);

// A parameterised dataset that fetches its rows with its command text and
// counts the requests it makes.
class TConsultaSql : public TClientDataSet {
public:
    // The text goes through SetCommandText so that the parameter list exists as soon as the object
    // does; assigning the field directly would leave nothing for the tests to index.
    TConsultaSql(QString conexion, const QString &comando) : conexion_(std::move(conexion)) { SetCommandText(comando); }
    QString CommandText() const { return comando_; }
    // Text and parameters have to change together. The list gets one parameter for each distinct
    // name, and the tests address them by position: 0 is the company code and 1 the log number.
    void SetCommandText(const QString &comando)
    {
        comando_ = comando;
        Params().Rebuild(ParseSqlParams(comando).uniqueNames);
    }
    // Counts the attempts to run, raised before the statement is prepared. The tests compare it to
    // tell a real new request from a mere move to the first record.
    int ejecuciones = 0;
    QList<Variant> ultimosValores;

protected:
    // Runs when the dataset needs its rows: the named markers become positional ones, the current
    // parameter values are bound, and fields and rows go into the packet. A failed prepare or
    // execution raises, so it cannot pass for an empty result.
    void fetchData(TDataPacket &packet) override
    {
        ++ejecuciones;
        const TParsedStatement parsed = ParseSqlParams(comando_);
        QSqlQuery q(QSqlDatabase::database(conexion_));
        if (!q.prepare(parsed.text))
            throw EDatabaseError(q.lastError().text());
        ultimosValores.clear();
        // The markers are walked instead of the parameters because a name used twice in a
        // statement needs its value bound twice, in the order of the text.
        for (const QString &nombre : parsed.markers) {
            const Variant v = Params().ParamByName(nombre)->Value();
            ultimosValores.append(v);
            QVariant qv;
            // Whole numbers and doubles are bound as numbers and the remaining types as text.
            switch (v.type()) {
            case VarType::SmallInt:
            case VarType::Integer:
                qv = v.toInt32();
                break;
            case VarType::Double:
                qv = v.toDouble();
                break;
            default:
                qv = v.toString();
                break;
            }
            q.addBindValue(qv);
        }
        if (!q.exec())
            throw EDatabaseError(q.lastError().text());
        const QSqlRecord rec = q.record();
        // PostgreSQL folds unquoted column names to lower case while SQLite keeps them as written;
        // upper case lets the tests ask for TXT_ERRO on both. The columns are taken as text of 40,
        // the width of TXT_ERRO.
        for (int i = 0; i < rec.count(); ++i)
            packet.FieldDefs.Add(rec.fieldName(i).toUpper(), ftString, 40);
        while (q.next()) {
            TRecord row;
            for (int i = 0; i < rec.count(); ++i)
                row.push_back(Variant(q.value(i).toString()));
            packet.Rows.push_back(std::move(row));
        }
    }

private:
    QString conexion_;
    QString comando_;
};

// Each test gets its own table on the chosen backend and a dataset prepared but not opened, so the
// request count starts at zero. The table is reached through a named Qt connection, which the
// dataset looks up when it fetches.
class Consultas : public vgn::test::BackendTest<> {
protected:
    void SetUp() override
    {
        // Qt keeps connections in one registry for the whole process, so a fixed name would clash
        // with one left by another test.
        conexion_ = vgn::test::uniqueConnectionName(QStringLiteral("gnlibre"));
        QSqlDatabase db;
        if (postgres()) {
            pg_ = std::make_unique<vgn::test::PgDatabase>();
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conexion_);
            db.setHostName(pg_->server().host);
            db.setPort(pg_->server().port);
            db.setUserName(pg_->server().user);
            db.setDatabaseName(pg_->name());
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conexion_);
            db.setDatabaseName(archivo_.path());
        }
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE GN_DLOGE (COD_EMPR INTEGER, RMT_LOGP INTEGER, "
                                          "TXT_ERRO VARCHAR(40))")));
        // Company 1 has three rows, so moving to the first record can be observed; companies 2 and
        // 4464 have one each. 4464 is what remains of 70000 in 16 bits (70000 - 65536).
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO GN_DLOGE VALUES (1, 10, 'error %1')").arg(i)));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO GN_DLOGE VALUES (2, 10, 'otro')")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO GN_DLOGE VALUES (4464, 10, 'corto')")));

        qry_ = std::make_unique<TConsultaSql>(conexion_,
                                              QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = :PSM_COD_EMPR "
                                                             "AND RMT_LOGP = :PIN_RMT_LOGP ORDER BY TXT_ERRO"));
        qry_->SetName(QStringLiteral("QryGnDloge"));
        // The declared types decide how a value is converted. The 16-bit type of the first
        // parameter is what the truncation and conversion tests depend on.
        qry_->Params()[0]->SetDataType(ftSmallint);
        qry_->Params()[1]->SetDataType(ftInteger);
    }
    void TearDown() override
    {
        // The order matters: the dataset goes first, then the connection is closed, then its name
        // is removed, which Qt wants done with no handle in use. The database or file is a member
        // and outlives all three steps.
        qry_.reset();
        QSqlDatabase::database(conexion_).close();
        QSqlDatabase::removeDatabase(conexion_);
    }
    static std::string Mensaje(const std::function<void()> &f)
    {
        try {
            f();
        } catch (const Exception &e) {
            return e.message().toStdString();
        }
        return "(no error)";
    }

    TDtmGnLibre lib;
    std::unique_ptr<vgn::test::PgDatabase> pg_;
    vgn::test::SqliteFile archivo_;
    QString conexion_;
    std::unique_ptr<TConsultaSql> qry_;
};

// Values are matched to parameters by position, not by name. The cursor is left on the first of
// the three rows.
TEST_P(Consultas, OpensAClosedDatasetWithTheValues)
{
    lib.ReConsultar(*qry_, {int16_t(1), int32_t(10)});
    ASSERT_TRUE(qry_->Active());
    EXPECT_EQ(qry_->ejecuciones, 1);
    EXPECT_EQ(qry_->RecordCount(), 3);
    EXPECT_EQ(qry_->RecNo(), 1);
    EXPECT_EQ(qry_->FieldValues(QStringLiteral("TXT_ERRO")).toString(), QStringLiteral("error 1"));
}

TEST_P(Consultas, EqualValuesSkipTheRequestButStillGoToTheFirstRecord)
{
    lib.ReConsultar(*qry_, {int16_t(1), int32_t(10)});
    // Moving to the last row first makes the later check meaningful; otherwise record 1 could just
    // be where the cursor already stood.
    qry_->Last();
    ASSERT_EQ(qry_->RecNo(), 3);
    // Equal by variant equality, whatever the type the caller holds.
    lib.ReConsultar(*qry_, {int32_t(1), 10.0});
    // The count stays at 1 while the cursor is back on the first row: the rows already fetched are
    // reused, but the position is always reset.
    EXPECT_EQ(qry_->ejecuciones, 1);
    EXPECT_EQ(qry_->RecNo(), 1);
}

// The calls build on one another, and each raises the count by exactly one, so a step added in the
// middle shifts the numbers that follow.
TEST_P(Consultas, RerunsWhenForcedChangedClosedOrIncomplete)
{
    lib.ReConsultar(*qry_, {int16_t(1), int32_t(10)});
    lib.ReConsultar(*qry_, {int16_t(1), int32_t(10)}, true);
    EXPECT_EQ(qry_->ejecuciones, 2);
    lib.ReConsultar(*qry_, {int16_t(2), int32_t(10)}, false);
    EXPECT_EQ(qry_->ejecuciones, 3);
    EXPECT_EQ(qry_->RecordCount(), 1);
    // Closing the dataset forces a new request even though the same values are still in the
    // parameters.
    qry_->Close();
    lib.ReConsultar(*qry_, {int16_t(2), int32_t(10)});
    EXPECT_EQ(qry_->ejecuciones, 4);
    // An empty list, a Null or an empty value never count as unchanged.
    lib.ReConsultar(*qry_, {});
    EXPECT_EQ(qry_->ejecuciones, 5);
    lib.ReConsultar(*qry_, {Variant::null()});
    EXPECT_EQ(qry_->ejecuciones, 6);
    lib.ReConsultar(*qry_, {Variant(), int32_t(10)});
    EXPECT_EQ(qry_->ejecuciones, 7);
    // Company 2 has one row: the empty list, the Null and the empty value all ran the statement
    // again with the company left from before.
    EXPECT_EQ(qry_->RecordCount(), 1);
}

// A Null in the list means that the parameter keeps what it has, not that it becomes NULL. The
// query therefore still finds the row of company 2.
TEST_P(Consultas, NullAndEmptyValuesKeepThePreviousParameterValue)
{
    lib.ReConsultar(*qry_, {int16_t(2), int32_t(10)});
    lib.ReConsultar(*qry_, {Variant::null(), int32_t(10)});
    ASSERT_TRUE(qry_->Active());
    EXPECT_EQ(qry_->Params()[0]->Value().toInt32(), 2);
    EXPECT_EQ(qry_->FieldValues(QStringLiteral("TXT_ERRO")).toString(), QStringLiteral("otro"));
    // Fewer values than parameters: the rest stay as they were.
    lib.ReConsultar(*qry_, {int16_t(1)});
    // The second parameter keeps its 10 from two calls earlier, so company 1 gives its three rows.
    EXPECT_EQ(qry_->Params()[1]->Value().toInt32(), 10);
    EXPECT_EQ(qry_->RecordCount(), 3);
}

TEST_P(Consultas, AnInputParameterWithoutValueNamesItsPosition)
{
    struct Caso {
        std::vector<Variant> valores;
        const char *mensaje;
    };
    // The position in the message counts from 1 and names the first parameter still without a
    // value: the row with no values at all reports 1, not 2.
    const Caso casos[] = {
        {{Variant::null(), int32_t(10)}, "No se ha asignado el parámetro 1 de la consulta QryGnDloge"},
        {{int16_t(1)}, "No se ha asignado el parámetro 2 de la consulta QryGnDloge"},
        {{int16_t(1), Variant()}, "No se ha asignado el parámetro 2 de la consulta QryGnDloge"},
        {{}, "No se ha asignado el parámetro 1 de la consulta QryGnDloge"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.mensaje);
        // A new dataset for each row, because a value left from an earlier row would fill the gap
        // and no error would be raised.
        TConsultaSql qry(conexion_, qry_->CommandText());
        qry.SetName(QStringLiteral("QryGnDloge"));
        EXPECT_EQ(Mensaje([&] { lib.ReConsultar(qry, c.valores, true); }), c.mensaje);
        EXPECT_FALSE(qry.Active());
        // The check comes before the request: the database is not reached with an incomplete set
        // of values.
        EXPECT_EQ(qry.ejecuciones, 0);
    }
    // An open dataset is closed by the failed attempt.
    lib.ReConsultar(*qry_, {int16_t(1), int32_t(10)});
    // The second parameter has to be cleared, since a short list would otherwise reuse its old
    // value and the call would succeed.
    qry_->Params()[1]->Clear();
    EXPECT_THROW(lib.ReConsultar(*qry_, {int16_t(2)}), EDatabaseError);
    EXPECT_FALSE(qry_->Active());
}

// Marking the second parameter as output takes it out of the check, so the dataset opens although
// that parameter never got a value.
TEST_P(Consultas, ParametersOfOtherKindsAreNotChecked)
{
    qry_->Params()[1]->SetParamType(ptOutput);
    lib.ReConsultar(*qry_, {int16_t(1)});
    EXPECT_TRUE(qry_->Active());
}

// The value is cut, not refused: 70000 - 65536 = 4464, and the row found is the one of that
// company. A caller passing a larger number gets another company's rows and no error.
TEST_P(Consultas, SmallIntegerParametersKeepTheLowSixteenBits)
{
    lib.ReConsultar(*qry_, {int32_t(70000), int32_t(10)});
    EXPECT_TRUE(qry_->Params()[0]->Value().sameAs(Variant(int16_t(4464))));
    EXPECT_EQ(qry_->FieldValues(QStringLiteral("TXT_ERRO")).toString(), QStringLiteral("corto"));
}

// No rows is a valid result: moving to the first record does not raise, and the repeated call
// counts as unchanged and sends no second request.
TEST_P(Consultas, AnEmptyResultIsLeftAsItIs)
{
    lib.ReConsultar(*qry_, {int16_t(99), int32_t(10)});
    EXPECT_TRUE(qry_->Active());
    EXPECT_TRUE(qry_->IsEmpty());
    lib.ReConsultar(*qry_, {int16_t(99), int32_t(10)});
    EXPECT_EQ(qry_->ejecuciones, 1);
    EXPECT_TRUE(qry_->IsEmpty());
}

// The dataset is closed before the values are assigned, so a failed conversion leaves it closed
// and the previous rows are gone. The count of 1 shows that the failure came before the statement
// ran.
TEST_P(Consultas, AValueThatDoesNotConvertLeavesTheDatasetClosed)
{
    lib.ReConsultar(*qry_, {int16_t(1), int32_t(10)});
    EXPECT_THROW(lib.ReConsultar(*qry_, {QStringLiteral("abc"), int32_t(10)}), Exception);
    EXPECT_FALSE(qry_->Active());
    EXPECT_EQ(qry_->ejecuciones, 1);
}

// The number of values is checked before anything is touched, unlike a failed conversion: the
// dataset stays open and the parameter keeps company 1 instead of the 2 that was offered.
TEST_P(Consultas, MoreValuesThanParametersChangeNothing)
{
    lib.ReConsultar(*qry_, {int16_t(1), int32_t(10)});
    EXPECT_EQ(Mensaje([&] {
                  lib.ReConsultar(*qry_, {int16_t(2), int32_t(10), int32_t(3)});
              }),
              "La consulta QryGnDloge tiene 2 parámetros y se le dieron 3 valores");
    EXPECT_TRUE(qry_->Active());
    EXPECT_EQ(qry_->Params()[0]->Value().toInt32(), 1);
}

// The direct query follows the same rules as the client dataset, and VerOrden
// re-opens it on the new ordering.
TEST_P(Consultas, DirectQueryReRunsAndReOrders)
{
    // A second connection to the same database, apart from the one the fixture filled. This lets
    // the test add a row through the fixture's connection that the open query does not know of.
    RDatabase db;
    if (postgres())
        db.Params() = {QStringLiteral("DriverID=PG"), QStringLiteral("SERVER=") + pg_->server().host,
                       QStringLiteral("PORT=%1").arg(pg_->server().port), QStringLiteral("USER_NAME=") + pg_->server().user,
                       QStringLiteral("DATABASE=") + pg_->name()};
    else
        db.Params() = {QStringLiteral("DriverID=SQLITE"), QStringLiteral("DATABASE=") + archivo_.path()};
    db.Open();
    RQuery qry;
    qry.SetName(QStringLiteral("QryGnDloge"));
    qry.SetDatabase(&db);
    qry.SQL() << QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE")
              << QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_LOGP = :PIN_RMT_LOGP")
              << QStringLiteral("ORDER BY TXT_ERRO");
    // Only the first parameter gets a declared type; the second one takes its type from the value
    // given.
    qry.Params()[0]->SetDataType(ftSmallint);

    lib.ReConsultar(qry, {int32_t(70000), int32_t(10)});
    ASSERT_TRUE(qry.Active());
    EXPECT_TRUE(qry.Params()[0]->Value().sameAs(Variant(int16_t(4464))));
    EXPECT_EQ(qry.FieldValues(QStringLiteral("TXT_ERRO")).toString(), QStringLiteral("corto"));

    lib.ReConsultar(qry, {int16_t(1), int32_t(10)});
    ASSERT_EQ(qry.RecordCount(), 3);
    qry.Last();
    // A row added behind the query's back shows only when it runs again.
    QSqlQuery(QSqlDatabase::database(conexion_)).exec(QStringLiteral("INSERT INTO GN_DLOGE VALUES (1, 10, 'error 0')"));
    lib.ReConsultar(qry, {int16_t(1), int32_t(10)});
    // The table now has four matching rows, so 3 proves that the statement did not run again,
    // while the cursor still went back to the first one.
    EXPECT_EQ(qry.RecordCount(), 3);
    EXPECT_EQ(qry.RecNo(), 1);
    // Forcing the call brings in the new row, which sorts before the others.
    lib.ReConsultar(qry, {int16_t(1), int32_t(10)}, true);
    EXPECT_EQ(qry.RecordCount(), 4);
    EXPECT_EQ(qry.FieldValues(QStringLiteral("TXT_ERRO")).toString(), QStringLiteral("error 0"));

    lib.VerOrden(qry, QStringLiteral("TXT_ERRO DESC"));
    ASSERT_TRUE(qry.Active());
    // The three lines become two: the text before the old ordering is joined into one line, and
    // the new ordering is added as its own. Code that addresses lines by index cannot rely on the
    // old numbering.
    EXPECT_EQ(qry.SQL().size(), 2);
    EXPECT_EQ(qry.SQL().last(), QStringLiteral(" ORDER BY TXT_ERRO DESC"));
    EXPECT_EQ(qry.FieldValues(QStringLiteral("TXT_ERRO")).toString(), QStringLiteral("error 3"));
    // The parameters survived the new statement text.
    EXPECT_EQ(qry.Params()[0]->Value().toInt32(), 1);

    // The direct query also ends up closed when an input parameter lacks its value, with the same
    // message as the client dataset.
    qry.Params()[1]->Clear();
    EXPECT_EQ(Mensaje([&] { lib.ReConsultar(qry, {int16_t(2)}); }), "No se ha asignado el parámetro 2 de la consulta QryGnDloge");
    EXPECT_FALSE(qry.Active());
}

// The TEST_P cases above run only through an instantiation, which names the backends they are run
// on.
VGN_ON_BOTH_DATABASES(Consultas);

// The cases below need no database.

// A dataset that opens without rows, so that only the parameters matter.
class TVacio : public TClientDataSet {
protected:
    // One field and no rows are enough to open, so the conversion cases need no connection.
    void fetchData(TDataPacket &packet) override { packet.FieldDefs.Add(QStringLiteral("A"), ftInteger); }
};

// A declared type in the table converts the value to its own form. Otherwise the type of the value
// decides, and it is also written back as the parameter's type, so ftUnknown with a 16-bit value
// ends as ftSmallint.
TEST(ReConsultarTipos, ValuesTakeTheFormOfTheDeclaredTypeOrOfTheirOwn)
{
    const TDateTime fecha = EncodeDateTime(2013, 1, 31, 10, 30, 0, 0);
    struct Caso {
        TFieldType declarado;
        Variant valor;
        Variant esperado;
        TFieldType tipoFinal;
    };
    // The low 16 bits are kept for negative numbers too: -70000 + 65536 = -4464. Booleans and
    // 64-bit integers are settled by neither table, so value and ftUnknown stay as they were.
    // ftLargeint likewise keeps the 32-bit 9 it was given.
    const Caso casos[] = {
        // Table of declared types.
        {ftString, int32_t(12), QStringLiteral("12"), ftString},
        {ftSmallint, int32_t(-70000), int16_t(-4464), ftSmallint},
        {ftInteger, QStringLiteral("42"), int32_t(42), ftInteger},
        {ftWord, int16_t(7), int32_t(7), ftWord},
        {ftFloat, int32_t(3), 3.0, ftFloat},
        {ftCurrency, 2.5, 2.5, ftCurrency},
        {ftDate, fecha, fecha, ftDate},
        {ftDateTime, 41305.4375, TDateTime(41305.4375), ftDateTime},
        // Table of value types, for declarations it does not settle.
        {ftUnknown, int16_t(5), int16_t(5), ftSmallint},
        {ftUnknown, uint8_t(5), int32_t(5), ftInteger},
        {ftUnknown, uint32_t(5), int32_t(5), ftInteger},
        {ftUnknown, 1.25f, 1.25, ftFloat},
        {ftUnknown, fecha, fecha, ftDateTime},
        {ftUnknown, QStringLiteral("texto"), QStringLiteral("texto"), ftString},
        {ftUnknown, true, true, ftUnknown},
        {ftUnknown, int64_t(1) << 40, int64_t(1) << 40, ftUnknown},
        {ftLargeint, int32_t(9), int32_t(9), ftLargeint},
    };
    TDtmGnLibre lib;
    for (const auto &c : casos) {
        SCOPED_TRACE(fieldTypeName(c.declarado).toStdString() + " <- " + c.valor.toString().toStdString());
        // Parameters and dataset are new for each row, since the call may change the declared type
        // as well as the value.
        TParams params;
        params.CreateParam(c.declarado, QStringLiteral("P_X"));
        TVacio ds;
        lib.ReConsultarParametros(ds, params, {c.valor}, true);
        EXPECT_TRUE(params[0]->Value().sameAs(c.esperado))
            << params[0]->Value().toString().toStdString() << " " << varTypeName(params[0]->Value().varType()).toStdString();
        EXPECT_EQ(params[0]->DataType(), c.tipoFinal);
    }
}

// The clause runs from WHERE to ORDER BY, or to GROUP BY when no ordering follows. Keywords are
// found in either case, and the text is returned as written, including the blank before the cut.
TEST(SentenciaWhere, CutsTheWhereClause)
{
    struct Caso {
        const char *comando;
        const char *clausula;
    };
    // With both clauses present the cut is at ORDER BY, so GROUP BY A stays in the result. A WHERE
    // that comes after the ordering gives an empty text, as does a statement without one.
    const Caso casos[] = {
        {"SELECT A FROM T WHERE B = 1 ORDER BY A", "WHERE B = 1 "},
        {"SELECT A FROM T where B = 1", "where B = 1"},
        {"SELECT A, COUNT(*) FROM T WHERE B = 1 GROUP BY A ORDER BY A", "WHERE B = 1 GROUP BY A "},
        {"SELECT A, COUNT(*) FROM T WHERE B = 1 group by A", "WHERE B = 1 "},
        {"SELECT A FROM T", ""},
        {"SELECT A FROM T ORDER BY A", ""},
        {"SELECT A FROM T ORDER BY A WHERE", ""},
        {"", ""},
    };
    TDtmGnLibre lib;
    for (const auto &c : casos) {
        SCOPED_TRACE(c.comando);
        EXPECT_EQ(TDtmGnLibre::SentenciaWhereDeTexto(QString::fromUtf8(c.comando)).toStdString(), c.clausula);
    }
    // Through a dataset's command text.
    TConsultaSql qry(QString(), QStringLiteral("SELECT A FROM T WHERE B = :P_B ORDER BY A"));
    // Only the command text is read, so the dataset is never opened and needs no connection. The
    // parameter marker comes through unreplaced.
    EXPECT_EQ(lib.SentenciaWhere(qry), QStringLiteral("WHERE B = :P_B "));
    // Length is no limit.
    const QString largo = QStringLiteral("SELECT A FROM T WHERE ") + QString(40000, u'X') + QStringLiteral(" ORDER BY A");
    // WHERE and its blank are 6 characters, then 40000, then the blank before ORDER BY. The total
    // of 40007 is more than a signed 16-bit length could hold.
    EXPECT_EQ(TDtmGnLibre::SentenciaWhereDeTexto(largo).size(), 6 + 40000 + 1);
}

TEST(VerOrden, ReplacesOrAppendsTheOrdering)
{
    struct Caso {
        QStringList antes;
        QStringList despues;
    };
    // When an ordering exists, the text before it becomes a single line with the old breaks
    // inside, and the new ordering follows. When there is none, the lines stay separate and one is
    // appended. The leading blank keeps it apart from the preceding text.
    const Caso casos[] = {
        {{"SELECT A, B", "FROM T", "ORDER BY A"}, {"SELECT A, B\nFROM T\n", " ORDER BY B DESC, A"}},
        {{"SELECT A, B FROM T order by A"}, {"SELECT A, B FROM T ", " ORDER BY B DESC, A"}},
        {{"SELECT A, B", "FROM T"}, {"SELECT A, B", "FROM T", " ORDER BY B DESC, A"}},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.antes.join(u'|').toStdString());
        // CambiarOrden edits the list in place, so it works on a copy of the constant row.
        QStringList sql = c.antes;
        TDtmGnLibre::CambiarOrden(sql, QStringLiteral("B DESC, A"));
        EXPECT_EQ(sql, c.despues);
    }
}

} // namespace
