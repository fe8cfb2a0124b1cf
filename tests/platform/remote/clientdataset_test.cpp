// Client datasets over a provider of the fake application server: what is
// sent, how the streamed chunks become rows and fields, updates and their
// refusals; and over a local provider.
#include "fake_appserver.h"
#include "session_connection.h"

#include "platform/remote/RRemoteDataSet.h"
#include "platform/remote/RRemoteConnection.h"
#include "platform/remote/RProvider.h"
#include "platform/remote/RemoteErrors.h"
#include "wire/ServerIdentity.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace vgn::test;

namespace {

// Gives each test a fake server, a logged-in connection and a dataset that is bound to provider
// DtsPTemporal but still closed. Tests alter the provider's entry or the dataset's settings first,
// then open, and check either the rows the client built or the request the server recorded.
class ClientDataSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Column positions matter beyond this method: the update test reads deltas by index, with
        // 1 for TAB_ORIG, 3 for DES_CRIP and 6 for ACT_ESTA. The two trailing flags, set on the
        // first three columns, come out on the client as Required and InKey.
        FakeAppServer::ProviderResult mntab;
        mntab.fields = {wField("COD_EMPR", pb::FIELD_SMALLINT, 0, true, true),
                        wField("TAB_ORIG", pb::FIELD_STRING, 8, true, true),
                        wField("TAB_DEST", pb::FIELD_STRING, 8, true, true),
                        wField("DES_CRIP", pb::FIELD_STRING, 100),
                        wField("ACT_USUA", pb::FIELD_STRING, 8),
                        wField("ACT_HORA", pb::FIELD_DATETIME),
                        wField("ACT_ESTA", pb::FIELD_STRING, 1)};
        // Row count and order are relied on below: five rows, NM_CONTR first. NM_EMBAR has an
        // empty description, which the loop turns into a Null, so the filter DES_CRIP IS NULL
        // finds exactly one row.
        const char *names[][3] = {{"NM_CONTR", "NM_HCONT", "Contratos"},
                                  {"NM_NOVED", "NM_HNOVE", "Novedades"},
                                  {"NM_PERSO", "NM_HPERS", "Personas"},
                                  {"NM_EMBAR", "NM_HEMBA", ""},
                                  {"NM_PREST", "NM_HPRES", "Préstamos"}};
        for (auto &n : names)
            mntab.rows.push_back(
                wRow({wInt(1, 2), wStr(n[0]), wStr(n[1]), n[2][0] ? wStr(n[2]) : wNull(), wNull(), wNull(), wStr("A")}));
        server.providers["DtsPTemporal"] = mntab;
        // The expected identity must be set before Login, which opens the connection by itself and
        // compares the server against it.
        cnx.SetServerName(vgn::wire::serverProgramId());
        cnx.SetAddress(QString::fromStdString(server.address()));
        cnx.Login(QStringLiteral("ADMIN"), QStringLiteral("secreto"), int16_t(1));
        cds.SetName(QStringLiteral("CdsTmp"));
        cds.SetRemoteServer(&cnx);
        cds.SetProviderName(QStringLiteral("DtsPTemporal"));
    }

    // Members are destroyed in reverse order, so the dataset goes before the connection it points
    // to, and the connection can still log out from a living server. Keep this order.
    FakeAppServer server;
    SessionConnection cnx;
    RRemoteDataSet cds;
};

