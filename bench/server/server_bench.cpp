// The application server against the same work done directly on the
// database:
//   ProcesarSqlite, ProcesarPostgres  "Procesar" with the delete flag over
//       VGN_BENCH_PROCESAR_ROWS rows (default 100000) against INSERT ... SELECT
//       and DELETE in one transaction; peak_rss_mb is the process's peak
//       resident memory during the run (the server runs in this process);
//   TemporalRead  DtsPTemporal streaming VGN_BENCH_TEMPORAL_ROWS rows (default
//       100000) to a client that decodes them as the client's datasets do and
//       keeps them as rows of values, against reading them in-process with
//       QtSql.
//   TemporalReadPostgres  the same on PostgreSQL, over the VGN_BENCH_PROCESAR_ROWS
//       rows staged for "Procesar".
// PostgreSQL runs on a throwaway cluster on 127.0.0.1:VGN_BENCH_PG_PORT
// (default 55490).

#include "appserver.grpc.pb.h"
#include "server/Auth.h"
#include "server/Db.h"
#include "server/DemoData.h"
#include "server/Schema.h"
#include "server/ServerHost.h"
#include "server/Wire.h"
#include "PgCluster.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlRecord>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <memory>

namespace {

using namespace vgn::server;
namespace pb = ::vgn::appserver;

int envInt(const char *name, int def) {
    bool ok = false;
    const int v = qEnvironmentVariable(name).toInt(&ok);
    return ok && v > 0 ? v : def;
}

const QString kCols = QStringLiteral("COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM, VAL_ACUM, CAN_ACUM, ACT_USUA, ACT_HORA, ACT_ESTA");

// One database with the demo data, a staging copy of `rows` payroll rows and
// an in-process server on it.
class Bench {
public:
    Bench(const QString &url, int rows) : url_(url) {
        ServerConfig cfg;
        cfg.databaseUrl = url;
        cfg.listenAddress = QStringLiteral("127.0.0.1:0");
        cfg.pwhashOpsLimit = 1;
        cfg.pwhashMemLimit = 8192;
        cfg.logLevel = qEnvironmentVariable("VGN_BENCH_LOG_LEVEL", QStringLiteral("error"));
        cfg.batchSize = envInt("VGN_BENCH_BATCH_SIZE", cfg.batchSize);
        db_ = std::make_unique<Database>(DbUrl::parse(url, nullptr), 30000);
        migrate(*db_);
        {
            Auth auth(*db_, cfg);
            DemoOptions opts;
            opts.password = QStringLiteral("bench");
            loadDemoData(*db_, auth, opts);
        }
        QSqlDatabase c = db_->writer();
        execPlain(c, QStringLiteral("CREATE TABLE BENCH_STAGE AS SELECT * FROM NO_ACUMU WHERE 1 = 0"));
        Transaction tx(c);
        QSqlQuery q(c);
        q.prepare(QStringLiteral("INSERT INTO BENCH_STAGE (%1) VALUES (1, ?, ?, 2024, ?, ?, 1, 'BENCH', ?, 'A')").arg(kCols));
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < rows; ++i) {
            q.bindValue(0, 100000.0 + i / 48);
            q.bindValue(1, 1 + (i / 12) % 4);
            q.bindValue(2, 1 + i % 12);
            q.bindValue(3, 1000.0 + i);
            q.bindValue(4, now);
            if (!q.exec()) throw DbError(sqlErrorText(q.lastError()));
        }
        tx.commit();
        host_ = std::make_unique<ServerHost>(cfg);
        host_->start();
        stub_ = pb::AppServer::NewStub(grpc::CreateChannel(host_->address().toStdString(), grpc::InsecureChannelCredentials()));
        pb::LoginRequest req;
        req.set_user("ADMIN");
        req.set_password("bench");
        req.set_company(1);
        grpc::ClientContext ctx;
        if (!stub_->Login(&ctx, req, &login_).ok()) throw DbError(QStringLiteral("login failed"));
    }
    ~Bench() {
        host_->shutdown();
        host_->wait();
    }

