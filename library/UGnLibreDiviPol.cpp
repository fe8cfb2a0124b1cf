// Names of countries, departments, municipalities and localities: from the
// four lookup datasets held on the client (LocalQuerys), or from the
// application server in one call (DiviPol).

#include "UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "host/RDCOMConnection.h"

using namespace platform;

namespace {

const QString kNoExiste = QStringLiteral("NO EXISTE");

// Completes a field and attaches it to its dataset last, once its name and size are settled. A
// size of 0 or a null title leaves the field's own default. Titles are read as UTF-8, so they may
// carry accents; field names are read as Latin-1.
void Campo(TDataSet &ds, TField *campo, const char *nombre, int largo = 0, const char *titulo = nullptr)
{
    campo->SetFieldName(QString::fromLatin1(nombre));
    if (largo > 0)
        campo->SetSize(largo);
    if (titulo)
        campo->SetDisplayLabel(QString::fromUtf8(titulo));
    campo->SetDataSet(&ds);
}

// Configures a lookup dataset without opening it; LocalQuerys does that on first use. The filter
// is switched on here, so rows whose own code is zero or less stay hidden from the searches.
void Preparar(RClientDataSet &ds, const char *nombre, const char *comando, const char *filtro)
{
    ds.SetName(QString::fromLatin1(nombre));
    ds.SetCommandText(QString::fromLatin1(comando) + QStringLiteral("\r\n"));
    ds.SetFilter(QString::fromLatin1(filtro));
    ds.SetFiltered(true);
    ds.SetCompany(0);
    ds.SetRAuditFields(false);
}

bool Nulo(const Variant &v)
{
    return v.isNull() || v.isEmpty();
}

// The code may arrive in any numeric form: a held integer is tested directly, and anything else is
// left to the variant's own comparison with 0.
bool EsCero(const Variant &v)
{
    if (const int64_t *n = v.heldInt())
        return *n == 0;
    return v == Variant(int32_t(0));
}

} // namespace

// Sets up the four lookup datasets of the module it is given. The field names and their order
// follow the select lists for departments and municipalities, so a column added to a command needs
// its field here too.
TDtmGnLibre::TInicioDiviPol::TInicioDiviPol(TDtmGnLibre &m)
{
    Preparar(m.QryPais, "QryPais", "select * from gn_paise", "cod_pais > 0");
    RClientDataSet &p = m.QryPais;
    Campo(p, new TSmallintField(&p), "cod_pais", 0, "Pais");
    Campo(p, new TStringField(&p), "nom_pais", 40, "Nombre Pais");
    Campo(p, new TStringField(&p), "abr_pais", 8);
    Campo(p, new TIntegerField(&p), "ind_pais");
    Campo(p, new TSmallintField(&p), "cod_mone");
    Campo(p, new TStringField(&p), "act_usua", 8);
    Campo(p, new TDateTimeField(&p), "act_hora");
    Campo(p, new TFixedCharField(&p), "act_esta", 1);

    // Departments, municipalities and localities share the table gn_divip and are told apart by
    // which codes are zero. A row with municipality 0 is the department itself, which is why its
    // name is read from nom_mpio.
    Preparar(m.QryDpto, "QryDpto", "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0", "cod_dpto > 0");
    RClientDataSet &d = m.QryDpto;
    Campo(d, new TSmallintField(&d), "cod_dpto");
    Campo(d, new TStringField(&d), "nom_mpio", 30, "Nombre Departamento");
    Campo(d, new TSmallintField(&d), "cod_pais");

    // A municipality's own row has a municipality code above zero and locality 0; without the
    // second condition its localities would come back as well.
    Preparar(m.QryMpio, "QryMpio",
             "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0",
             "cod_mpio > 0");
    RClientDataSet &u = m.QryMpio;
    Campo(u, new TSmallintField(&u), "cod_pais");
    Campo(u, new TSmallintField(&u), "cod_dpto");
    Campo(u, new TSmallintField(&u), "cod_mpio");
    Campo(u, new TStringField(&u), "nom_mpio", 30);

    // Localities are the rows with a locality code above zero, and their name is in nom_mpio too.
    Preparar(m.QryLoca, "QryLoca", "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0",
             "cod_loca > 0");
}

