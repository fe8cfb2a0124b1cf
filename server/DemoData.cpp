#include "server/DemoData.h"

#include "server/Schema.h"
#include "server/Wire.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QtEndian>
#include <sodium.h>

namespace vgn::server {

namespace {

// A small deterministic generator: demo data is the same on every load.
struct Lcg {
    uint64_t s;
    uint32_t next()
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(s >> 33);
    }
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

uint32_t crc32(const QByteArray &data)
{
    static uint32_t table[256];
    static bool init = false;
    if (!init) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        init = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : data)
        c = table[(c ^ uint8_t(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put32be(QByteArray &b, uint32_t v)
{
    char x[4];
    qToBigEndian(v, x);
    b.append(x, 4);
}
void put32le(QByteArray &b, uint32_t v)
{
    char x[4];
    qToLittleEndian(v, x);
    b.append(x, 4);
}
void put16le(QByteArray &b, uint16_t v)
{
    char x[2];
    qToLittleEndian(v, x);
    b.append(x, 2);
}

// Pixel of the demo logo: a coloured band with a light diagonal stripe.
uint32_t logoPixel(int x, int y, int w, int h, uint32_t rgb)
{
    const bool stripe = std::abs((x * h) / std::max(1, w) - y) < h / 6;
    const bool border = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
    if (border)
        return 0x202020;
    if (stripe)
        return 0xF0F0F0;
    return rgb;
}

struct Row {
    QVariantList v;
};

void insertRows(QSqlDatabase db, const QString &table, const QStringList &cols, const std::vector<QVariantList> &rows)
{
    QSqlQuery q(db);
    QString marks = QStringLiteral("?,").repeated(int(cols.size()));
    marks.chop(1);
    if (!q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, cols.join(u','), marks)))
        throw DbError(sqlErrorText(q.lastError()));
    for (const QVariantList &r : rows) {
        for (int i = 0; i < r.size(); ++i)
            q.bindValue(i, r[i]);
        if (!q.exec())
            throw DbError(QStringLiteral("%1: %2").arg(table, sqlErrorText(q.lastError())));
    }
}

const char *kNames[] = {"JUAN",  "MARIA",   "CARLOS", "ANA",   "LUIS",  "LUZ",    "JORGE", "SANDRA", "ANDRES",  "PAOLA",
                        "DIEGO", "CLAUDIA", "FELIPE", "DIANA", "OSCAR", "MARTHA", "JAIME", "GLORIA", "RICARDO", "ADRIANA"};
const char *kSurnames[] = {"GOMEZ", "RODRIGUEZ", "MARTINEZ", "GARCIA",    "LOPEZ",    "HERNANDEZ", "GONZALEZ",
                           "PEREZ", "SANCHEZ",   "RAMIREZ",  "TORRES",    "DIAZ",     "VARGAS",    "MORENO",
                           "ROJAS", "CASTRO",    "OSPINA",   "JARAMILLO", "RESTREPO", "CARDENAS"};

std::vector<TableDef> payrollTables()
{
    using C = ColType;
    std::vector<TableDef> t;
    auto acumu = [&](const QString &name) {
        return TableDef{name,
                        {{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                         {QStringLiteral("COD_EMPL"), C::Double, 0, true},
                         {QStringLiteral("COD_CONC"), C::SmallInt, 0, true},
                         {QStringLiteral("ANO_ACUM"), C::SmallInt, 0, true},
                         {QStringLiteral("MES_ACUM"), C::SmallInt, 0, true},
                         {QStringLiteral("VAL_ACUM"), C::Numeric, 14, true, 2},
                         {QStringLiteral("CAN_ACUM"), C::Double},
                         {QStringLiteral("ACT_USUA"), C::VarChar, 8, true},
                         {QStringLiteral("ACT_HORA"), C::DateTime, 0, true},
                         {QStringLiteral("ACT_ESTA"), C::Char, 1, true}},
                        {QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("COD_CONC"),
                         QStringLiteral("ANO_ACUM"), QStringLiteral("MES_ACUM")},
                        {}};
    };
    t.push_back(acumu(QStringLiteral("NO_ACUMU")));
    t.push_back(acumu(QStringLiteral("NO_HACUM")));
    // Novelties: the history table keeps no remarks but records the transfer date.
    t.push_back({QStringLiteral("NO_NOVED"),
                 {{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                  {QStringLiteral("COD_EMPL"), C::Double, 0, true},
                  {QStringLiteral("COD_CONC"), C::SmallInt, 0, true},
                  {QStringLiteral("FEC_NOVE"), C::DateTime, 0, true},
                  {QStringLiteral("VAL_NOVE"), C::Numeric, 14, true, 2},
                  {QStringLiteral("CAN_NOVE"), C::Double},
                  {QStringLiteral("OBS_NOVE"), C::VarChar, 60},
                  {QStringLiteral("ACT_USUA"), C::VarChar, 8, true},
                  {QStringLiteral("ACT_HORA"), C::DateTime, 0, true},
                  {QStringLiteral("ACT_ESTA"), C::Char, 1, true}},
                 {QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("COD_CONC"), QStringLiteral("FEC_NOVE")},
                 {}});
    t.push_back({QStringLiteral("NO_HNOVE"),
                 {{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                  {QStringLiteral("COD_EMPL"), C::Double, 0, true},
                  {QStringLiteral("COD_CONC"), C::SmallInt, 0, true},
                  {QStringLiteral("FEC_NOVE"), C::DateTime, 0, true},
                  {QStringLiteral("VAL_NOVE"), C::Numeric, 14, true, 2},
                  {QStringLiteral("CAN_NOVE"), C::Double},
                  {QStringLiteral("FEC_TRAS"), C::DateTime},
                  {QStringLiteral("ACT_USUA"), C::VarChar, 8, true},
                  {QStringLiteral("ACT_HORA"), C::DateTime, 0, true},
                  {QStringLiteral("ACT_ESTA"), C::Char, 1, true}},
                 {QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("COD_CONC"), QStringLiteral("FEC_NOVE")},
                 {}});
    // Withholding-tax brackets: a table of the whole installation, no company column.
    auto retfu = [&](const QString &name) {
        return TableDef{name,
                        {{QStringLiteral("ANO_RETE"), C::SmallInt, 0, true},
                         {QStringLiteral("NRO_RANG"), C::Integer, 0, true},
                         {QStringLiteral("RAN_INIC"), C::Numeric, 16, true, 2},
                         {QStringLiteral("RAN_FINA"), C::Numeric, 16, true, 2},
                         {QStringLiteral("POR_RETE"), C::Numeric, 7, true, 4},
                         {QStringLiteral("ACT_USUA"), C::VarChar, 8, true},
                         {QStringLiteral("ACT_HORA"), C::DateTime, 0, true},
                         {QStringLiteral("ACT_ESTA"), C::Char, 1, true}},
                        {QStringLiteral("ANO_RETE"), QStringLiteral("NRO_RANG")},
                        {}};
    };
    t.push_back(retfu(QStringLiteral("NO_RETFU")));
    t.push_back(retfu(QStringLiteral("NO_HRETF")));
    return t;
}

// Every demo row carries the same audit stamp: who loaded it, when, and as an active row.
struct AuditStamp {
    QString who;
    QDateTime now;
    QVariantList operator()(QVariantList v) const
    {
        v << who << now << QStringLiteral("A");
        return v;
    }
};

void insertCompaniesAndPrograms(QSqlDatabase db, const AuditStamp &a)
{
    const QString &who = a.who;
    const QDateTime &now = a.now;
    const QStringList audit = {QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")};
    insertRows(db, QStringLiteral("GN_EMPRE"),
               audit
                   + QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"),
                                 QStringLiteral("PAI_EMPR"), QStringLiteral("BMP_REPO")},
               {QVariantList{who, now, QStringLiteral("A"), 1, QStringLiteral("INDUSTRIAS ANDINAS DEL VALLE S.A.S."), 890300123.0,
                             170, demoBmpLogo(160, 100, 0x1F4E9A)},
                QVariantList{who, now, QStringLiteral("A"), 2, QStringLiteral("COMERCIALIZADORA DEL CARIBE LTDA."), 900456789.0,
                             170, demoPngLogo(160, 100, 0x2E8B57)}});
    insertRows(
        db, QStringLiteral("GN_PROGR"),
        {QStringLiteral("COD_PROG"), QStringLiteral("NOM_PROG"), QStringLiteral("PAT_AYUD"), QStringLiteral("ACT_USUA"),
         QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")},
        {a({QStringLiteral("VGnPmtab"), QStringLiteral("Proceso Mantenimiento de Tablas"),
            QStringLiteral("ayuda/gestion/VGnPmtab.htm")}),
         a({QStringLiteral("VGnMntab"), QStringLiteral("Definición de Mantenimiento de Tablas"),
            QStringLiteral("ayuda/gestion/VGnMntab.htm")}),
         a({QStringLiteral("VGnEmpre"), QStringLiteral("Empresas"), QStringLiteral("ayuda/gestion/VGnEmpre.htm")}),
         a({QStringLiteral("VNoLiqui"), QStringLiteral("Liquidación de Nómina"), QStringLiteral("ayuda/nomina/VNoLiqui.htm")})});
}

// Countries go by their ISO numeric codes.
void insertCountriesAndDivisions(QSqlDatabase db, const AuditStamp &a)
{
    const QStringList paisCols = {QStringLiteral("cod_pais"), QStringLiteral("nom_pais"), QStringLiteral("abr_pais"),
                                  QStringLiteral("ind_pais"), QStringLiteral("cod_mone"), QStringLiteral("act_usua"),
                                  QStringLiteral("act_hora"), QStringLiteral("act_esta")};
    std::vector<QVariantList> paises = {{0, QStringLiteral("SIN PAIS"), QStringLiteral("NA"), 0, 0},
                                        {170, QStringLiteral("COLOMBIA"), QStringLiteral("COL"), 57, 1},
                                        {218, QStringLiteral("ECUADOR"), QStringLiteral("ECU"), 593, 2},
                                        {862, QStringLiteral("VENEZUELA"), QStringLiteral("VEN"), 58, 3},
                                        {604, QStringLiteral("PERÚ"), QStringLiteral("PER"), 51, 4},
                                        {591, QStringLiteral("PANAMÁ"), QStringLiteral("PAN"), 507, 2},
                                        {484, QStringLiteral("MÉXICO"), QStringLiteral("MEX"), 52, 5},
                                        {724, QStringLiteral("ESPAÑA"), QStringLiteral("ESP"), 34, 6},
                                        {840, QStringLiteral("ESTADOS UNIDOS"), QStringLiteral("USA"), 1, 2}};
    for (QVariantList &p : paises)
        p = a(p);
    insertRows(db, QStringLiteral("gn_paise"), paisCols, paises);

    struct Div {
        int p, d, m, l;
        const char *n;
    };
    const Div divs[] = {{170, 5, 0, 0, "ANTIOQUIA"},
                        {170, 5, 1, 0, "MEDELLÍN"},
                        {170, 5, 88, 0, "BELLO"},
                        {170, 5, 266, 0, "ENVIGADO"},
                        {170, 5, 360, 0, "ITAGÜÍ"},
                        {170, 5, 1, 1, "POPULAR"},
                        {170, 5, 1, 2, "SANTA CRUZ"},
                        {170, 5, 1, 10, "LA CANDELARIA"},
                        {170, 5, 1, 14, "EL POBLADO"},
                        {170, 8, 0, 0, "ATLÁNTICO"},
                        {170, 8, 1, 0, "BARRANQUILLA"},
                        {170, 8, 758, 0, "SOLEDAD"},
                        {170, 11, 0, 0, "BOGOTÁ D.C."},
                        {170, 11, 1, 0, "BOGOTÁ D.C."},
                        {170, 11, 1, 1, "USAQUÉN"},
                        {170, 11, 1, 2, "CHAPINERO"},
                        {170, 11, 1, 3, "SANTA FE"},
                        {170, 11, 1, 8, "KENNEDY"},
                        {170, 11, 1, 11, "SUBA"},
                        {170, 11, 1, 19, "CIUDAD BOLÍVAR"},
                        {170, 11, 1, 20, "SUMAPAZ"},
                        {170, 13, 0, 0, "BOLÍVAR"},
                        {170, 13, 1, 0, "CARTAGENA DE INDIAS"},
                        {170, 68, 0, 0, "SANTANDER"},
                        {170, 68, 1, 0, "BUCARAMANGA"},
                        {170, 68, 276, 0, "FLORIDABLANCA"},
                        {170, 76, 0, 0, "VALLE DEL CAUCA"},
                        {170, 76, 1, 0, "CALI"},
                        {170, 76, 109, 0, "BUENAVENTURA"},
                        {170, 76, 520, 0, "PALMIRA"},
                        {170, 76, 1, 2, "COMUNA 2"},
                        {218, 9, 0, 0, "GUAYAS"},
                        {218, 9, 1, 0, "GUAYAQUIL"},
                        {218, 17, 0, 0, "PICHINCHA"},
                        {218, 17, 1, 0, "QUITO"},
                        {862, 1, 0, 0, "DISTRITO CAPITAL"},
                        {862, 1, 1, 0, "LIBERTADOR"}};
    std::vector<QVariantList> divRows;
    for (const Div &d : divs)
        divRows.push_back(a({d.p, d.d, d.m, d.l, QString::fromUtf8(d.n)}));
    insertRows(db, QStringLiteral("gn_divip"),
               {QStringLiteral("cod_pais"), QStringLiteral("cod_dpto"), QStringLiteral("cod_mpio"), QStringLiteral("cod_loca"),
                QStringLiteral("nom_mpio"), QStringLiteral("act_usua"), QStringLiteral("act_hora"), QStringLiteral("act_esta")},
               divRows);
}

void insertEmployeesAndPayroll(QSqlDatabase db, const AuditStamp &a, int scale)
{
    Lcg rng{20260131};
    const int employees[3] = {0, 300 * scale, 200 * scale};
    std::vector<QVariantList> emple, acumu, noved, hnove, retfu;
    for (int empr = 1; empr <= 2; ++empr) {
        for (int e = 1; e <= employees[empr]; ++e) {
            const double cod = 1000.0 + e;
            emple.push_back(a({empr, cod, QString::fromLatin1(kNames[rng.range(0, 19)]),
                               QStringLiteral("%1 %2").arg(QLatin1String(kSurnames[rng.range(0, 19)]),
                                                           QLatin1String(kSurnames[rng.range(0, 19)])),
                               QDateTime(QDate(2010 + rng.range(0, 15), rng.range(1, 12), rng.range(1, 28)), QTime(0, 0)),
                               double(rng.range(1300, 9000)) * 1000.0, rng.range(1, 40)}));
            const int conceptos[4] = {1, 5, 120, 410};
            for (int c : conceptos)
                for (int mes = 1; mes <= 6; ++mes)
                    acumu.push_back(
                        a({empr, cod, c, 2025, mes, double(rng.range(10000, 9000000)) / 1.0, double(rng.range(1, 30))}));
            for (int n = 0; n < 8; ++n) {
                const QDateTime fec(QDate(2025, 1 + n, 1 + (e % 27)), QTime(0, 0));
                QVariantList row = a({empr, cod, 100 + n * 10, fec, double(rng.range(50000, 2500000)), double(rng.range(1, 16)),
                                      QStringLiteral("Novedad liquidada período %1").arg(n + 1)});
                noved.push_back(row);
                // Part of company 1's history already holds these keys:
                // a transfer of them ends with errors.
                if (empr == 1 && e % 40 == 0 && n < 2)
                    hnove.push_back(a({empr, cod, 100 + n * 10, fec, double(rng.range(50000, 2500000)), double(rng.range(1, 16)),
                                       QDateTime(QDate(2025, 12, 31), QTime(0, 0))}));
            }
        }
    }
    for (int ano = 2015; ano <= 2026; ++ano)
        for (int r = 1; r <= 100 * scale; ++r)
            retfu.push_back(
                a({ano, r, double(r - 1) * 95.0 * 47065.0, double(r) * 95.0 * 47065.0 - 0.01, std::min(0.39, 0.005 * r)}));
    insertRows(db, QStringLiteral("BI_EMPLE"),
               {QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("NOM_EMPL"), QStringLiteral("APE_EMPL"),
                QStringLiteral("FEC_INGR"), QStringLiteral("SAL_BASI"), QStringLiteral("COD_CARG"), QStringLiteral("ACT_USUA"),
                QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")},
               emple);
    const QStringList acumCols = {QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("COD_CONC"),
                                  QStringLiteral("ANO_ACUM"), QStringLiteral("MES_ACUM"), QStringLiteral("VAL_ACUM"),
                                  QStringLiteral("CAN_ACUM"), QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"),
                                  QStringLiteral("ACT_ESTA")};
    insertRows(db, QStringLiteral("NO_ACUMU"), acumCols, acumu);
    insertRows(db, QStringLiteral("NO_NOVED"),
               {QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("COD_CONC"), QStringLiteral("FEC_NOVE"),
                QStringLiteral("VAL_NOVE"), QStringLiteral("CAN_NOVE"), QStringLiteral("OBS_NOVE"), QStringLiteral("ACT_USUA"),
                QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")},
               noved);
    insertRows(db, QStringLiteral("NO_HNOVE"),
               {QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("COD_CONC"), QStringLiteral("FEC_NOVE"),
                QStringLiteral("VAL_NOVE"), QStringLiteral("CAN_NOVE"), QStringLiteral("FEC_TRAS"), QStringLiteral("ACT_USUA"),
                QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")},
               hnove);
    insertRows(db, QStringLiteral("NO_RETFU"),
               {QStringLiteral("ANO_RETE"), QStringLiteral("NRO_RANG"), QStringLiteral("RAN_INIC"), QStringLiteral("RAN_FINA"),
                QStringLiteral("POR_RETE"), QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")},
               retfu);
}

// Each definition comes with the titles of its origin columns.
void insertMaintenanceDefinitions(QSqlDatabase db, const AuditStamp &a)
{
    struct Def {
        int empr;
        const char *orig, *dest, *desc;
    };
    const Def defs[] = {{1, "NO_ACUMU", "NO_HACUM", "Traslado de acumulados de nómina al histórico"},
                        {1, "NO_NOVED", "NO_HNOVE", "Traslado de novedades liquidadas al histórico"},
                        {1, "NO_RETFU", "NO_HRETF", "Depuración de la tabla de retención en la fuente"},
                        {2, "NO_ACUMU", "NO_HACUM", "Traslado de acumulados de nómina al histórico"},
                        {2, "NO_NOVED", "NO_HNOVE", "Traslado de novedades liquidadas al histórico"}};
    const std::map<QString, QString> titles = {{QStringLiteral("COD_EMPR"), QStringLiteral("Empresa")},
                                               {QStringLiteral("COD_EMPL"), QStringLiteral("Código del Empleado")},
                                               {QStringLiteral("COD_CONC"), QStringLiteral("Concepto de Nómina")},
                                               {QStringLiteral("ANO_ACUM"), QStringLiteral("Año")},
                                               {QStringLiteral("MES_ACUM"), QStringLiteral("Mes")},
                                               {QStringLiteral("VAL_ACUM"), QStringLiteral("  Valor Acumulado  ")},
                                               {QStringLiteral("CAN_ACUM"), QStringLiteral("Cantidad")},
                                               {QStringLiteral("FEC_NOVE"), QStringLiteral("Fecha de la Novedad")},
                                               {QStringLiteral("VAL_NOVE"), QStringLiteral("Valor de la Novedad")},
                                               {QStringLiteral("CAN_NOVE"), QStringLiteral("Cantidad")},
                                               {QStringLiteral("OBS_NOVE"), QStringLiteral("Observaciones")},
                                               {QStringLiteral("ANO_RETE"), QStringLiteral("Año Gravable")},
                                               {QStringLiteral("NRO_RANG"), QStringLiteral("Rango")},
                                               {QStringLiteral("RAN_INIC"), QStringLiteral("Desde")},
                                               {QStringLiteral("RAN_FINA"), QStringLiteral("Hasta")},
                                               {QStringLiteral("POR_RETE"), QStringLiteral("Porcentaje de Retención")}};
    std::vector<QVariantList> mntab, dmtab;
    for (const Def &d : defs) {
        mntab.push_back(a({d.empr, QLatin1String(d.orig), QLatin1String(d.dest), QString::fromUtf8(d.desc)}));
        for (const TableDef &t : payrollTables()) {
            if (t.name != QLatin1String(d.orig))
                continue;
            for (const ColumnDef &c : t.columns) {
                auto it = titles.find(c.name);
                if (it == titles.end())
                    continue; // audit columns keep their own names as headings
                const int tip = c.type == ColType::VarChar || c.type == ColType::Char ? 1 : c.type == ColType::DateTime ? 3 : 2;
                dmtab.push_back(a({d.empr, QLatin1String(d.orig), QLatin1String(d.dest), c.name, tip, it->second}));
            }
        }
    }
    insertRows(db, QStringLiteral("GN_MNTAB"),
               {QStringLiteral("COD_EMPR"), QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST"), QStringLiteral("DES_CRIP"),
                QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")},
               mntab);
    insertRows(db, QStringLiteral("GN_DMTAB"),
               {QStringLiteral("COD_EMPR"), QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST"), QStringLiteral("CAM_ORIG"),
                QStringLiteral("TIP_DATO"), QStringLiteral("TIT_CAMP"), QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"),
                QStringLiteral("ACT_ESTA")},
               dmtab);
}

// Each user gets a password of its own unless one was given.
QMap<QString, QString> addDemoUsers(Auth &auth, const DemoOptions &options)
{
    struct U {
        const char *code, *name, *type;
        bool audit;
        std::vector<int> companies;
    };
    const U users[] = {{"ADMIN", "Administrador del sistema", "ADMIN", true, {1, 2}},
                       {"NOMINA", "Analista de nómina", "USUARIO", false, {1}},
                       {"CONSULTA", "Usuario de consulta", "CONSULTA", false, {2}}};
    QMap<QString, QString> out;
    for (const U &u : users) {
        QString pw = options.password;
        if (pw.isEmpty()) {
            unsigned char raw[9];
            randombytes_buf(raw, sizeof raw);
            pw = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), sizeof raw)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        }
        auth.addUser(QLatin1String(u.code), QString::fromUtf8(u.name), pw, QLatin1String(u.type), u.audit);
        for (int c : u.companies)
            auth.grant(QLatin1String(u.code), c);
        out[QLatin1String(u.code)] = pw;
    }
    return out;
}

} // namespace

QStringList demoPayrollTables()
{
    QStringList out;
    for (const TableDef &t : payrollTables())
        out << t.name;
    return out;
}

QByteArray demoBmpLogo(int w, int h, uint32_t rgb)
{
    const int rowBytes = (w * 3 + 3) & ~3;
    QByteArray b;
    b.append("BM", 2);
    put32le(b, uint32_t(54 + rowBytes * h));
    put32le(b, 0);
    put32le(b, 54);
    put32le(b, 40);
    put32le(b, uint32_t(w));
    put32le(b, uint32_t(h));
    put16le(b, 1);
    put16le(b, 24);
    put32le(b, 0);
    put32le(b, uint32_t(rowBytes * h));
    put32le(b, 2835);
    put32le(b, 2835);
    put32le(b, 0);
    put32le(b, 0);
    for (int y = h - 1; y >= 0; --y) { // bottom-up rows
        QByteArray row;
        for (int x = 0; x < w; ++x) {
            const uint32_t p = logoPixel(x, y, w, h, rgb);
            row.append(char(p & 0xFF));
            row.append(char((p >> 8) & 0xFF));
            row.append(char((p >> 16) & 0xFF));
        }
        row.append(QByteArray(rowBytes - row.size(), '\0'));
        b.append(row);
    }
    return b;
}

QByteArray demoPngLogo(int w, int h, uint32_t rgb)
{
    QByteArray raw;
    for (int y = 0; y < h; ++y) {
        raw.append('\0'); // filter: none
        for (int x = 0; x < w; ++x) {
            const uint32_t p = logoPixel(x, y, w, h, rgb);
            raw.append(char((p >> 16) & 0xFF));
            raw.append(char((p >> 8) & 0xFF));
            raw.append(char(p & 0xFF));
        }
    }
    auto chunk = [](QByteArray &out, const char *type, const QByteArray &data) {
        put32be(out, uint32_t(data.size()));
        QByteArray td(type, 4);
        td.append(data);
        out.append(td);
        put32be(out, crc32(td));
    };
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    put32be(ihdr, uint32_t(w));
    put32be(ihdr, uint32_t(h));
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", qCompress(raw, 9).mid(4)); // qCompress prefixes the length to a zlib stream
    chunk(png, "IEND", QByteArray());
    return png;
}

QMap<QString, QString> loadDemoData(Database &database, Auth &auth, const DemoOptions &options)
{
    QSqlDatabase db = database.writer();
    if (scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE WHERE COD_EMPR IN (1, 2)")).toInt() > 0)
        throw DbError(QStringLiteral("the demo companies already exist"));
    const AuditStamp a{QStringLiteral("DEMO"), QDateTime::currentDateTime()};
    const int scale = std::max(1, options.scale);
    {
        Transaction tx(db);
        for (const TableDef &t : payrollTables())
            for (const QString &sql : createTableSql(t, database.dialect()))
                execPlain(db, sql);
        insertCompaniesAndPrograms(db, a);
        insertCountriesAndDivisions(db, a);
        insertEmployeesAndPayroll(db, a, scale);
        insertMaintenanceDefinitions(db, a);
        tx.commit();
    }
    return addDemoUsers(auth, options);
}

} // namespace vgn::server