    // Origin holds exactly the staged rows, destination nothing.
    void reset() {
        QSqlDatabase c = db_->writer();
        Transaction tx(c);
        execPlain(c, QStringLiteral("DELETE FROM NO_HACUM"));
        execPlain(c, QStringLiteral("DELETE FROM NO_ACUMU"));
        execPlain(c, QStringLiteral("INSERT INTO NO_ACUMU (%1) SELECT %1 FROM BENCH_STAGE").arg(kCols));
        tx.commit();
        if (db_->dialect() == Dialect::PostgreSQL) execPlain(c, QStringLiteral("ANALYZE NO_ACUMU"));
    }

    int64_t procesar() {
        pb::MethodCall call;
        call.set_method("Procesar");
        pb::Variant *arr = call.add_args();
        pb::VariantArray *a = setArray(arr);
        setString(a->add_items(), QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1"));
        setString(a->add_items(), QStringLiteral("NO_ACUMU"));
        setString(a->add_items(), QStringLiteral("NO_HACUM"));
        setBool(a->add_items(), true);
        setInt(a->add_items(), login_.session_id());
        call.add_args();
        setString(call.add_args(), QString());
        grpc::ClientContext ctx;
        ctx.AddMetadata("authorization", "Bearer " + login_.token());
        pb::MethodReply reply;
        const grpc::Status st = stub_->CallMethod(&ctx, call, &reply);
        if (!st.ok() || reply.result().int_value() != 0) return -1;
        return reply.args(1).array_value().items(0).int_value();
    }

    int64_t direct() {
        QSqlDatabase c = db_->writer();
        Transaction tx(c);
        QSqlQuery ins = execSql(c, QStringLiteral("INSERT INTO NO_HACUM (%1) SELECT %1 FROM NO_ACUMU WHERE COD_EMPR = 1").arg(kCols));
        const int64_t n = ins.numRowsAffected();
        execPlain(c, QStringLiteral("DELETE FROM NO_ACUMU WHERE COD_EMPR = 1"));
        tx.commit();
        return n;
    }

    // Decoded as the client's datasets decode their packets: chunks by
    // column, each parsed into an arena emptied after it, every value into a
    // Variant.
    int64_t readRemote(std::vector<std::vector<::platform::Variant>> &out) {
        pb::DataRequest req;
        req.set_provider("DtsPTemporal");
        req.set_command_text("SELECT * FROM BENCH_STAGE");
        req.set_by_column(true);
        grpc::ClientContext ctx;
        ctx.AddMetadata("authorization", "Bearer " + login_.token());
        auto reader = stub_->GetData(&ctx, req);
        pb::Variant value;
        google::protobuf::ArenaOptions arenaOptions;
        arenaOptions.start_block_size = size_t(64) << 10;
        arenaOptions.max_block_size = size_t(1) << 20;
        google::protobuf::Arena arena(arenaOptions);
        pb::DataPacketChunk *chunk = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena);
        while (reader->Read(chunk)) {
            std::vector<vgn::wire::ColumnReader> columns(chunk->columns().begin(), chunk->columns().end());
            for (int n = 0; n < chunk->column_rows(); ++n) {
                std::vector<::platform::Variant> values;
                values.reserve(columns.size());
                for (vgn::wire::ColumnReader &c : columns) {
                    c.next(&value);
                    values.push_back(vgn::wire::fromWire(value));
                }
                out.push_back(std::move(values));
            }
            arena.Reset();
            chunk = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena);
        }
        return reader->Finish().ok() ? int64_t(out.size()) : -1;
    }

    int64_t readLocal(std::vector<std::vector<QVariant>> &out) {
        QSqlQuery q(db_->reader());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT * FROM BENCH_STAGE"))) return -1;
        const int n = q.record().count();
        while (q.next()) {
            std::vector<QVariant> values;
            values.reserve(size_t(n));
            for (int i = 0; i < n; ++i) values.push_back(q.value(i));
            out.push_back(std::move(values));
        }
        return int64_t(out.size());
    }

private:
    QString url_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<ServerHost> host_;
    std::unique_ptr<pb::AppServer::Stub> stub_;
    pb::LoginReply login_;
};

QTemporaryDir &tempDir() {
    static QTemporaryDir dir;
    return dir;
}

