// Territorial lookups of TDtmGnLibre against the real application server on
// 127.0.0.1 with the demo data (SQLite and PostgreSQL), and the arguments
// DiviPol sends, as a recording server sees them.

#include "library/UGnLibre.h"

#include "fake_appserver.h"
#include "backends.h"
#include "server_fixture.h"

#include "platform/core/Exceptions.h"
#include "host/RDCOMConnection.h"
#include "platform/remote/RemoteErrors.h"
#include "wire/ServerIdentity.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <memory>
#include <mutex>

using namespace platform;

namespace {

// What LocalQuerys answers for a code it cannot find. It differs from the empty string, which
// means that no locality was given.
const QString kNoExiste = QStringLiteral("NO EXISTE");

// The server's identity and address are set before Login, which has to know where to go. The
// caller owns the connection and must keep it alive while datasets refer to it.
std::unique_ptr<RDCOMConnection> Conectar(const QString &direccion, const QString &clave)
{
    auto cnx = std::make_unique<RDCOMConnection>();
    cnx->SetServerGUID(vgn::wire::serverClassId());
    cnx->SetServerName(vgn::wire::serverProgramId());
    cnx->SetAddress(direccion);
    cnx->Login(QStringLiteral("ADMIN"), clave, int16_t(1), QStringLiteral("VGnPmtab"));
    return cnx;
}

// The server's database reached directly, to change rows behind its back.
std::unique_ptr<RDatabase> Directa(const QString &url)
{
    auto db = std::make_unique<RDatabase>();
    if (url.startsWith(QStringLiteral("sqlite:"))) {
        // Drops the seven characters of the "sqlite:" prefix: "sqlite:/tmp/a.db" leaves
        // "/tmp/a.db".
        db->Params() = {QStringLiteral("DriverID=SQLITE"), QStringLiteral("DATABASE=") + url.mid(7)};
    } else {
        // The URL must carry a port, because QUrl::port() gives -1 without one. The path loses its
        // leading slash, so "/demo" names the database "demo".
        const QUrl u(url);
        db->Params() = {QStringLiteral("DriverID=PG"), QStringLiteral("SERVER=") + u.host(),
                        QStringLiteral("PORT=%1").arg(u.port()), QStringLiteral("USER_NAME=") + u.userName(),
                        QStringLiteral("DATABASE=") + u.path().mid(1)};
    }
    db->Open();
    return db;
}

// One table holds three levels, told apart by zeros: 170/5/0/0 is a department, 170/5/1/0 a
// municipality and 170/5/1/14 a locality. The name goes in nom_mpio at every level. Codes are
// narrowed to 16 bits, so they must fit in that range.
void AgregarDivision(RDatabase &db, int pais, int dpto, int mpio, int loca, const QString &nombre)
{
    db.ExecSQL(QStringLiteral("INSERT INTO gn_divip (cod_pais, cod_dpto, cod_mpio, cod_loca, nom_mpio, act_usua, "
                              "act_hora, act_esta) VALUES (:P, :D, :M, :L, :N, 'ADMIN', :H, 'A')"),
               {Variant(int16_t(pais)), Variant(int16_t(dpto)), Variant(int16_t(mpio)), Variant(int16_t(loca)), Variant(nombre),
                Variant(EncodeDate(2024, 1, 1))});
}

// Each test gets its own database, server, connection and module, so rows added or lists changed
// in one test do not show in another.
class DiviPol : public vgn::test::BackendTest<> {
protected:
    DiviPol() : db_(postgres()), server_(db_.url())
    {
        // The extra row goes in before any lookup. The module loads its lists once, so a row
        // inserted after the first call would not be seen.
        directa_ = Directa(db_.url());
        // A department of a country that gn_paise does not list.
        AgregarDivision(*directa_, 999, 7, 0, 0, QStringLiteral("HUÉRFANO"));
        cnx_ = Conectar(server_.address(), QString::fromLatin1(vgn::test::kDemoPassword));
    }