TEST_F(ClientDataSetTest, OpenSendsStatementAndParametersAndFillsRowsFromChunks)
{
    cds.SetCommandText(QStringLiteral(" SELECT TAB_ORIG, TAB_DEST, DES_CRIP  FROM GN_MNTAB  WHERE (COD_EMPR = 1) "));
    // Three parameters for three cases: a smallint, a text and one that is created but given no
    // value. The server must see the difference between them.
    cds.Params().CreateParam(ftSmallint, QStringLiteral("COD_EMPR"))->SetAsSmallInt(1);
    cds.Params().CreateParam(ftString, QStringLiteral("TAB_DEST"))->SetAsString(QStringLiteral("NM_HCONT"));
    cds.Params().CreateParam(ftString, QStringLiteral("SIN_VALOR"));
    // Two does not divide the five rows, so the last chunk is a partial one and the client has to
    // join full and short chunks.
    cds.SetPacketRecords(2);
    cds.Open();

    ASSERT_TRUE(cds.Active());
    EXPECT_EQ(cds.RecordCount(), 5);
    EXPECT_EQ(server.chunksSent.load(), 3); // 2 + 2 + 1 rows
    {
        // The request is recorded on the server's side of the call, hence the lock. The block
        // releases it before the dataset is used again.
        std::lock_guard lock(server.mutex);
        const pb::DataRequest &r = server.lastDataRequest;
        EXPECT_EQ(r.provider(), "DtsPTemporal");
        // The statement is compared with its outer and double blanks: it must travel as written,
        // neither trimmed nor reformatted.
        EXPECT_EQ(r.command_text(), " SELECT TAB_ORIG, TAB_DEST, DES_CRIP  FROM GN_MNTAB  WHERE (COD_EMPR = 1) ");
        EXPECT_EQ(r.chunk_rows(), 2);
        ASSERT_EQ(r.params_size(), 3);
        EXPECT_EQ(r.params(0).name(), "COD_EMPR");
        // Wire type 2 is the smallint code, the same one the fixture passes to wInt for COD_EMPR.
        // The value's type and the declared data_type are sent separately and both are checked.
        EXPECT_EQ(r.params(0).value().type(), 2u);
        EXPECT_EQ(r.params(0).data_type(), pb::FIELD_SMALLINT);
        EXPECT_EQ(r.params(1).value().string_value(), "NM_HCONT");
        EXPECT_EQ(r.params(2).value().type(), 0u); // never assigned: empty, not Null
    }

    const TField *orig = cds.FieldByName(QStringLiteral("TAB_ORIG"));
    // The test defined no fields, so type, size and flags here can come from nowhere but the
    // metadata the provider sent.
    EXPECT_EQ(orig->DataType(), ftString);
    EXPECT_EQ(orig->Size(), 8);
    EXPECT_TRUE(orig->Required());
    EXPECT_TRUE(orig->InKey());
    EXPECT_EQ(cds.FieldByName(QStringLiteral("COD_EMPR"))->DataType(), ftSmallint);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("TAB_ORIG"))->AsString(), QStringLiteral("NM_CONTR"));

    // The dataset behaviour of the data-access layer over the fetched rows.
    EXPECT_TRUE(cds.Locate(QStringLiteral("TAB_DEST"), Variant(QStringLiteral("nm_hpe")), loCaseInsensitive | loPartialKey));
    // The key nm_hpe reaches NM_HPERS through both options together: it differs in case and is a
    // prefix of the value. The match also moves the cursor, which is why the description read here
    // is that row's.
    EXPECT_EQ(cds.FieldByName(QStringLiteral("DES_CRIP"))->AsString(), QStringLiteral("Personas"));
    EXPECT_TRUE(cds.Locate(QStringLiteral("TAB_ORIG"), Variant(QStringLiteral("NM_EMBAR"))));
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("DES_CRIP"))->IsNull());
    cds.SetFilter(QStringLiteral("DES_CRIP IS NULL"));
    // With the filter on, RecordCount counts the rows that pass it: one out of the five that were
    // fetched.
    cds.SetFiltered(true);
    EXPECT_EQ(cds.RecordCount(), 1);
}

