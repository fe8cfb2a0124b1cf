// The query-by-example button on a client dataset of the application
// server's DtsPTemporal, on SQLite and (in the _pg build) on PostgreSQL: the
// statements the button writes are run by the real server, and the server's
// count of the selection (GenerarCount) accepts them and agrees with the rows
// the dataset received and with a count made directly on the database.
#include "host/TVSDBQbe.h"

#include "platform/core/FormatSettings.h"
#include "platform/remote/ClientDataSet.h"
#include "platform/remote/DCOMConnection.h"
#include "server/Db.h"
#include "server_fixture.h"

#include <QDateTime>
#include <gtest/gtest.h>

#ifdef VGN_HOST_TEST_PG
#define QbeServidorTest PgQbeServidorTest
inline constexpr bool kPostgres = true;
#else
inline constexpr bool kPostgres = false;
#endif

using namespace platform;

namespace {

class QbeServidorTest : public ::testing::Test {
protected:
    QbeServidorTest() : db_(kPostgres), server_(db_.url())
    {
        cnx_.SetServerGUID(QStringLiteral("{E933C066-630F-40FE-A003-2C5B13306191}"));
        cnx_.SetServerName(QStringLiteral("VGnPmtab.VGnPmtabDmr"));
        cnx_.SetAddress(server_.address());
        cnx_.Login(QStringLiteral("ADMIN"), QString::fromLatin1(vgn::test::kDemoPassword), int16_t(1),
                   QStringLiteral("VGnPmtab"));
        qry_.SetRemoteServer(&cnx_);
        qry_.SetProviderName(QStringLiteral("DtsPTemporal"));
        qbe_.SetFormatoFecha(QStringLiteral("dd/mm/yyyy"));
    }

    // As the maintenance form prepares the button after a pick.
    void preparar(const QString &sentencia, const QString &empresa)
    {
        qry_.Close();
        qry_.SetCommandText(sentencia);
        qbe_.SetTag(0);
        qbe_.SetDataset(&qry_);
        qbe_.Inicializar(false);
        qbe_.SetCodEmpresa(empresa);
        qbe_.Vquery(empresa.isEmpty() ? QStringLiteral(" 1=0 ") : QStringLiteral(" And 1=0 "));
    }

    int directo(const QString &sql, const QVariantList &valores = {})
    {
        vgn::server::Database db(vgn::server::DbUrl::parse(db_.url(), nullptr), 30000);
        return vgn::server::scalar(db.writer(), sql, valores).toInt();
    }

    // Status and count the server's GenerarCount answers for a selection.
    std::pair<int, int> generarCount(const QString &sentencia, const QString &origen)
    {
        Variant parametros = Variant::arrayOf({Variant(sentencia), Variant(origen)});
        Variant resultado;
        QString mensaje;
        const Variant estado = cnx_.AppServer().Call(QStringLiteral("GenerarCount"), {&parametros, &resultado, &mensaje});
        EXPECT_NE(estado.toInt32(), 1) << mensaje.toStdString() << " in: " << sentencia.toStdString();
        return {estado.toInt32(), resultado.isEmpty() ? -1 : resultado.toInt32()};
    }

    vgn::test::TestDatabase db_;
    vgn::test::TestServer server_;
    RDCOMConnection cnx_;
    RClientDataSet qry_;
    TVSDBQbe qbe_;
    ScopedFormatSettings regional_{FormatSettings::spanishColombia()};
};

TEST_F(QbeServidorTest, BothCallPatternsOfVqueryRunOnTheServer)
{
    struct Caso {
        const char *sentencia;
        int tag;
        const char *empresa;
        const char *cola;
        const char *esperada;
        int campos;
        int filasCompletas; // rows of the same statement run with an empty tail
    };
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
        ASSERT_NO_THROW(qbe_.Vquery(QString()));
        EXPECT_EQ(qry_.RecordCount(), c.filasCompletas) << qry_.CommandText().toStdString();
    }
}

TEST_F(QbeServidorTest, CriteriaSelectOnTheServerWhatTheDatabaseHolds)
{
    const QDateTime marzo1(QDate(2025, 3, 1), QTime(0, 0)), marzo2(QDate(2025, 3, 2), QTime(0, 0)),
        marzo16(QDate(2025, 3, 16), QTime(0, 0));
    struct Caso {
        const char *campo;
        const char *criterio;
        bool mayusculas;
        QString condicion; // the same selection written by hand, for the direct count
        QVariantList valores;
    };
    const Caso casos[] = {
        {"OBS_NOVE", "Novedad liquidada período 3", false, QStringLiteral("OBS_NOVE = ?"),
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
        {"COD_CONC", "100,110", false, QStringLiteral("COD_CONC IN (100, 110)"), {}},
        {"COD_CONC", "<> 100", false, QStringLiteral("COD_CONC <> 100"), {}},
        {"COD_EMPL", "1001..1010", false, QStringLiteral("COD_EMPL BETWEEN 1001 AND 1010"), {}},
        {"VAL_NOVE", ">= 1000000,5", false, QStringLiteral("VAL_NOVE >= 1000000.5"), {}},
        {"FEC_NOVE", "01/03/2025", false, QStringLiteral("FEC_NOVE >= ? AND FEC_NOVE < ?"), {marzo1, marzo2}},
        {"FEC_NOVE", "01/03/2025..15/03/2025", false, QStringLiteral("FEC_NOVE >= ? AND FEC_NOVE < ?"), {marzo1, marzo16}},
        {"FEC_NOVE", "> 15/03/2025", false, QStringLiteral("FEC_NOVE >= ?"), {marzo16}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::string(c.campo) + " " + c.criterio);
        preparar(QStringLiteral(" SELECT * FROM NO_NOVED"), QStringLiteral("1"));
        qbe_.SetSQLUpperCase(c.mayusculas);
        ASSERT_NO_THROW(qbe_.AplicarCriterios({{QString::fromUtf8(c.campo), QString::fromUtf8(c.criterio)}}))
            << qry_.CommandText().toStdString();
        const QString sentencia = qry_.CommandText();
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

} // namespace
