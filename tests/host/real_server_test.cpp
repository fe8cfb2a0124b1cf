// The client against the real application server on 127.0.0.1, on SQLite
// and on PostgreSQL, with the demo data.
#include "backends.h"
#include "server_fixture.h"

#include "host/RClientDataSet.h"
#include "host/RDCOMConnection.h"
#include "platform/remote/RemoteErrors.h"
#include "wire/ServerIdentity.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;

namespace {

// Drives the client's connection and datasets against a live application server that each test
// starts for itself on a database of its own. The fixture creates the database, starts the server
// on that database's URL and gives the connection the server's address and identity; no session
// exists until a test calls login(). From there a test works either through datasets bound to a
// named provider, or through direct calls whose arguments go by pointer, so the answers come back
// in the caller's own variables. Everything shares the one connection, so losing its session
// affects every dataset bound to it.
class RealServerTest : public vgn::test::BackendTest<> {
protected:
    // The timeout arrives as a constructor argument because the server is configured while the
    // members are being initialised, before the body of a derived fixture could change it. The
    // default of 1800 seconds is half an hour, far beyond what a test takes.
    explicit RealServerTest(int idleTimeout = 1800)
        : db_(postgres()), server_(db_.url(), [idleTimeout](vgn::server::ServerConfig &c) { c.idleTimeoutSeconds = idleTimeout; })
    {
        // Identity and address must be in place before the first Login, which is what opens the
        // connection.
        cnx.SetServerGUID(vgn::wire::serverClassId());
        cnx.SetServerName(vgn::wire::serverProgramId());
        cnx.SetAddress(server_.address());
    }
    // Opens a session in company 1, the value that Session().Company reports afterwards.
    void login()
    {
        cnx.Login(QStringLiteral("ADMIN"), QString::fromLatin1(vgn::test::kDemoPassword), int16_t(1), QStringLiteral("VGnPmtab"));
    }
    // Returns the dataset still closed, so the caller can add parameters or a packet size before
    // Open. It keeps a pointer to cnx; as a local of the test body it is destroyed before the
    // fixture's connection.
    std::unique_ptr<RClientDataSet> dataset(const QString &provider, const QString &command = QString())
    {
        auto ds = std::make_unique<RClientDataSet>();
        ds->SetRemoteServer(&cnx);
        ds->SetProviderName(provider);
        ds->SetCommandText(command);
        return ds;
    }