TEST_F(ClientDataSetTest, PersistentFieldsCreatedAtRunTimeKeepTheirSettings)
{
    // As a data module rebuilds its dataset for another table.
    cds.Fields().Clear();
    // With fields and definitions cleared, the single field built below is all the dataset has
    // when it opens.
    cds.FieldDefs().Clear();
    TField *f = CreateField(ftString, &cds);
    f->SetFieldName(QStringLiteral("TAB_DEST"));
    f->SetName(QStringLiteral("CdsTmpTAB_DEST"));
    f->SetDisplayLabel(QStringLiteral("Tabla Destino"));
    f->SetSize(8);
    f->SetDataSet(&cds);
    cds.Open();
    // Open must keep the field made by hand instead of building seven from the provider's
    // metadata. Comparing pointers on the field list shows that the same object survived, label
    // included.
    EXPECT_FALSE(cds.DefaultFields());
    ASSERT_EQ(cds.FieldCount(), 1);
    EXPECT_EQ(cds.Fields()[0], f);
    EXPECT_EQ(f->DisplayLabel(), QStringLiteral("Tabla Destino"));
    // Columns are bound by name, not by position: TAB_DEST is the third value of each streamed row
    // but the first field of this dataset.
    EXPECT_EQ(f->AsString(), QStringLiteral("NM_HCONT"));
    cds.Close();

    // A field the provider does not deliver is an error, and the dataset stays closed.
    TField *g = CreateField(ftInteger, &cds);
    g->SetFieldName(QStringLiteral("NO_EXISTE"));
    g->SetDataSet(&cds);
    // TAB_DEST is still attached and would bind, so one unknown field is enough to make the whole
    // Open fail.
    EXPECT_THROW(cds.Open(), EDatabaseError);
    EXPECT_FALSE(cds.Active());
}

TEST_F(ClientDataSetTest, ProviderErrorsCarryTheServersMessageAndLeaveTheDatasetClosed)
{
    FakeAppServer::ProviderResult refused;
    // The refusal arrives as a gRPC status. Its text must reach the caller unchanged and its code
    // must be readable from StatusCode().
    refused.error = grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "Solo se permite una sentencia de consulta.");
    server.providers["DtsPGnMntab"] = refused;
    cds.SetProviderName(QStringLiteral("DtsPGnMntab"));
    cds.SetCommandText(QStringLiteral("DELETE FROM GN_MNTAB"));
    try {
        cds.Open();
        FAIL();
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Solo se permite una sentencia de consulta."));
        EXPECT_EQ(e.StatusCode(), int(grpc::StatusCode::INVALID_ARGUMENT));
    }
    EXPECT_FALSE(cds.Active());

    // No entry exists under this name in the fake's providers, so the failure comes from the
    // lookup and not from a prepared error. The dataset is reused after a failed Open, which must
    // therefore leave it fit for another try.
    cds.SetProviderName(QStringLiteral("DtsPNoExiste"));
    EXPECT_THROW(cds.Open(), ERemoteError);
    EXPECT_FALSE(cds.Active());
}

TEST_F(ClientDataSetTest, AStreamCutShortIsAnError)
{
    // An incomplete stream has to fail the whole Open. Rows already received would otherwise pass
    // for the full result, and the user would not see that some are lacking.
    server.providers["DtsPTemporal"].dropLast = true;
    EXPECT_THROW(cds.Open(), ERemoteError);
    EXPECT_FALSE(cds.Active());
}

TEST_F(ClientDataSetTest, ARowOfTheWrongWidthIsAnError)
{
    // One value against seven columns. The bad row follows five good ones, so the fault shows up
    // late, and the dataset must still end up closed rather than hold the rows read before it.
    server.providers["DtsPTemporal"].rows.push_back(wRow({wInt(1, 2)}));
    EXPECT_THROW(cds.Open(), ERemoteError);
    EXPECT_FALSE(cds.Active());
}

TEST_F(ClientDataSetTest, ExpiredSessionWhileOpening)
{
    // The client still holds its token and believes it is logged in. It learns of the expiry from
    // the refused Open, which then also clears the login state of the connection.
    server.expireSessions();
    EXPECT_THROW(cds.Open(), ESessionExpired);
    EXPECT_FALSE(cds.Active());
    EXPECT_FALSE(cnx.LoggedIn());
}

TEST_F(ClientDataSetTest, MaxRecordsAndMoreRows)
{
    // The limit of 2 cuts the five rows short, and MoreRows tells the caller that the provider had
    // others. Further down, 0 lifts the limit, so all five arrive and MoreRows turns false.
    cds.SetMaxRecords(2);
    cds.Open();
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_TRUE(cds.MoreRows());
    // Closing makes the next Open fetch again, this time under the new limit.
    cds.Close();
    cds.SetMaxRecords(0);
    cds.Open();
    EXPECT_EQ(cds.RecordCount(), 5);
    EXPECT_FALSE(cds.MoreRows());
}