    // Groups the four answers so that one comparison covers them all. The stream operator lets a
    // failed check print them, as in [COLOMBIA|ANTIOQUIA|MEDELLÍN|] when the locality is empty.
    struct Nombres {
        QString pais, dpto, mpio, loca;
        friend bool operator==(const Nombres &, const Nombres &) = default;
        friend std::ostream &operator<<(std::ostream &o, const Nombres &n)
        {
            return o << '[' << n.pais.toStdString() << '|' << n.dpto.toStdString() << '|' << n.mpio.toStdString() << '|'
                     << n.loca.toStdString() << ']';
        }
    };
    Nombres Buscar(RDCOMConnection *cnx, const Variant &p, const Variant &d, const Variant &m, const Variant &l)
    {
        // Every output starts as "?", which no test expects, so a name that LocalQuerys leaves
        // unwritten shows up as a mismatch. An empty start would pass for a missing locality.
        Nombres n{QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?")};
        modulo_.LocalQuerys(cnx, p, d, m, l, n.pais, n.dpto, n.mpio, n.loca);
        return n;
    }

    // The order of these members matters. The server needs the database's URL, and the module's
    // datasets keep a pointer to the connection, so the module is declared last and destroyed
    // first.
    vgn::test::TestDatabase db_;
    vgn::test::TestServer server_;
    std::unique_ptr<RDatabase> directa_;
    std::unique_ptr<RDCOMConnection> cnx_;
    TDtmGnLibre modulo_;
};

// Codes are 32-bit here; the last case of the table below mixes in other types on purpose.
Variant I(int v)
{
    return Variant(int32_t(v));
}

TEST_P(DiviPol, LocalQuerysCasosDeBorde)
{
    struct Caso {
        Variant p, d, m, l;
        Nombres esperado;
    };
    const QString col = QStringLiteral("COLOMBIA"), ant = QStringLiteral("ANTIOQUIA"), med = QStringLiteral("MEDELLÍN");
    // Only the locality has an empty answer: null, unassigned or 0 means none was given, while 99
    // was given and is not found. The upper levels say NO EXISTE even for null. A municipality is
    // searched together with its department, so 170/null/1 loses both names. The last row shows
    // that a short integer, the text "11" and the double 1.0 match like plain integers.
    const Caso casos[] = {
        {I(170), I(5), I(1), I(14), {col, ant, med, QStringLiteral("EL POBLADO")}},
        {I(170), I(5), I(1), Variant::null(), {col, ant, med, QString()}},
        {I(170), I(5), I(1), Variant(), {col, ant, med, QString()}},
        {I(170), I(5), I(1), I(0), {col, ant, med, QString()}},
        {I(170), I(5), I(1), I(99), {col, ant, med, kNoExiste}},
        {I(170), Variant::null(), I(1), Variant::null(), {col, kNoExiste, kNoExiste, QString()}},
        {I(170), I(5), I(0), I(0), {col, ant, kNoExiste, QString()}},
        // Code 0 is in gn_paise ("SIN PAIS") but never matches.
        {I(0), I(5), I(1), Variant::null(), {kNoExiste, kNoExiste, kNoExiste, QString()}},
        // Each level on its own: a department of a country not listed.
        {I(999), I(7), I(1), Variant::null(), {kNoExiste, QStringLiteral("HUÉRFANO"), kNoExiste, QString()}},
        {I(218), I(17), I(1), I(5), {QStringLiteral("ECUADOR"), QStringLiteral("PICHINCHA"), QStringLiteral("QUITO"), kNoExiste}},
        // A municipality of another department is not found.
        {I(170), I(8), I(88), Variant::null(), {col, QStringLiteral("ATLÁNTICO"), kNoExiste, QString()}},
        {Variant(int16_t(170)),
         Variant(QStringLiteral("11")),
         Variant(1.0),
         Variant(int16_t(11)),
         {col, QStringLiteral("BOGOTÁ D.C."), QStringLiteral("BOGOTÁ D.C."), QStringLiteral("SUBA")}},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(Buscar(cnx_.get(), c.p, c.d, c.m, c.l), c.esperado)
            << c.p.toString().toStdString() << "/" << c.d.toString().toStdString() << "/" << c.m.toString().toStdString() << "/"
            << c.l.toString().toStdString();
    // Read after the calls above have opened the lists, so the labels are checked on loaded
    // datasets.
    EXPECT_EQ(modulo_.QryPais.ProviderName(), QStringLiteral("DtsPTemporal"));
    EXPECT_EQ(modulo_.QryPais.FieldByName(QStringLiteral("cod_pais"))->DisplayLabel(), QStringLiteral("Pais"));
    EXPECT_EQ(modulo_.QryDpto.FieldByName(QStringLiteral("nom_mpio"))->DisplayLabel(), QStringLiteral("Nombre Departamento"));
}

// Code 0 never matches at the department level either, although the
// department statement lists every row with cod_mpio 0: the client filter
// keeps it out.
TEST_P(DiviPol, ElDepartamentoCeroNoExiste)
{
    // Inserted before the first lookup of this test, so the row is among those the department list
    // loads.
    AgregarDivision(*directa_, 170, 0, 0, 0, QStringLiteral("TODO EL PAÍS"));
    const Nombres n = Buscar(cnx_.get(), I(170), I(0), I(1), Variant::null());
    EXPECT_EQ(n.pais, QStringLiteral("COLOMBIA"));
    EXPECT_EQ(n.dpto, kNoExiste);
    EXPECT_EQ(n.mpio, kNoExiste);
}

TEST(DiviPolDatasets, ComandosFiltrosYCamposPersistentes)
{
    struct Caso {
        const char *nombre;
        QString comando, filtro;
        QStringList campos;
    };
    // No connection is made: commands, filters and fields are already there once the module is
    // constructed.
    TDtmGnLibre m;
    const std::pair<RClientDataSet *, Caso> casos[] = {
        {&m.QryPais,
         {"QryPais",
          QStringLiteral("select * from gn_paise\r\n"),
          QStringLiteral("cod_pais > 0"),
          {QStringLiteral("cod_pais"), QStringLiteral("nom_pais"), QStringLiteral("abr_pais"), QStringLiteral("ind_pais"),
           QStringLiteral("cod_mone"), QStringLiteral("act_usua"), QStringLiteral("act_hora"), QStringLiteral("act_esta")}}},
        {&m.QryDpto,
         {"QryDpto",
          QStringLiteral("select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0\r\n"),
          QStringLiteral("cod_dpto > 0"),
          {QStringLiteral("cod_dpto"), QStringLiteral("nom_mpio"), QStringLiteral("cod_pais")}}},
        {&m.QryMpio,
         {"QryMpio",
          QStringLiteral(
              "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0\r\n"),
          QStringLiteral("cod_mpio > 0"),
          {QStringLiteral("cod_pais"), QStringLiteral("cod_dpto"), QStringLiteral("cod_mpio"), QStringLiteral("nom_mpio")}}},
        {&m.QryLoca,
         {"QryLoca",
          QStringLiteral("select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0\r\n"),
          QStringLiteral("cod_loca > 0"),
          {}}},
    };
    for (const auto &[ds, c] : casos) {
        SCOPED_TRACE(c.nombre);
        EXPECT_EQ(ds->Name(), QString::fromLatin1(c.nombre));
        // An exact comparison, in which the doubled spaces and the closing line break count.
        EXPECT_EQ(ds->CommandText(), c.comando);
        EXPECT_EQ(ds->Filter(), c.filtro);
        EXPECT_TRUE(ds->Filtered());
        EXPECT_EQ(ds->Company(), 0);
        EXPECT_FALSE(ds->RAuditFields());
        // The datasets are still closed, so only the fields declared in the module are listed.
        // QryLoca declares none, hence its empty list.
        QStringList campos;
        for (int i = 0; i < ds->Fields().Count(); ++i)
            campos << ds->Fields()[i]->FieldName();
        EXPECT_EQ(campos, c.campos);
    }
    EXPECT_EQ(m.QryPais.FieldByName(QStringLiteral("nom_pais"))->DisplayLabel(), QStringLiteral("Nombre Pais"));
}

TEST_P(DiviPol, LasConsultasSeCarganUnaSolaVez)
{
    // This first call loads the lists, before locality 77 is added to the table.
    EXPECT_EQ(Buscar(cnx_.get(), I(170), I(5), I(1), I(1)).loca, QStringLiteral("POPULAR"));
    AgregarDivision(*directa_, 170, 5, 1, 77, QStringLiteral("NUEVA"));
    // Another connection, even one that could not reach anybody: the rows
    // loaded first answer.
    RDCOMConnection sinServidor;
    EXPECT_EQ(Buscar(&sinServidor, I(170), I(5), I(1), I(77)).loca, kNoExiste);
    EXPECT_EQ(Buscar(nullptr, I(170), I(5), I(1), I(2)).loca, QStringLiteral("SANTA CRUZ"));
    // The list stays tied to the connection that loaded it, although later calls passed another
    // one and then null.
    EXPECT_EQ(modulo_.QryLoca.RemoteServer(), cnx_.get());
}

// The lists loaded once and changed afterwards on the client: every call
// answers what the lists hold at that moment, and leaves each list on the row
// it found (a list whose code is not found stays where it was).
TEST_P(DiviPol, LosNombresSiguenLosCambiosDeLasListas)
{
    const QString col = QStringLiteral("COLOMBIA"), ant = QStringLiteral("ANTIOQUIA");
    // Reads the code on the list's current row without moving it, which shows where the last
    // lookup left the list.
    auto codigo = [](RClientDataSet &ds, const char *campo) { return ds.FieldByName(QString::fromLatin1(campo))->AsInteger(); };
    EXPECT_EQ(Buscar(cnx_.get(), I(170), I(5), I(1), I(14)),
              (Nombres{col, ant, QStringLiteral("MEDELLÍN"), QStringLiteral("EL POBLADO")}));
    EXPECT_EQ(codigo(modulo_.QryMpio, "cod_mpio"), 1);
    EXPECT_EQ(codigo(modulo_.QryLoca, "cod_loca"), 14);

    // The edit changes only the loaded list. The server keeps the old name, which comes back at
    // the end of the test when the list is loaded again.
    modulo_.QryMpio.Edit();
    modulo_.QryMpio.FieldByName(QStringLiteral("nom_mpio"))->SetAsString(QStringLiteral("MEDELLÍN CENTRO"));
    modulo_.QryMpio.Post();
    // A null connection is enough while the lists are open, and it proves that the new name comes
    // from the client's own rows.
    EXPECT_EQ(Buscar(nullptr, I(170), I(5), I(1), I(14)).mpio, QStringLiteral("MEDELLÍN CENTRO"));

    // A code not found leaves its list on the row of the call before.
    EXPECT_EQ(Buscar(nullptr, I(170), I(5), I(999), Variant::null()).mpio, kNoExiste);
    EXPECT_EQ(codigo(modulo_.QryMpio, "cod_mpio"), 1);

    // Deletes the current row, which is locality 14: the first lookups stopped there, and the call
    // without a locality did not move the list.
    modulo_.QryLoca.Delete();
    EXPECT_EQ(Buscar(nullptr, I(170), I(5), I(1), I(14)).loca, kNoExiste);

    // The narrower filter hides department 5. The municipality is still found, because it is
    // matched by its codes in its own list and not through the department's row.
    modulo_.QryDpto.SetFilter(QStringLiteral("cod_dpto > 5"));
    EXPECT_EQ(Buscar(nullptr, I(170), I(5), I(1), I(14)),
              (Nombres{col, kNoExiste, QStringLiteral("MEDELLÍN CENTRO"), kNoExiste}));
    // Putting the filter back brings the department back without a load; the connection is still
    // null.
    modulo_.QryDpto.SetFilter(QStringLiteral("cod_dpto > 0"));
    EXPECT_EQ(Buscar(nullptr, I(170), I(5), I(1), I(14)).dpto, ant);

    // Closed lists load again through the call's connection, with the
    // server's rows.
    modulo_.QryMpio.Close();
    // Closing discards the renamed municipality and the deleted locality, so this call needs a
    // real connection again.
    modulo_.QryLoca.Close();
    EXPECT_EQ(Buscar(cnx_.get(), I(170), I(5), I(1), I(14)),
              (Nombres{col, ant, QStringLiteral("MEDELLÍN"), QStringLiteral("EL POBLADO")}));
}

TEST_P(DiviPol, SinConexionLaCargaFalla)
{
    QString a, b, c, d;
    // Null is accepted only when the lists are already loaded; here the first one has still to be
    // opened.
    EXPECT_THROW(modulo_.LocalQuerys(nullptr, I(170), I(5), I(1), I(1), a, b, c, d), Exception);
    // The list must stay closed after the failure, since an open one would pass for loaded and the
    // next call would not fetch it.
    EXPECT_FALSE(modulo_.QryPais.Active());
    // A later call with a connection loads them.
    EXPECT_EQ(Buscar(cnx_.get(), I(170), I(5), I(1), I(1)).loca, QStringLiteral("POPULAR"));
}

// The country list loads and the department list fails: nothing stays
// loaded, and the next call loads the four lists through its own connection.
TEST_P(DiviPol, UnaCargaQueFallaAMitadNoDejaListasCargadas)
{
    // Renaming the table breaks the department statement but leaves gn_paise alone, so the load
    // fails after its first list.
    directa_->ExecSQL(QStringLiteral("ALTER TABLE gn_divip RENAME TO gn_divip_fuera"));
    {
        // This connection lives only inside the block. It is gone before the retry, so no list may
        // go on depending on it.
        auto otra = Conectar(server_.address(), QString::fromLatin1(vgn::test::kDemoPassword));
        QString a, b, c, d;
        EXPECT_THROW(modulo_.LocalQuerys(otra.get(), I(170), I(5), I(1), I(1), a, b, c, d), Exception);
    }
    // QryPais did open before the failure, so it has to be closed again along with the others.
    for (RClientDataSet *ds : {&modulo_.QryPais, &modulo_.QryDpto, &modulo_.QryMpio, &modulo_.QryLoca})
        EXPECT_FALSE(ds->Active()) << ds->Name().toStdString();

    directa_->ExecSQL(QStringLiteral("ALTER TABLE gn_divip_fuera RENAME TO gn_divip"));
    const Nombres n = Buscar(cnx_.get(), I(170), I(5), I(1), I(1));
    EXPECT_EQ(n.pais, QStringLiteral("COLOMBIA"));
    EXPECT_EQ(n.loca, QStringLiteral("POPULAR"));
    // All four lists must belong to the connection of the successful call. One still tied to the
    // destroyed connection would hold a dangling pointer.
    for (RClientDataSet *ds : {&modulo_.QryPais, &modulo_.QryDpto, &modulo_.QryMpio, &modulo_.QryLoca})
        EXPECT_EQ(ds->RemoteServer(), cnx_.get()) << ds->Name().toStdString();
}

TEST_P(DiviPol, DiviPolEscribeLosNombresEnLosCampos)
{
    TClientDataSet ds;
    for (const char *n : {"NOM_PAIS", "NOM_DPTO", "NOM_MPIO", "NOM_LOCA", "OTRO"})
        ds.FieldDefs().Add(QString::fromLatin1(n), ftString, 40);
    ds.CreateDataSet();
    // DiviPol writes into the current record and does not open it for editing, so the caller must
    // have the dataset inserting or editing first.
    ds.Append();
    // A field left out of the list given to DiviPol, to show at the end that it was not touched.
    ds.FieldByName(QStringLiteral("OTRO"))->SetAsString(QStringLiteral("intacto"));
    const QStringList campos = {QStringLiteral("NOM_PAIS"), QStringLiteral("NOM_DPTO"), QStringLiteral("NOM_MPIO"),
                                QStringLiteral("NOM_LOCA")};
    // Codes run from country to locality, and the name at each position goes to the field at the
    // same position.
    modulo_.DiviPol(cnx_.get(), ds, {I(170), I(11), I(1), I(8)}, campos);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_PAIS"))->AsString(), QStringLiteral("COLOMBIA"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_DPTO"))->AsString(), QStringLiteral("BOGOTÁ D.C."));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_MPIO"))->AsString(), QStringLiteral("BOGOTÁ D.C."));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_LOCA"))->AsString(), QStringLiteral("KENNEDY"));

    // Null codes travel as 0: no department, no locality.
    modulo_.DiviPol(cnx_.get(), ds, {I(170), Variant::null(), I(1), Variant::null()}, campos);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_PAIS"))->AsString(), QStringLiteral("COLOMBIA"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_DPTO"))->AsString(), kNoExiste);
    // Locality 0 gives an empty name, and it is written too, so the KENNEDY of the call before
    // does not linger.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_LOCA"))->AsString(), QString());

    // Fewer field names than names: the first ones only.
    modulo_.DiviPol(cnx_.get(), ds, {I(218), I(9)}, {QStringLiteral("NOM_DPTO")});
    // Position decides, not the field's name: the first name is the country's, so NOM_DPTO
    // receives ECUADOR.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_DPTO"))->AsString(), QStringLiteral("ECUADOR"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("OTRO"))->AsString(), QStringLiteral("intacto"));
}

