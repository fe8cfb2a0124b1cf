// The error log: N GrabarLog lines on one log (one row whose memo grows, the
// row read again before every line) against the same N lines inserted one row
// each into the same table of the same kind of database (GrabarLogN), and the
// log's growth: N lines on one log against twice N/2 on two logs, the same
// number of calls, so linear growth gives a ratio near 1 and a cost that
// follows the size of the memo a ratio near 2 (GrabarLogCrecimientoN; the
// time of N lines over that of N/2 lines is twice this ratio). N from
// VGN_BENCH_LOG_LINES (default 20,000, an even count). On a SQLite file in the
// temporary folder (TMPDIR; a tmpfs keeps the disk's flush times out of the
// figures).
//
// The database's own floor under that data model (GrabarLogN/floor, set
// against the same GrabarLogN/ours in the table): the statement a line comes
// to, the log's memo extended on the database side, run N times through
// SQLite's C interface and nothing else, on the same kind of file with the
// connection's settings. The database rewrites the whole memo on every line,
// so this side is quadratic too.
//
// And 1,000,000 LocalQuerys on 100,100 divisions held by the lookup
// datasets against a QHash of the same keys.

#include "BenchPairs.h"
#include "library/UGnLibre.h"

#include "server/Schema.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

using namespace platform;

namespace {

struct BaseLog {
    QTemporaryDir dir;
    RDatabase db;
    BaseLog()
    {
        db.Params() = {QStringLiteral("DriverID=SQLITE"), QStringLiteral("DATABASE=") + dir.filePath("log.db")};
        db.Open();
        for (const vgn::server::TableDef &t : vgn::server::schemaTables())
            if (t.name == QLatin1String("GN_DLOGE") || t.name == QLatin1String("GN_PROGR"))
                for (const QString &sql : vgn::server::createTableSql(t, vgn::server::Dialect::SQLite))
                    db.ExecSQL(sql);
        db.ExecSQL(QStringLiteral("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) "
                                  "VALUES ('ADMIN', '2024-01-01 00:00:00', 'A', 'VGnPmtab', 'Mantenimiento')"));
    }
};

// Lines of an ordinary length: a code and a message naming the record.
void Grabar(TDtmGnLibre &m, RDatabase &db, int32_t sesion, int lineas)
{
    m.InicLog(QStringLiteral("VGnPmtab"), 1, sesion, &db, QStringLiteral("ADMIN"), Now(), QString(), 0);
    for (int i = 0; i < lineas; ++i)
        m.GrabarLog(1000 + i % 50, QStringLiteral("Empleado %1 sin cuenta bancaria registrada").arg(i));
}

// An even count of at least 2, so that both sides make the same calls.
int LineasLog()
{
    bool ok = false;
    const int n = qEnvironmentVariable("VGN_BENCH_LOG_LINES").toInt(&ok);
    return ok && n >= 2 ? n & ~1 : 20000;
}

const int kLineasLog = LineasLog();

void BM_GrabarLogUno(benchmark::State &state)
{
    int32_t sesion = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto base = std::make_unique<BaseLog>();
        auto m = std::make_unique<TDtmGnLibre>();
        state.ResumeTiming();
        Grabar(*m, base->db, ++sesion, kLineasLog);
    }
    state.counters["lineas"] = kLineasLog;
}

void BM_GrabarLogDosMitades(benchmark::State &state)
{
    int32_t sesion = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto base = std::make_unique<BaseLog>();
        auto m = std::make_unique<TDtmGnLibre>();
        state.ResumeTiming();
        Grabar(*m, base->db, ++sesion, kLineasLog / 2);
        Grabar(*m, base->db, ++sesion, kLineasLog / 2);
    }
    state.counters["lineas"] = kLineasLog;
}

// A linear writer: every line a row of its own, through the same connection
// and statement layer, with the same text GrabarLog writes.
void BM_InsertarLineas(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto base = std::make_unique<BaseLog>();
        RQuery ins;
        ins.SetDatabase(&base->db);
        ins.SetSQL({QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA,"),
                    QStringLiteral(" COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO)"),
                    QStringLiteral("VALUES ('ADMIN', :HORA, 'A', 1, 1, 'ADMIN', 'VGnPmtab', :HORA, 0, :THRD, :LINEA)")});
        const TDateTime ahora = Now();
        state.ResumeTiming();
        for (int i = 0; i < kLineasLog; ++i) {
            ins.ParamByName(QStringLiteral("HORA"))->SetAsDateTime(ahora);
            ins.ParamByName(QStringLiteral("THRD"))->SetAsInteger(i);
            ins.ParamByName(QStringLiteral("LINEA"))
                ->SetAsString(QStringLiteral("<b>%1</b>  Empleado %2 sin cuenta bancaria registrada").arg(1000 + i % 50).arg(i));
            ins.ExecSQL();
        }
    }
    state.counters["lineas"] = kLineasLog;
}