TEST_F(ClientDataSetTest, FieldDefsOnlyAndRefresh)
{
    // Asks the server for metadata alone: the seven definitions are filled in while the dataset
    // stays closed and without rows.
    cds.FetchFieldDefs();
    EXPECT_FALSE(cds.Active());
    EXPECT_EQ(cds.FieldDefs().Count(), 7);
    {
        std::lock_guard lock(server.mutex);
        EXPECT_TRUE(server.lastDataRequest.metadata_only());
    }
    cds.Open();
    cds.SetRecNo(3);
    // The row goes away on the server while the dataset is open, so the count of 4 proves that
    // Refresh read the provider again. Record 3 still exists among the four, so the position can
    // be kept.
    server.providers["DtsPTemporal"].rows.pop_back();
    cds.Refresh();
    EXPECT_EQ(cds.RecordCount(), 4);
    EXPECT_EQ(cds.RecNo(), 3);
}

TEST_F(ClientDataSetTest, OutputParametersComeBack)
{
    pb::Param out;
    // The returned value finds its parameter by name. PIN_ENTRA is an input the server sends
    // nothing back for, and must keep its 9.
    out.set_name("PIN_TOTAL");
    *out.mutable_value() = wInt(5);
    server.providers["DtsPTemporal"].outParams = {out};
    cds.Params().CreateParam(ftInteger, QStringLiteral("PIN_TOTAL"), ptOutput);
    cds.Params().CreateParam(ftInteger, QStringLiteral("PIN_ENTRA"), ptInput)->SetAsInteger(9);
    cds.Open();
    EXPECT_EQ(cds.ParamByName(QStringLiteral("PIN_TOTAL"))->AsInteger(), 5);
    EXPECT_EQ(cds.ParamByName(QStringLiteral("PIN_ENTRA"))->AsInteger(), 9);
}

TEST_F(ClientDataSetTest, NullEmptyAndBlobValuesInRows)
{
    // The first row holds an empty text and real values, the second holds Nulls, so each kind of
    // column is seen both filled and Null.
    FakeAppServer::ProviderResult empre;
    empre.fields = {wField("COD_EMPR", pb::FIELD_SMALLINT, 0, true, true), wField("NOM_EMPR", pb::FIELD_STRING, 80),
                    wField("BMP_REPO", pb::FIELD_BLOB), wField("NIT_EMPR", pb::FIELD_FLOAT)};
    pb::Variant logo;
    logo.set_type(0x2011);
    // The length is given because the data contains a zero byte: built from the bare literal, the
    // string would stop after 8 bytes and lose the last two.
    logo.set_bytes_value(std::string("\x89PNG\r\n\x1a\n\x00\xff", 10));
    pb::Variant nit;
    nit.set_type(5);
    nit.set_double_value(900123456.0);
    empre.rows = {wRow({wInt(1, 2), wStr(""), logo, nit}), wRow({wInt(2, 2), wNull(), wNull(), wNull()})};
    server.providers["DtsPGnEmpre"] = empre;
    cds.SetProviderName(QStringLiteral("DtsPGnEmpre"));
    cds.Open();
    // The cast checks that a blob column yields the blob field class. It gives a null pointer for
    // any other class, so the assertion has to come before the bytes are read.
    auto *blob = qobject_cast<TBlobField *>(cds.FieldByName(QStringLiteral("BMP_REPO")));
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->AsBytes(), QByteArray("\x89PNG\r\n\x1a\n\x00\xff", 10));
    // An empty text must stay distinct from Null after the trip. The second row, reached by Next,
    // holds the real Null for the same column.
    EXPECT_FALSE(cds.FieldByName(QStringLiteral("NOM_EMPR"))->Value().isNull());
    EXPECT_DOUBLE_EQ(cds.FieldByName(QStringLiteral("NIT_EMPR"))->AsFloat(), 900123456.0);
    cds.Next();
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("NOM_EMPR"))->IsNull());
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("BMP_REPO"))->IsNull());
}