Bench *sqliteBench(const char *name, int rows) {
    static std::map<std::string, std::unique_ptr<Bench>> benches;
    auto &b = benches[name];
    if (!b) b = std::make_unique<Bench>(QStringLiteral("sqlite:") + tempDir().filePath(QLatin1String(name) + QStringLiteral(".db")), rows);
    return b.get();
}

using vgn::bench::pgCluster;

Bench *pgBench(benchmark::State &state, int rows) {
    static std::unique_ptr<Bench> b;
    if (b) return b.get();
    if (!pgCluster().ok()) {
        state.SkipWithError(("PostgreSQL cluster did not start: " + pgCluster().error().toStdString()).c_str());
        return nullptr;
    }
    b = std::make_unique<Bench>(pgCluster().createDatabase(QStringLiteral("vgn_bench")), rows);
    return b.get();
}

// The process's resident set: now, and its peak since the last reset
// (Linux; zero elsewhere). The server runs in this process, so the peak
// over a run is the server's working memory plus what the client keeps.
double residentMb(const char *field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void resetPeakResident() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

template <bool Ours>
void runProcesar(benchmark::State &state, Bench *b, int rows) {
    if (!b) return;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b->reset();
        resetPeakResident();
        state.ResumeTiming();
        const int64_t n = Ours ? b->procesar() : b->direct();
        state.PauseTiming();
        peak = std::max(peak, residentMb("VmHWM:"));
        state.ResumeTiming();
        if (n != rows) {
            state.SkipWithError("not every row was moved");
            return;
        }
    }
    state.counters["peak_rss_mb"] = peak;
    state.SetItemsProcessed(state.iterations() * rows);
}

const int kProcesarRows = envInt("VGN_BENCH_PROCESAR_ROWS", 100000);
const int kTemporalRows = envInt("VGN_BENCH_TEMPORAL_ROWS", 100000);

void BM_ProcesarSqliteOurs(benchmark::State &s) { runProcesar<true>(s, sqliteBench("procesar", kProcesarRows), kProcesarRows); }
void BM_ProcesarSqliteBaseline(benchmark::State &s) { runProcesar<false>(s, sqliteBench("procesar", kProcesarRows), kProcesarRows); }
void BM_ProcesarPgOurs(benchmark::State &s) { runProcesar<true>(s, pgBench(s, kProcesarRows), kProcesarRows); }
void BM_ProcesarPgBaseline(benchmark::State &s) { runProcesar<false>(s, pgBench(s, kProcesarRows), kProcesarRows); }

template <bool Ours>
void runTemporal(benchmark::State &state, Bench *b, int staged) {
    if (!b) return;
    for (auto _ : state) {
        std::vector<std::vector<std::conditional_t<Ours, ::platform::Variant, QVariant>>> rows;
        rows.reserve(size_t(staged));
        int64_t n = 0;
        if constexpr (Ours) n = b->readRemote(rows);
        else n = b->readLocal(rows);
        if (n != staged) {
            state.SkipWithError("wrong row count");
            return;
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * staged);
}
void BM_TemporalOurs(benchmark::State &s) { runTemporal<true>(s, sqliteBench("temporal", kTemporalRows), kTemporalRows); }
void BM_TemporalBaseline(benchmark::State &s) { runTemporal<false>(s, sqliteBench("temporal", kTemporalRows), kTemporalRows); }
// The PostgreSQL database is the one "Procesar" stages its rows in; the
// timed reads leave it as they find it.
void BM_TemporalPgOurs(benchmark::State &s) { runTemporal<true>(s, pgBench(s, kProcesarRows), kProcesarRows); }
void BM_TemporalPgBaseline(benchmark::State &s) { runTemporal<false>(s, pgBench(s, kProcesarRows), kProcesarRows); }

BENCHMARK(BM_ProcesarSqliteOurs)->Name("ProcesarSqlite/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ProcesarSqliteBaseline)->Name("ProcesarSqlite/baseline")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ProcesarPgOurs)->Name("ProcesarPostgres/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ProcesarPgBaseline)->Name("ProcesarPostgres/baseline")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TemporalOurs)->Name("TemporalRead/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemporalBaseline)->Name("TemporalRead/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemporalPgOurs)->Name("TemporalReadPostgres/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemporalPgBaseline)->Name("TemporalReadPostgres/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