TEST_P(DiviPol, DiviPolFallaSinEscribirNada)
{
    TClientDataSet ds;
    for (const char *n : {"A", "B", "C"})
        ds.FieldDefs().Add(QString::fromLatin1(n), ftString, 40);
    ds.CreateDataSet();
    // A fresh record, with its three fields null, so any write by a failing call can be seen.
    ds.Append();
    const QStringList tres = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};

    // The server refuses five codes: its message, and no field written.
    try {
        modulo_.DiviPol(cnx_.get(), ds, {I(1), I(2), I(3), I(4), I(5)}, tres);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "the server refused the codes";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("DiviPol espera de uno a cuatro códigos (país, departamento, municipio, localidad)."));
    }
    // Two names for three fields.
    try {
        // Two codes bring back two names. The counts are compared before the first write, so A and
        // B stay null as well.
        modulo_.DiviPol(cnx_.get(), ds, {I(170), I(5)}, tres);
        FAIL() << "too few names";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("DiviPol: el servidor devolvió 2 nombres para 3 campos"));
    }
    for (const QString &c : tres)
        EXPECT_TRUE(ds.FieldByName(c)->IsNull()) << c.toStdString();

    // A field the dataset lacks: the data layer's error, earlier fields written.
    EXPECT_THROW(modulo_.DiviPol(cnx_.get(), ds, {I(170), I(5)}, {QStringLiteral("A"), QStringLiteral("NO_HAY")}),
                 EDatabaseError);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("A"))->AsString(), QStringLiteral("COLOMBIA"));

    // Not editing: the data layer refuses the first field.
    ds.Cancel();
    // One code for one field, so the counts agree and only the dataset's state can cause the
    // error.
    EXPECT_THROW(modulo_.DiviPol(cnx_.get(), ds, {I(170)}, {QStringLiteral("A")}), EDatabaseError);
}