TEST_F(ClientDataSetTest, ApplyUpdatesSendsTheChangeLogInOrder)
{
    cds.Open();
    // The three changes are made in a fixed order, modify, insert, delete, and each touches a
    // different row, so the deltas can be checked one by one by index.
    cds.Locate(QStringLiteral("TAB_ORIG"), Variant(QStringLiteral("NM_NOVED")));
    cds.Edit();
    cds.FieldByName(QStringLiteral("DES_CRIP"))->SetAsString(QStringLiteral("Novedades de nómina"));
    cds.Post();
    cds.Append();
    cds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    cds.FieldByName(QStringLiteral("TAB_ORIG"))->SetAsString(QStringLiteral("NM_VACAC"));
    cds.FieldByName(QStringLiteral("TAB_DEST"))->SetAsString(QStringLiteral("NM_HVACA"));
    cds.Post();
    // The dataset sends the rows as they were posted: it fills no column of
    // its own.
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("ACT_ESTA"))->IsNull());
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("ACT_USUA"))->IsNull());
    cds.First();
    // The cursor was moved to the first row, NM_CONTR, which no earlier change touched. Its delta
    // therefore carries the values that came from the provider.
    cds.Delete();
    EXPECT_EQ(cds.ChangeCount(), 3);

    // The argument is the number of refusals tolerated and the result is the number that occurred.
    // With none, the change log is emptied.
    EXPECT_EQ(cds.ApplyUpdates(0), 0);
    EXPECT_EQ(cds.ChangeCount(), 0);
    std::lock_guard lock(server.mutex);
    const pb::ApplyUpdatesRequest &r = server.lastApplyRequest;
    EXPECT_EQ(r.provider(), "DtsPTemporal");
    // The column list travels with the deltas and marks the key columns, since the delta values
    // themselves are matched to columns by position alone.
    ASSERT_EQ(r.fields_size(), 7);
    EXPECT_TRUE(r.fields(1).key());
    ASSERT_EQ(r.deltas_size(), 3);
    const pb::RowDelta &m = r.deltas(0);
    EXPECT_EQ(m.kind(), pb::RowDelta::MODIFY);
    EXPECT_EQ(m.old_values(1).string_value(), "NM_NOVED");
    // Old values are those before the edit and new values those after it, so the receiver can both
    // find the row and tell whether it is still as the client saw it.
    EXPECT_EQ(m.old_values(3).string_value(), "Novedades");
    EXPECT_EQ(m.new_values(3).string_value(), "Novedades de nómina");
    // One flag for each column. Unchanged columns also travel in new_values, as ACT_ESTA with its
    // A shows, so the flag is what tells an edited value from a carried one.
    ASSERT_EQ(m.changed_size(), 7);
    EXPECT_FALSE(m.changed(1));
    EXPECT_TRUE(m.changed(3));
    EXPECT_EQ(m.new_values(6).string_value(), "A");
    EXPECT_FALSE(m.changed(6));
    const pb::RowDelta &i = r.deltas(1);
    EXPECT_EQ(i.kind(), pb::RowDelta::INSERT);
    EXPECT_EQ(i.old_values_size(), 0);
    EXPECT_EQ(i.new_values(1).string_value(), "NM_VACAC");
    EXPECT_EQ(i.new_values(3).type(), 1u); // untouched: Null
    const pb::RowDelta &d = r.deltas(2);
    EXPECT_EQ(d.kind(), pb::RowDelta::DELETE);
    // A delete sends the old values alone, just as an insert sends the new ones alone.
    EXPECT_EQ(d.old_values(1).string_value(), "NM_CONTR");
    EXPECT_EQ(d.new_values_size(), 0);
}