void Sqlite(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The first line makes the log's row, every other line extends its memo, one
// statement each in its own transaction, as GrabarLog's connection runs them.
void BM_AnadirDirecto(benchmark::State &state)
{
    std::vector<std::string> lineas;
    for (int i = 0; i < kLineasLog; ++i)
        lineas.push_back((i == 0 ? std::string() : std::string("\r\n")) + "<b>" + std::to_string(1000 + i % 50)
                         + "</b>  Empleado " + std::to_string(i) + " sin cuenta bancaria registrada");
    for (auto _ : state) {
        state.PauseTiming();
        auto base = std::make_unique<BaseLog>();
        sqlite3 *db = nullptr;
        const QByteArray ruta = QFile::encodeName(base->dir.filePath("log.db"));
        Sqlite(sqlite3_open_v2(ruta.constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        Sqlite(sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), db, "pragma");
        sqlite3_stmt *ins = nullptr;
        sqlite3_stmt *upd = nullptr;
        Sqlite(sqlite3_prepare_v2(db,
                                  "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
                                  "FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ('ADMIN', '2024-01-01 00:00:00', 'A', 1, 1, "
                                  "'ADMIN', 'VGnPmtab', '2024-01-01 00:00:00', 0, 0, ?)",
                                  -1, &ins, nullptr),
               db, "prepare insert");
        Sqlite(
            sqlite3_prepare_v2(db,
                               "UPDATE GN_DLOGE SET TXT_ERRO = COALESCE(TXT_ERRO, '') || ? WHERE COD_EMPR = 1 AND "
                               "RMT_LOGP = 1 AND COD_USUA = 'ADMIN' AND COD_PROG = 'VGnPmtab' AND RMT_ERRO = 0 AND RMT_THRD = 0",
                               -1, &upd, nullptr),
            db, "prepare update");
        state.ResumeTiming();
        for (int i = 0; i < kLineasLog; ++i) {
            sqlite3_stmt *st = i == 0 ? ins : upd;
            const std::string &l = lineas[size_t(i)];
            Sqlite(sqlite3_bind_text(st, 1, l.data(), int(l.size()), SQLITE_STATIC), db, "bind");
            Sqlite(sqlite3_step(st), db, "step");
            if (sqlite3_changes(db) != 1) {
                state.SkipWithError("the log's row was not written");
                break;
            }
            sqlite3_reset(st);
        }
        state.PauseTiming();
        sqlite3_finalize(ins);
        sqlite3_finalize(upd);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["lineas"] = kLineasLog;
}

const bool kGrabarLogRegistrado = [] {
    const std::string n = std::to_string(kLineasLog);
    const auto registrar = [](const std::string &nombre, void (*f)(benchmark::State &)) {
        benchmark::RegisterBenchmark(nombre.c_str(), f)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(vgn::bench::slowRepetitions());
    };
    registrar("GrabarLog" + n + "/ours", BM_GrabarLogUno);
    registrar("GrabarLog" + n + "/baseline", BM_InsertarLineas);
    registrar("GrabarLog" + n + "/floor", BM_AnadirDirecto);
    registrar("GrabarLogCrecimiento" + n + "/ours", BM_GrabarLogUno);
    registrar("GrabarLogCrecimiento" + n + "/baseline", BM_GrabarLogDosMitades);
    return true;
}();

} // namespace

namespace {

// 10 countries with 10 departments each, 100 municipalities in every
// department and 9 localities in every municipality: 100,100 divisions.
// A tenth of the keys asked for has a code 0 at some level.
constexpr int kPaises = 10, kDptos = 10, kMpios = 100, kLocas = 9;

TDataPacket Paquete(const std::vector<std::pair<const char *, TFieldType>> &campos, std::vector<TRecord> filas)
{
    TDataPacket p;
    for (const auto &[n, t] : campos)
        p.FieldDefs.Add(QString::fromLatin1(n), t, t == ftString ? 40 : 0);
    p.Rows = std::move(filas);
    return p;
}

QString Nombre(int a, int b, int c, int d)
{
    return QStringLiteral("DIV %1-%2-%3-%4").arg(a).arg(b).arg(c).arg(d);
}

struct Divisiones {
    TDtmGnLibre m;
    int total = 0;
    Divisiones()
    {
        std::vector<TRecord> paises, dptos, mpios, locas;
        for (int p = 1; p <= kPaises; ++p) {
            paises.push_back({Variant(int16_t(p)), Variant(Nombre(p, 0, 0, 0)), Variant("AB"), Variant(int32_t(p)),
                              Variant(int16_t(1)), Variant("ADMIN"), Variant(TDateTime(45000.0)), Variant("A")});
            for (int d = 1; d <= kDptos; ++d) {
                dptos.push_back({Variant(int16_t(d)), Variant(Nombre(p, d, 0, 0)), Variant(int16_t(p))});
                for (int u = 1; u <= kMpios; ++u) {
                    mpios.push_back({Variant(int16_t(p)), Variant(int16_t(d)), Variant(int16_t(u)), Variant(Nombre(p, d, u, 0))});
                    for (int l = 1; l <= kLocas; ++l)
                        locas.push_back({Variant(int16_t(p)), Variant(int16_t(d)), Variant(int16_t(u)), Variant(int16_t(l)),
                                         Variant(Nombre(p, d, u, l))});
                }
            }
        }
        total = int(dptos.size() + mpios.size() + locas.size());
        m.QryPais.SetData(Paquete({{"cod_pais", ftSmallint},
                                   {"nom_pais", ftString},
                                   {"abr_pais", ftString},
                                   {"ind_pais", ftInteger},
                                   {"cod_mone", ftSmallint},
                                   {"act_usua", ftString},
                                   {"act_hora", ftDateTime},
                                   {"act_esta", ftFixedChar}},
                                  std::move(paises)));
        m.QryDpto.SetData(
            Paquete({{"cod_dpto", ftSmallint}, {"nom_mpio", ftString}, {"cod_pais", ftSmallint}}, std::move(dptos)));
        m.QryMpio.SetData(
            Paquete({{"cod_pais", ftSmallint}, {"cod_dpto", ftSmallint}, {"cod_mpio", ftSmallint}, {"nom_mpio", ftString}},
                    std::move(mpios)));
        m.QryLoca.SetData(Paquete({{"cod_pais", ftSmallint},
                                   {"cod_dpto", ftSmallint},
                                   {"cod_mpio", ftSmallint},
                                   {"cod_loca", ftSmallint},
                                   {"nom_mpio", ftString}},
                                  std::move(locas)));
    }
};

struct Clave {
    int p, d, u, l;
};

std::vector<Clave> Claves()
{
    std::vector<Clave> c;
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        c.push_back(
            {int(x % (kPaises + 1)), int((x >> 8) % (kDptos + 1)), int((x >> 12) % (kMpios + 1)), int((x >> 20) % (kLocas + 1))});
    }
    return c;
}

constexpr int kBusquedas = 1000000;

void BM_LocalQuerys(benchmark::State &state)
{
    Divisiones div;
    const std::vector<Clave> claves = Claves();
    QString a, b, c, d;
    div.m.LocalQuerys(nullptr, Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(1)), a, b, c, d);
    for (auto _ : state) {
        for (int i = 0; i < kBusquedas; ++i) {
            const Clave &k = claves[size_t(i) & 4095];
            div.m.LocalQuerys(nullptr, Variant(int32_t(k.p)), Variant(int32_t(k.d)), Variant(int32_t(k.u)), Variant(int32_t(k.l)),
                              a, b, c, d);
            benchmark::DoNotOptimize(d);
        }
    }
    state.counters["divisiones"] = div.total;
}

// The same four answers from hashes keyed by the packed codes.
void BM_LocalQuerysQHash(benchmark::State &state)
{
    QHash<quint64, QString> paises, dptos, mpios, locas;
    auto llave = [](int p, int d, int u, int l) {
        return (quint64(quint16(p)) << 48) | (quint64(quint16(d)) << 32) | (quint64(quint16(u)) << 16) | quint16(l);
    };
    for (int p = 1; p <= kPaises; ++p) {
        paises.insert(llave(p, 0, 0, 0), Nombre(p, 0, 0, 0));
        for (int d = 1; d <= kDptos; ++d) {
            dptos.insert(llave(p, d, 0, 0), Nombre(p, d, 0, 0));
            for (int u = 1; u <= kMpios; ++u) {
                mpios.insert(llave(p, d, u, 0), Nombre(p, d, u, 0));
                for (int l = 1; l <= kLocas; ++l)
                    locas.insert(llave(p, d, u, l), Nombre(p, d, u, l));
            }
        }
    }
    const std::vector<Clave> claves = Claves();
    const QString noExiste = QStringLiteral("NO EXISTE");
    QString a, b, c, d;
    for (auto _ : state) {
        for (int i = 0; i < kBusquedas; ++i) {
            const Clave &k = claves[size_t(i) & 4095];
            a = paises.value(llave(k.p, 0, 0, 0), noExiste);
            b = dptos.value(llave(k.p, k.d, 0, 0), noExiste);
            c = mpios.value(llave(k.p, k.d, k.u, 0), noExiste);
            d = k.l == 0 ? QString() : locas.value(llave(k.p, k.d, k.u, k.l), noExiste);
            benchmark::DoNotOptimize(d);
        }
    }
}

} // namespace

BENCHMARK(BM_LocalQuerys)->Name("LocalQuerys1M/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_LocalQuerysQHash)->Name("LocalQuerys1M/baseline")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