// What the client puts on the wire, as a recording server receives it.
TEST(DiviPolArgumentos, LosNulosViajanComoCero)
{
    namespace pb = ::vgn::appserver;
    vgn::test::FakeAppServer fake;
    std::mutex m;
    std::vector<pb::Variant> recibidos;
    // Filled in by the handler below, which holds these locals by reference; the test reads them
    // once the call has returned. Changing estado makes the same handler answer with a failure.
    int argumentos = 0;
    int estado = 0;
    fake.methods["DiviPol"] = [&](const pb::MethodCall &call, pb::MethodReply *reply) {
        std::lock_guard lock(m);
        argumentos = call.args_size();
        recibidos.assign(call.args(0).array_value().items().begin(), call.args(0).array_value().items().end());
        auto *nombres = reply->mutable_args(1)->mutable_array_value();
        reply->mutable_args(1)->set_type(0x2000 | 12);
        // Cleared first, so that the reply carries exactly UNO and DOS whatever the slot held
        // before.
        nombres->clear_items();
        for (const char *n : {"UNO", "DOS"})
            *nombres->add_items() = vgn::test::wStr(n);
        if (estado != 0)
            reply->mutable_args(2)->set_string_value("");
        reply->mutable_result()->set_type(3);
        // The method's result is the status: 0 lets the client write the names, anything else
        // makes it raise an exception.
        reply->mutable_result()->set_int_value(estado);
        return grpc::Status::OK;
    };
    auto cnx = Conectar(QString::fromStdString(fake.address()), QStringLiteral("secreto"));
    TDtmGnLibre modulo;
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("A"), ftString, 10);
    ds.FieldDefs().Add(QStringLiteral("B"), ftString, 10);
    ds.CreateDataSet();
    ds.Append();
    // One code of each kind: an integer, Null, text and an unassigned value. The server answers
    // two names whatever it gets, so two fields are enough.
    modulo.DiviPol(cnx.get(), ds, {I(170), Variant::null(), Variant(QStringLiteral("x")), Variant()},
                   {QStringLiteral("A"), QStringLiteral("B")});
    // The codes, the names and the message: the last two are the slots that the handler fills in
    // for the reply.
    EXPECT_EQ(argumentos, 3);
    // Stops the test on a wrong count, because the checks below index up to the fourth code.
    ASSERT_EQ(recibidos.size(), 4u);
    EXPECT_EQ(recibidos[0].int_value(), 170);
    EXPECT_EQ(recibidos[1].type(), 3u) << "Null became an integer";
    EXPECT_EQ(recibidos[1].int_value(), 0);
    // Text travels unchanged even when it is no number; the client does not check it.
    EXPECT_EQ(recibidos[2].string_value(), "x");
    EXPECT_EQ(recibidos[3].type(), 0u) << "only Null is replaced";
    EXPECT_EQ(ds.FieldByName(QStringLiteral("A"))->AsString(), QStringLiteral("UNO"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("B"))->AsString(), QStringLiteral("DOS"));

    // A failure without a message still says what happened.
    estado = 7;
    try {
        modulo.DiviPol(cnx.get(), ds, {I(1)}, {QStringLiteral("A")});
        FAIL() << "status 7";
    } catch (const Exception &e) {
        // The server's message is empty here, so the client builds its own text around the status.
        // When the server does send one, as with the five codes above, that message is used.
        EXPECT_EQ(e.message(), QStringLiteral("El servidor no pudo resolver la división política (estado 7)"));
    }
}

// The TEST_P cases run only through this line, once for SQLite and once for PostgreSQL. The plain
// TEST cases do not depend on it and run once.
VGN_ON_BOTH_DATABASES(DiviPol);

} // namespace