TEST_F(ClientDataSetTest, RefusedChangesGoToTheReconcileHandlerAndStayPending)
{
    server.onApplyUpdates = [](const pb::ApplyUpdatesRequest &, pb::ApplyUpdatesReply *reply) {
        pb::UpdateError *e = reply->add_errors();
        // The index counts deltas from zero: 0 is the edit of the first row, 1 the appended row.
        // That is why the handler is later told ukInsert.
        e->set_delta_index(1);
        e->set_message("La llave ya existe en GN_MNTAB.");
    };
    cds.Open();
    cds.Edit();
    cds.FieldByName(QStringLiteral("DES_CRIP"))->SetAsString(QStringLiteral("otra"));
    cds.Post();
    cds.Append();
    cds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    cds.FieldByName(QStringLiteral("TAB_ORIG"))->SetAsString(QStringLiteral("NM_CONTR"));
    cds.FieldByName(QStringLiteral("TAB_DEST"))->SetAsString(QStringLiteral("NM_HCONT"));
    cds.Post();

    // The standard handling aborts with the server's message.
    try {
        // No handler is installed yet and no refusal is tolerated, so the call throws. Both
        // changes stay pending, including the edit that the server made no complaint about.
        cds.ApplyUpdates(0);
        FAIL();
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("La llave ya existe en GN_MNTAB."));
    }
    EXPECT_EQ(cds.ChangeCount(), 2);

    std::vector<std::pair<QString, TUpdateKind>> seen;
    cds.OnReconcileError = [&](RRemoteDataSet *, const EDatabaseError &e, TUpdateKind kind, TReconcileAction &action) {
        seen.emplace_back(e.message(), kind);
        action = raSkip;
    };
    // A limit of -1 puts no bound on refusals: the call returns how many there were instead of
    // throwing. The handler's raSkip keeps the changes in the log.
    EXPECT_EQ(cds.ApplyUpdates(-1), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, ukInsert);
    EXPECT_EQ(cds.ChangeCount(), 2);
    // More refusals than allowed raise even when the handler skips.
    EXPECT_THROW(cds.ApplyUpdates(0), EDatabaseError);

    // Refresh drops the pending changes and reads the provider's rows again.
    cds.OnReconcileError = [&](RRemoteDataSet *, const EDatabaseError &, TUpdateKind, TReconcileAction &action) {
        action = raRefresh;
    };
    EXPECT_EQ(cds.ApplyUpdates(-1), 1);
    EXPECT_EQ(cds.ChangeCount(), 0);
    // The six rows shown before fall back to the provider's five: the appended row is gone, and so
    // is the edited description looked for next.
    EXPECT_EQ(cds.RecordCount(), 5);
    EXPECT_FALSE(cds.Locate(QStringLiteral("DES_CRIP"), Variant(QStringLiteral("otra"))));
}

TEST_F(ClientDataSetTest, RefreshWithPendingChangesIsRefused)
{
    cds.Open();
    // Rereading the rows would lose this deletion without notice. The refused Refresh must leave
    // both the change log and the four visible rows as they are.
    cds.Delete();
    EXPECT_THROW(cds.Refresh(), EDatabaseError);
    EXPECT_EQ(cds.ChangeCount(), 1);
    EXPECT_EQ(cds.RecordCount(), 4);
}

TEST(LocalProvider, ClientDatasetFindsTheProviderOfItsOwner)
{
    // The common owner is what links the two sides: the dataset has no connection and finds the
    // provider by name among this object's children. It is declared first so that the children on
    // the stack are destroyed, and detached, before it.
    QObject module;
    TClientDataSet source(&module);
    // The key flag is set on the definition before CreateDataSet, so the source's fields are built
    // with it.
    source.FieldDefs().Add(QStringLiteral("COD_PAIS"), ftSmallint, 0, true).InKey = true;
    source.FieldDefs().Add(QStringLiteral("NOM_PAIS"), ftString, 40);
    source.CreateDataSet();
    source.AppendRecord({Variant(int16_t(169)), Variant(QStringLiteral("COLOMBIA"))});
    source.AppendRecord({Variant(int16_t(218)), Variant(QStringLiteral("ECUADOR"))});
    RProvider provider(&module);
    provider.SetName(QStringLiteral("DtsPPaises"));
    provider.SetDataSet(&source);

    RRemoteDataSet cds(&module);
    cds.SetProviderName(QStringLiteral("DtsPPaises"));
    cds.Open();
    EXPECT_EQ(cds.RecordCount(), 2);

    // After Open the cursor is on the first row, COLOMBIA, so the edit needs no Locate.
    cds.Edit();
    cds.FieldByName(QStringLiteral("NOM_PAIS"))->SetAsString(QStringLiteral("REPÚBLICA DE COLOMBIA"));
    cds.Post();
    cds.Append();
    cds.FieldByName(QStringLiteral("COD_PAIS"))->SetAsInteger(604);
    cds.FieldByName(QStringLiteral("NOM_PAIS"))->SetAsString(QStringLiteral("PERÚ"));
    cds.Post();
    EXPECT_EQ(cds.ApplyUpdates(0), 0);
    // Two rows plus the appended one. The source dataset itself is read here, which shows that the
    // provider wrote the changes through to it.
    EXPECT_EQ(source.RecordCount(), 3);
    EXPECT_TRUE(source.Locate(QStringLiteral("COD_PAIS"), Variant(int16_t(169))));
    EXPECT_EQ(source.FieldByName(QStringLiteral("NOM_PAIS"))->AsString(), QStringLiteral("REPÚBLICA DE COLOMBIA"));
}