    // The order of these members matters: server_ is built from db_.url(), and destruction runs
    // backwards, so the connection goes first, then the server, then the database.
    vgn::test::TestDatabase db_;
    vgn::test::TestServer server_;
    RDCOMConnection cnx;
};

TEST_P(RealServerTest, LoginRightAndWrong)
{
    // A wrong password must leave no session behind but keep the connection open, so the login()
    // below can go on with the same object.
    EXPECT_THROW(cnx.Login(QStringLiteral("ADMIN"), QStringLiteral("equivocada")), ERemoteError);
    EXPECT_FALSE(cnx.LoggedIn());
    EXPECT_TRUE(cnx.Connected()); // the identity was checked and accepted
    login();
    EXPECT_GT(cnx.Session().SessionID, 0);
    EXPECT_EQ(cnx.Session().UserCode, QStringLiteral("ADMIN"));
    EXPECT_EQ(cnx.Session().Company, 1);
    EXPECT_FALSE(cnx.Session().Companies.empty());
}

TEST_P(RealServerTest, DefinitionFieldsThroughTheirProvider)
{
    login();
    auto q = dataset(QStringLiteral("DtsPGnDmtab"));
    // The provider gets no command text here; company, origin table and destination table select
    // the definition through these three parameters.
    q->Params().CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(1);
    q->Params().CreateParam(ftString, QStringLiteral("PST_TAB_ORIG"))->SetAsString(QStringLiteral("NO_NOVED"));
    q->Params().CreateParam(ftString, QStringLiteral("PST_TAB_DEST"))->SetAsString(QStringLiteral("NO_HNOVE"));
    q->Open();
    EXPECT_EQ(q->RecordCount(), 7);
    // Locate also moves to the row it finds, and the reads below take that current row, so the
    // test stops here if nothing is found.
    ASSERT_TRUE(q->Locate(QStringLiteral("CAM_ORIG"), Variant(QStringLiteral("OBS_NOVE"))));
    // trimmed() keeps the comparison independent of any blanks that pad the column.
    EXPECT_EQ(q->FieldByName(QStringLiteral("TIT_CAMP"))->AsString().trimmed(), QStringLiteral("Observaciones"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("CAM_ORIG"))->Size(), 8);
}

TEST_P(RealServerTest, TemporalStatementLayoutRowsAndRefusedWrite)
{
    login();
    // The condition 1 = 0 matches no row, so what comes back is the column layout alone: zero
    // records, yet OBS_NOVE can be found as a field.
    auto layout = dataset(QStringLiteral("DtsPTemporal"), QStringLiteral(" SELECT * FROM NO_NOVED WHERE  1 = 0 "));
    layout->Open();
    EXPECT_EQ(layout->RecordCount(), 0);
    EXPECT_NE(layout->FindField(QStringLiteral("OBS_NOVE")), nullptr);

    auto all = dataset(QStringLiteral("DtsPTemporal"), QStringLiteral(" SELECT * FROM NO_NOVED"));
    // With packets of 100 and more than 100 rows in the table, the count below is right only if
    // the client goes on past the first packet.
    all->SetPacketRecords(100);
    all->Open();
    const int rows = all->RecordCount();
    EXPECT_GT(rows, 100); // more than one chunk

    // The count method, its result by reference, agrees with the rows.
    Variant params = Variant::arrayOf({Variant(QStringLiteral(" SELECT * FROM NO_NOVED")), Variant(QStringLiteral("NO_NOVED"))});
    Variant result;
    QString message;
    // Status 1 stands for failure in these calls. The message is printed when the check fails,
    // since it holds the server's reason.
    const Variant status = cnx.AppServer().Call(QStringLiteral("GenerarCount"), {&params, &result, &message});
    EXPECT_NE(status.toInt32(), 1) << message.toStdString();
    EXPECT_EQ(result.toInt32(), rows);

    // The same provider that reads must refuse a statement that writes, and the refusal has to
    // reach the client as ERemoteError with a text.
    auto write = dataset(QStringLiteral("DtsPTemporal"), QStringLiteral("DELETE FROM NO_NOVED"));
    try {
        write->Open();
        // FAIL() returns from the test at once, so an accepted DELETE is reported here and not by
        // the checks that follow.
        FAIL();
    } catch (const ERemoteError &e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_FALSE(write->Active());
    // Closing and opening fetches the rows from the server again; comparing the records already
    // held by the client would not show whether the DELETE had run.
    all->Close();
    all->Open();
    EXPECT_EQ(all->RecordCount(), rows);
}

TEST_P(RealServerTest, LogCleanUpThroughEjecutarSql)
{
    login();
    const QString detail =
        QStringLiteral(" DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
                       "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND "
                       "(UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");
    // The statement comes first, then one value for each parameter in the order they appear in it:
    // company 1, the session number, the user and the program. The statement compares user and
    // program trimmed and in upper case.
    Variant args = Variant::arrayOf({Variant(detail), Variant(int16_t(1)), Variant(cnx.Session().SessionID),
                                     Variant(QStringLiteral("ADMIN")), Variant(QStringLiteral("VGNPMTAB"))});
    Variant result;
    QString message;
    EXPECT_NE(cnx.AppServer().Call(QStringLiteral("EjecutarSQL"), {&args, &result, &message}).toInt32(), 1)
        << message.toStdString();

    // A delete on another table is refused with status 1 and a message, so EjecutarSQL does not
    // run just any statement it is handed.
    Variant other = Variant::arrayOf({Variant(QStringLiteral("DELETE FROM GN_MNTAB"))});
    EXPECT_EQ(cnx.AppServer().Call(QStringLiteral("EjecutarSQL"), {&other, &result, &message}).toInt32(), 1);
    EXPECT_FALSE(message.isEmpty());
}

// The maintenance methods with the arguments the process form and its data
// module pass: what travels back by reference, and each one's status.
TEST_P(RealServerTest, MaintenanceMethodsAnswerThroughTheirByReferenceArguments)
{
    login();
    const QString seleccion = QStringLiteral(" SELECT * FROM NO_RETFU WHERE ANO_RETE = 2015");

    Variant conteo = Variant::arrayOf({Variant(seleccion), Variant(QStringLiteral("NO_RETFU"))});
    Variant filas;
    // Starts with a text of its own so that the isEmpty() check below proves the call cleared it.
    QString mensaje = QStringLiteral("sin leer");
    ASSERT_EQ(cnx.AppServer().Call(QStringLiteral("GenerarCount"), {&conteo, &filas, &mensaje}).toInt32(), 0)
        << mensaje.toStdString();
    EXPECT_EQ(filas.toInt32(), 100);
    EXPECT_TRUE(mensaje.isEmpty());
    // A table that does not exist must come back as status 1 with a message, not as an exception
    // in the client.
    Variant malo = Variant::arrayOf({Variant(QStringLiteral(" SELECT * FROM NO_EXISTE")), Variant(QStringLiteral("NO_EXISTE"))});
    EXPECT_EQ(cnx.AppServer().Call(QStringLiteral("GenerarCount"), {&malo, &filas, &mensaje}).toInt32(), 1);
    EXPECT_FALSE(mensaje.isEmpty());

    // Statement, origin, destination, a flag and the session number. With the flag true, the 100
    // selected rows are copied to NO_HRETF and also deleted from NO_RETFU.
    Variant parametros =
        Variant::arrayOf({Variant(seleccion), Variant(QStringLiteral("NO_RETFU")), Variant(QStringLiteral("NO_HRETF")),
                          Variant(true), Variant(int32_t(cnx.Session().SessionID))});
    Variant resultado;
    // The failed count above left its text here; without clearing it, a later failure could print
    // the wrong reason.
    mensaje.clear();
    ASSERT_EQ(cnx.AppServer().Call(QStringLiteral("Procesar"), {&parametros, &resultado, &mensaje}).toInt32(), 0)
        << mensaje.toStdString();
    // Type, lower bound and length are asserted first because the lines below index the array from
    // 0 to 3.
    ASSERT_TRUE(resultado.isArray());
    ASSERT_EQ(resultado.lowBound(), 0);
    ASSERT_EQ(resultado.arrayLength(), 4);
    EXPECT_EQ(resultado[0].toInt32(), 100); // copied
    // Elapsed time as days, hours, minutes and seconds with a final period; "0D:0H:0M:1S." would
    // match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+D:\\d+H:\\d+M:\\d+S\\.$")).match(resultado[1].toString()).hasMatch())
        << resultado[1].toString().toStdString();
    EXPECT_EQ(resultado[2].toInt32(), 0);   // failed
    EXPECT_EQ(resultado[3].toInt32(), 100); // deleted from the origin
    // Once more: nothing left to select is no failure.
    EXPECT_EQ(cnx.AppServer().Call(QStringLiteral("Procesar"), {&parametros, &resultado, &mensaje}).toInt32(), 0);
    // The first run deleted what it copied, so the same selection now finds 0 rows and still
    // answers status 0.
    EXPECT_EQ(resultado[0].toInt32(), 0);
    // A pair that is not a definition: any status but 0.
    Variant ajeno =
        Variant::arrayOf({Variant(QStringLiteral(" SELECT * FROM NO_ACUMU")), Variant(QStringLiteral("NO_ACUMU")),
                          Variant(QStringLiteral("NO_HRETF")), Variant(false), Variant(int32_t(cnx.Session().SessionID))});
    EXPECT_NE(cnx.AppServer().Call(QStringLiteral("Procesar"), {&ajeno, &resultado, &mensaje}).toInt32(), 0);

    // Help paths: the program codes, the session text by value, the user
    // type and code by reference, then the result.
    Variant programas = Variant::arrayOf({Variant(QStringLiteral("\"VGnMntab\""))});
    // User, password and "1ADMIN" separated by single blanks. It is passed without an address, so
    // nothing can come back through it.
    const QString sesion = QStringLiteral("ADMIN ") + QString::fromLatin1(vgn::test::kDemoPassword) + QStringLiteral(" 1ADMIN");
    // Neither placeholder is a possible answer, so finding ADMIN in both proves the call wrote
    // them.
    QString tipo = QStringLiteral("?"), usuario = QStringLiteral("?");
    Variant rutas;
    cnx.AppServer().Call(QStringLiteral("BuscarPathProgramaArreglo"), {&programas, sesion, &tipo, &usuario, &rutas});
    EXPECT_EQ(tipo, QStringLiteral("ADMIN"));
    EXPECT_EQ(usuario, QStringLiteral("ADMIN"));
    ASSERT_TRUE(rutas.isArray());
    // Reads from lowBound() because no base is asserted for this array. The code was sent within
    // quotes, and the path comes back without them.
    EXPECT_EQ(rutas[rutas.lowBound()].toString(), QStringLiteral("ayuda/gestion/VGnMntab.htm"));
}

TEST_P(RealServerTest, DiviPolNamesComeBackByReference)
{
    login();
    // Each name comes back at the position of its code: 170 at index 0 gives COLOMBIA, and 1 at
    // index 2 gives MEDELLÍN, whose accent also checks the text encoding.
    Variant codes = Variant::arrayOf({Variant(170), Variant(5), Variant(1), Variant(14)});
    // Bounds 0 to -1 make an empty array, so the four names must have come from the server.
    Variant names = Variant::createArray(0, -1);
    QString message;
    ASSERT_EQ(cnx.AppServer().Call(QStringLiteral("DiviPol"), {&codes, &names, &message}).toInt32(), 0) << message.toStdString();
    ASSERT_TRUE(names.isArray());
    ASSERT_EQ(names.arrayLength(), 4);
    EXPECT_EQ(names[0].toString(), QStringLiteral("COLOMBIA"));
    EXPECT_EQ(names[2].toString(), QStringLiteral("MEDELLÍN"));
}

TEST_P(RealServerTest, DefinitionRowsWrittenThroughApplyUpdates)
{
    login();
    auto q = dataset(QStringLiteral("DtsPGnMntab"),
                     QStringLiteral("SELECT COD_EMPR, TAB_ORIG, TAB_DEST, DES_CRIP FROM GN_MNTAB WHERE COD_EMPR = 1"));
    q->Open();
    const int before = q->RecordCount();
    q->Append();
    q->FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    q->FieldByName(QStringLiteral("TAB_ORIG"))->SetAsString(QStringLiteral("NO_ACUMU"));
    q->FieldByName(QStringLiteral("TAB_DEST"))->SetAsString(QStringLiteral("NO_HNOVE"));
    q->FieldByName(QStringLiteral("DES_CRIP"))->SetAsString(QStringLiteral("Acumulados"));
    // Post stores the row in the client's change log; the database sees it when ApplyUpdates sends
    // it.
    q->Post();
    // ApplyUpdates returns the number of rows refused; 0 as argument tolerates none.
    EXPECT_EQ(q->ApplyUpdates(0), 0);
    // Reopening reads the table again, so the extra row is known to be in the database and not
    // just in the client.
    q->Close();
    q->Open();
    EXPECT_EQ(q->RecordCount(), before + 1);

    // The same key again: refused, nothing written, the change kept.
    q->Append();
    q->FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    q->FieldByName(QStringLiteral("TAB_ORIG"))->SetAsString(QStringLiteral("NO_ACUMU"));
    q->FieldByName(QStringLiteral("TAB_DEST"))->SetAsString(QStringLiteral("NO_HNOVE"));
    q->Post();
    int refused = 0;
    q->OnReconcileError = [&](RRemoteDataSet *, const EDatabaseError &, TUpdateKind kind, TReconcileAction &action) {
        EXPECT_EQ(kind, ukInsert);
        ++refused;
        // raSkip leaves the refused row in the change log, which is why ChangeCount() is still 1
        // at the end.
        action = raSkip;
    };
    // -1 sets no limit on errors, and the result 1 is the one row refused, matching the single
    // call of the handler.
    EXPECT_EQ(q->ApplyUpdates(-1), 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(q->ChangeCount(), 1);
}

// Same fixture with a server that drops a session after one idle second. The tests of the base are
// not repeated here, since they belong to the other suite name.
class RealServerShortSessionTest : public RealServerTest {
protected:
    RealServerShortSessionTest() : RealServerTest(1) {}
};

TEST_P(RealServerShortSessionTest, AnIdleSessionExpires)
{
    login();
    // More than twice the one-second limit, which leaves the server time to notice the expiry.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    auto q = dataset(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE"));
    // The client learns of the expiry from the next request, and from then on it no longer counts
    // as logged in.
    EXPECT_THROW(q->Open(), ESessionExpired);
    EXPECT_FALSE(cnx.LoggedIn());
    login();
    // The dataset is bound to the connection and not to a session, so it opens under the new login
    // without being set up again.
    EXPECT_NO_THROW(q->Open());
}

VGN_ON_BOTH_DATABASES(RealServerTest);
VGN_ON_BOTH_DATABASES(RealServerShortSessionTest);

} // namespace