// Opens whichever lookup tables are still closed and then resolves the four names on the client.
// The connection is used only for that opening, so once the tables are loaded later calls make no
// request for them.
void TDtmGnLibre::LocalQuerys(RDCOMConnection *DComConnection, const Variant &Pais, const Variant &Dpto, const Variant &Mpio,
                              const Variant &Loca, QString &NomPais, QString &NomDpto, QString &NomMpio, QString &NomLoca)
{
    std::vector<RClientDataSet *> abiertos;
    try {
        for (RClientDataSet *ds : {&QryPais, &QryDpto, &QryMpio, &QryLoca}) {
            if (!ds->Active()) {
                ds->SetRemoteServer(DComConnection);
                ds->SetProviderName(QStringLiteral("DtsPTemporal"));
                ds->Open();
                // Recorded only after Open has returned, so the undo below closes just what this
                // call opened and leaves tables that were already loaded alone.
                abiertos.push_back(ds);
            }
        }
    } catch (...) {
        // A load that stopped half-way is undone: the next call loads the
        // four tables together, through its own connection.
        for (RClientDataSet *ds : abiertos)
            ds->Close();
        throw;
    }
    // Each level is searched with the codes of the levels above it, because a department or
    // municipality code is only looked up within its parent. A code that is not found gives the
    // fixed text instead of an error.
    if (!FBusPais.Buscar(QryPais, {&Pais}, NomPais))
        NomPais = kNoExiste;
    if (!FBusDpto.Buscar(QryDpto, {&Pais, &Dpto}, NomDpto))
        NomDpto = kNoExiste;
    if (!FBusMpio.Buscar(QryMpio, {&Pais, &Dpto, &Mpio}, NomMpio))
        NomMpio = kNoExiste;
    // Cleared first because two cases below assign nothing: a missing locality, and code 0 without
    // a row, both of which mean "no locality". Only a non-zero code that is not found is reported
    // as nonexistent.
    NomLoca.clear();
    // An unassigned code is no locality, as a Null one is.
    if (!Nulo(Loca) && !FBusLoca.Buscar(QryLoca, {&Pais, &Dpto, &Mpio, &Loca}, NomLoca) && !EsCero(Loca))
        NomLoca = kNoExiste;
}

// The codes travel as pointers to the caller's variants, in the order of the key columns, and need
// to live only for the length of the call. The result tells whether a row was found.
bool TDtmGnLibre::TBusquedaDiviPol::Buscar(RClientDataSet &ds, std::initializer_list<const Variant *> codigos, QString &nombre)
{
    return ds.Locate(Clave, codigos, nombre);
}

// Asks the server for the names in a single call and writes them into the fields of the dataset by
// position: the first name goes to the first field listed, and so on.
void TDtmGnLibre::DiviPol(RDCOMConnection *pRemoteServer, TDataSet &pDataSet, const std::vector<Variant> &pVrCodigos,
                          const QStringList &pStCampos)
{
    if (!pRemoteServer)
        throw Exception(QStringLiteral("DiviPol: no hay conexión con el servidor de aplicaciones"));
    std::vector<Variant> codigos;
    codigos.reserve(pVrCodigos.size());
    // Null codes are sent as 0, so the list keeps its length and each code its position.
    for (const Variant &c : pVrCodigos)
        codigos.push_back(c.isNull() ? Variant(int32_t(0)) : c);
    Variant datos = Variant::arrayOf(codigos);
    Variant nombres = Variant::arrayOf(std::vector<Variant>{});
    QString mensaje;
    const Variant estado = pRemoteServer->AppServer().Call(QStringLiteral("DiviPol"), {&datos, &nombres, &mensaje});
    // Only a status equal to 0 is success. The server's message is raised when there is one;
    // otherwise a text is made up with the status, or "vacío" if none came back.
    if (!(estado == Variant(int32_t(0)))) {
        if (mensaje.isEmpty())
            mensaje = QStringLiteral("El servidor no pudo resolver la división política (estado %1)")
                          .arg(Nulo(estado) ? QStringLiteral("vacío") : estado.toString());
        throw Exception(mensaje);
    }
    // Anything other than an array counts as no names. The check comes before the first write, so
    // a short answer leaves the dataset untouched; surplus names are ignored.
    const int32_t recibidos = nombres.isArray() ? nombres.arrayLength() : 0;
    if (recibidos < pStCampos.size())
        throw Exception(
            QStringLiteral("DiviPol: el servidor devolvió %1 nombres para %2 campos").arg(recibidos).arg(pStCampos.size()));
    // The position is added to the array's lower bound, which need not be 0.
    for (qsizetype i = 0; i < pStCampos.size(); ++i)
        pDataSet.FieldByName(pStCampos[i])->SetAsString(nombres[nombres.lowBound() + static_cast<int32_t>(i)].toString());
}