TEST(LocalProvider, ARefusedChangeUndoesTheOnesBeforeIt)
{
    TClientDataSet source;
    source.FieldDefs().Add(QStringLiteral("COD_PAIS"), ftSmallint, 0, true).InKey = true;
    source.FieldDefs().Add(QStringLiteral("NOM_PAIS"), ftString, 40);
    source.CreateDataSet();
    source.AppendRecord({Variant(int16_t(169)), Variant(QStringLiteral("COLOMBIA"))});
    source.AppendRecord({Variant(int16_t(300)), Variant(QStringLiteral("OTRO"))});
    RProvider provider;
    provider.SetDataSet(&source);
    RRemoteDataSet cds;
    // The provider is handed over directly, so neither side needs a name or a common owner.
    cds.SetProvider(&provider);
    cds.Open();
    // Someone else removes a row the client still shows.
    ASSERT_TRUE(source.Locate(QStringLiteral("COD_PAIS"), Variant(int16_t(300))));
    source.Delete();

    cds.Edit();
    cds.FieldByName(QStringLiteral("NOM_PAIS"))->SetAsString(QStringLiteral("CAMBIADO"));
    cds.Post();
    cds.Append();
    cds.FieldByName(QStringLiteral("COD_PAIS"))->SetAsInteger(218);
    cds.Post();
    // This edit comes last on purpose. The log then holds an edit of 169, an insert of 218 and an
    // edit of the vanished 300, so two changes have been applied by the time the third is refused.
    ASSERT_TRUE(cds.Locate(QStringLiteral("COD_PAIS"), Variant(int16_t(300))));
    cds.Edit();
    cds.FieldByName(QStringLiteral("NOM_PAIS"))->SetAsString(QStringLiteral("PERDIDO"));
    cds.Post();

    std::vector<TUpdateKind> refused;
    cds.OnReconcileError = [&](RRemoteDataSet *, const EDatabaseError &, TUpdateKind kind, TReconcileAction &action) {
        refused.push_back(kind);
        action = raSkip;
    };
    EXPECT_EQ(cds.ApplyUpdates(-1), 1);
    // The handler hears of the refused change alone. The two that were undone with it are not
    // reported as errors.
    EXPECT_EQ(refused, std::vector<TUpdateKind>{ukModify});
    // All or none: the two changes before the refused one are undone.
    EXPECT_EQ(source.RecordCount(), 1);
    ASSERT_TRUE(source.Locate(QStringLiteral("COD_PAIS"), Variant(int16_t(169))));
    EXPECT_EQ(source.FieldByName(QStringLiteral("NOM_PAIS"))->AsString(), QStringLiteral("COLOMBIA"));
    EXPECT_FALSE(source.Locate(QStringLiteral("COD_PAIS"), Variant(int16_t(218))));
    // All three remain in the client's log, the undone ones too, so the user can correct the
    // faulty one and apply again.
    EXPECT_EQ(cds.ChangeCount(), 3);
}

} // namespace
