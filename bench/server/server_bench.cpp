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
//   ProcesarPostgresNeighbours  what a run of "Procesar" over the staged rows
//       costs the other users of the two tables: another company's reads and
//       single-row writes on the origin and the destination, one at a time on
//       a connection of their own, timed while idle and during the run (p50,
//       p99, slowest) with the longest wait for a lock seen in each phase.
// PostgreSQL runs on a throwaway cluster on 127.0.0.1:VGN_BENCH_PG_PORT
// (default 25490).

#include "appserver.grpc.pb.h"
#include "server/Auth.h"
#include "server/Db.h"
#include "server/DemoData.h"
#include "server/Schema.h"
#include "server/ServerHost.h"
#include "server/Wire.h"
#include "PayrollStage.h"
#include "BenchPairs.h"
#include "PgCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlRecord>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace vgn::server;
namespace pb = ::vgn::appserver;

int envInt(const char *name, int def)
{
    bool ok = false;
    const int v = qEnvironmentVariable(name).toInt(&ok);
    return ok && v > 0 ? v : def;
}

const QString kCols =
    QStringLiteral("COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM, VAL_ACUM, CAN_ACUM, ACT_USUA, ACT_HORA, ACT_ESTA");

// One database with the demo data, a staging copy of `rows` payroll rows and
// an in-process server on it.
class Bench {
public:
    Bench(const QString &url, int rows) : url_(url)
    {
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
        vgn::bench::stagePayrollRows(*db_, QStringLiteral("BENCH_STAGE"), kCols, rows, QDateTime::currentDateTime());
        host_ = std::make_unique<ServerHost>(cfg);
        host_->start();
        stub_ = pb::AppServer::NewStub(grpc::CreateChannel(host_->address().toStdString(), grpc::InsecureChannelCredentials()));
        pb::LoginRequest req;
        req.set_user("ADMIN");
        req.set_password("bench");
        req.set_company(1);
        grpc::ClientContext ctx;
        if (!stub_->Login(&ctx, req, &login_).ok())
            throw DbError(QStringLiteral("login failed"));
    }
    ~Bench()
    {
        host_->shutdown();
        host_->wait();
    }

    const QString &url() const { return url_; }
    Database &db() { return *db_; }

    // Origin holds exactly the staged rows, destination nothing.
    void reset() { vgn::bench::resetMaintenanceTables(*db_, kCols); }

    int64_t procesar()
    {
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
        if (!st.ok() || reply.result().int_value() != 0)
            return -1;
        return reply.args(1).array_value().items(0).int_value();
    }

    int64_t direct()
    {
        QSqlDatabase c = db_->writer();
        Transaction tx(c);
        QSqlQuery ins =
            execSql(c, QStringLiteral("INSERT INTO NO_HACUM (%1) SELECT %1 FROM NO_ACUMU WHERE COD_EMPR = 1").arg(kCols));
        const int64_t n = ins.numRowsAffected();
        execPlain(c, QStringLiteral("DELETE FROM NO_ACUMU WHERE COD_EMPR = 1"));
        tx.commit();
        return n;
    }

    // What PostgreSQL did besides the statements, for the counters of a
    // run: its WAL position, the checkpoints it started and the autovacuum
    // passes over the two tables so far. Zero on SQLite.
    struct PgActivity {
        double walBytes = 0;
        int64_t checkpoints = 0, autovacuums = 0, vacuuming = 0;
        double tablesMb = 0;
        double dbCpuMs = 0; // CPU of every process of the cluster so far (Linux)
    };
    PgActivity pgActivity()
    {
        PgActivity a;
        if (db_->dialect() != Dialect::PostgreSQL)
            return a;
        QSqlDatabase c = db_->writer();
        // The statistics of this transaction are a snapshot; a fresh one for each reading.
        execPlain(c, QStringLiteral("SELECT pg_stat_clear_snapshot()"));
        a.walBytes = scalar(c, QStringLiteral("SELECT pg_wal_lsn_diff(pg_current_wal_lsn(), '0/0')")).toDouble();
        a.checkpoints =
            scalar(c, QStringLiteral("SELECT checkpoints_timed + checkpoints_req FROM pg_stat_bgwriter")).toLongLong();
        a.autovacuums = scalar(c, QStringLiteral("SELECT COALESCE(SUM(autovacuum_count), 0) FROM pg_stat_user_tables WHERE "
                                                 "relname IN ('no_acumu', 'no_hacum')"))
                            .toLongLong();
        a.tablesMb =
            scalar(c,
                   QStringLiteral("SELECT (pg_total_relation_size('no_acumu') + pg_total_relation_size('no_hacum')) / 1048576.0"))
                .toDouble();
        a.dbCpuMs = clusterCpuMs(scalar(c, QStringLiteral("SELECT pg_backend_pid()")).toLongLong());
        a.vacuuming = scalar(c, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'autovacuum worker'"))
                          .toLongLong();
        return a;
    }

    // CPU time, user and system, of the PostgreSQL server a backend belongs
    // to: the postmaster's children, backends and background processes
    // alike, read from /proc. Processes that ended are not in it; the
    // connections of the bench and of the server stay open throughout.
    static double clusterCpuMs(qint64 backend)
    {
        auto fields = [](qint64 pid) {
            QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!f.open(QIODevice::ReadOnly))
                return QList<QByteArray>();
            const QByteArray all = f.readAll();
            // After the command name, which may hold blanks, in parentheses.
            return all.mid(all.lastIndexOf(')') + 2).split(' ');
        };
        const QList<QByteArray> own = fields(backend);
        if (own.size() < 2)
            return 0;
        const QByteArray postmaster = own[1]; // ppid
        const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
        double ms = 0;
        for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const qint64 pid = name.toLongLong(&ok);
            if (!ok)
                continue;
            const QList<QByteArray> f = fields(pid);
            // State, ppid, ... utime is the 12th field after the name, stime the 13th.
            if (f.size() > 12 && f[1] == postmaster)
                ms += (f[11].toDouble() + f[12].toDouble()) * tick;
        }
        return ms;
    }

    // Decoded as the client's datasets decode their packets: chunks by
    // column, each parsed into an arena emptied after it, every value into a
    // Variant.
    int64_t readRemote(std::vector<std::vector<::platform::Variant>> &out)
    {
        pb::DataRequest req;
        req.set_provider("DtsPTemporal");
        req.set_command_text("SELECT * FROM BENCH_STAGE");
        req.set_by_column(true);
        grpc::ClientContext ctx;
        ctx.AddMetadata("authorization", "Bearer " + login_.token());
        auto reader = stub_->GetData(&ctx, req);
        pb::Variant value;
        google::protobuf::Arena arena(vgn::wire::chunkArenaOptions());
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

    int64_t readLocal(std::vector<std::vector<QVariant>> &out)
    {
        QSqlQuery q(db_->reader());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT * FROM BENCH_STAGE")))
            return -1;
        const int n = q.record().count();
        while (q.next()) {
            std::vector<QVariant> values;
            values.reserve(size_t(n));
            for (int i = 0; i < n; ++i)
                values.push_back(q.value(i));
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

QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

Bench *sqliteBench(const char *name, int rows)
{
    static std::map<std::string, std::unique_ptr<Bench>> benches;
    auto &b = benches[name];
    if (!b)
        b = std::make_unique<Bench>(QStringLiteral("sqlite:") + tempDir().filePath(QLatin1String(name) + QStringLiteral(".db")),
                                    rows);
    return b.get();
}

using vgn::bench::pgCluster;

Bench *pgBench(benchmark::State &state, int rows)
{
    static std::unique_ptr<Bench> b;
    if (b)
        return b.get();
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
double residentMb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double processCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

void resetPeakResident()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

template <bool Ours> void runProcesar(benchmark::State &state, Bench *b, int rows)
{
    if (!b)
        return;
    double peak = 0, walMb = 0;
    int64_t checkpoints = 0, autovacuums = 0, vacuuming = 0;
    double tablesMb = 0, dbCpuMs = 0, cpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b->reset();
        resetPeakResident();
        const Bench::PgActivity before = b->pgActivity();
        const double cpuBefore = processCpuMs();
        state.ResumeTiming();
        const int64_t n = Ours ? b->procesar() : b->direct();
        state.PauseTiming();
        cpuMs += processCpuMs() - cpuBefore;
        peak = std::max(peak, residentMb("VmHWM:"));
        const Bench::PgActivity after = b->pgActivity();
        walMb += (after.walBytes - before.walBytes) / 1048576.0;
        checkpoints += after.checkpoints - before.checkpoints;
        autovacuums += after.autovacuums - before.autovacuums;
        vacuuming += before.vacuuming + after.vacuuming;
        dbCpuMs += after.dbCpuMs - before.dbCpuMs;
        tablesMb = before.tablesMb;
        state.ResumeTiming();
        if (n != rows) {
            state.SkipWithError("not every row was moved");
            return;
        }
    }
    state.counters["peak_rss_mb"] = peak;
    // CPU of this process, whose threads are the server's and the client's.
    state.counters["proc_cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    if (walMb > 0) {
        // PostgreSQL's own work around the runs, to tell a run that was slow
        // for it: WAL written per run, checkpoints begun, autovacuum passes
        // ended and autovacuum workers found busy when a run started or ended.
        state.counters["wal_mb"] = benchmark::Counter(walMb, benchmark::Counter::kAvgIterations);
        state.counters["checkpoints"] = double(checkpoints);
        state.counters["autovacuums"] = double(autovacuums);
        state.counters["vacuum_workers"] = double(vacuuming);
        state.counters["tables_mb"] = tablesMb;
        state.counters["db_cpu_ms"] = benchmark::Counter(dbCpuMs, benchmark::Counter::kAvgIterations);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

const int kProcesarRows = envInt("VGN_BENCH_PROCESAR_ROWS", 100000);
const int kTemporalRows = envInt("VGN_BENCH_TEMPORAL_ROWS", 100000);

void BM_ProcesarSqliteOurs(benchmark::State &s)
{
    runProcesar<true>(s, sqliteBench("procesar", kProcesarRows), kProcesarRows);
}
void BM_ProcesarSqliteBaseline(benchmark::State &s)
{
    runProcesar<false>(s, sqliteBench("procesar", kProcesarRows), kProcesarRows);
}
void BM_ProcesarPgOurs(benchmark::State &s)
{
    runProcesar<true>(s, pgBench(s, kProcesarRows), kProcesarRows);
}
void BM_ProcesarPgBaseline(benchmark::State &s)
{
    runProcesar<false>(s, pgBench(s, kProcesarRows), kProcesarRows);
}

template <bool Ours> void runTemporal(benchmark::State &state, Bench *b, int staged)
{
    if (!b)
        return;
    for (auto _ : state) {
        std::vector<std::vector<std::conditional_t<Ours, ::platform::Variant, QVariant>>> rows;
        rows.reserve(size_t(staged));
        int64_t n = 0;
        if constexpr (Ours)
            n = b->readRemote(rows);
        else
            n = b->readLocal(rows);
        if (n != staged) {
            state.SkipWithError("wrong row count");
            return;
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * staged);
}
void BM_TemporalOurs(benchmark::State &s)
{
    runTemporal<true>(s, sqliteBench("temporal", kTemporalRows), kTemporalRows);
}
void BM_TemporalBaseline(benchmark::State &s)
{
    runTemporal<false>(s, sqliteBench("temporal", kTemporalRows), kTemporalRows);
}
// The PostgreSQL database is the one "Procesar" stages its rows in; the
// timed reads leave it as they find it.
void BM_TemporalPgOurs(benchmark::State &s)
{
    runTemporal<true>(s, pgBench(s, kProcesarRows), kProcesarRows);
}
void BM_TemporalPgBaseline(benchmark::State &s)
{
    runTemporal<false>(s, pgBench(s, kProcesarRows), kProcesarRows);
}

// Another company's statements, one at a time, on a connection of their own:
// a read and a change of one of its origin rows, a read and a change of one
// of its destination rows and a new destination row, in turn, with a pause
// between them as an interactive user would leave. Each statement's time is
// kept by phase; a second connection watches for the workload waiting on a
// lock.
class Neighbours {
public:
    static constexpr int kRows = 10000; // rows of company 2 in each table

    // Company 2's rows: the staged keys under another company, in both tables.
    static void stage(Database &db)
    {
        QSqlDatabase c = db.writer();
        for (const char *table : {"NO_ACUMU", "NO_HACUM"})
            execSql(c,
                    QStringLiteral(
                        "INSERT INTO %1 (%2) SELECT 2, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM, VAL_ACUM, CAN_ACUM, ACT_USUA, "
                        "ACT_HORA, ACT_ESTA FROM BENCH_STAGE ORDER BY COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM LIMIT ?")
                        .arg(QLatin1String(table), kCols),
                    {kRows});
        execPlain(c, QStringLiteral("ANALYZE NO_ACUMU"));
        execPlain(c, QStringLiteral("ANALYZE NO_HACUM"));
    }

    explicit Neighbours(const QString &url) : url_(url)
    {
        work_ = std::thread([this] { workLoop(); });
        watch_ = std::thread([this] { watchLoop(); });
        while (!ready_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Neighbours()
    {
        stop_ = true;
        work_.join();
        watch_.join();
    }
    // Later statements and lock waits count in the run's phase.
    void runStarts() { phase_ = 1; }
    void runEnds() { phase_ = 2; }

    struct Figures {
        size_t count = 0;
        double p50 = 0, p99 = 0, max = 0, lockWaitMax = 0;
    };
    Figures figures(int phase)
    {
        std::lock_guard lock(mu_);
        Figures f;
        std::vector<double> v = ms_[phase];
        f.count = v.size();
        f.lockWaitMax = lockWaitMs_[phase];
        if (v.empty())
            return f;
        std::sort(v.begin(), v.end());
        auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
        f.p50 = at(0.5);
        f.p99 = at(0.99);
        f.max = v.back();
        return f;
    }
    bool failed() const { return failed_.load(); }

private:
    void workLoop()
    {
        try {
            Database db(DbUrl::parse(url_, nullptr), 30000);
            QSqlDatabase c = db.writer();
            execPlain(c, QStringLiteral("SET application_name = 'vgn_neighbours'"));
            const QString key =
                QStringLiteral("COD_EMPR = 2 AND COD_EMPL = ? AND COD_CONC = ? AND ANO_ACUM = ? AND MES_ACUM = ?");
            QSqlQuery statements[5] = {QSqlQuery(c), QSqlQuery(c), QSqlQuery(c), QSqlQuery(c), QSqlQuery(c)};
            statements[0].prepare(QStringLiteral("SELECT VAL_ACUM FROM NO_ACUMU WHERE ") + key);
            statements[1].prepare(QStringLiteral("UPDATE NO_ACUMU SET VAL_ACUM = VAL_ACUM + 1 WHERE ") + key);
            statements[2].prepare(QStringLiteral("SELECT VAL_ACUM FROM NO_HACUM WHERE ") + key);
            statements[3].prepare(QStringLiteral("UPDATE NO_HACUM SET VAL_ACUM = VAL_ACUM + 1 WHERE ") + key);
            statements[4].prepare(
                QStringLiteral("INSERT INTO NO_HACUM (%1) VALUES (2, ?, ?, ?, ?, 1, 1, 'BENCH', CURRENT_TIMESTAMP, 'A')")
                    .arg(kCols));
            std::mt19937 random(7);
            int64_t added = 0;
            ready_ = true;
            for (int64_t n = 0; !stop_; ++n) {
                const int which = int(n % 5);
                // The staged keys of company 2, or one of its new rows, of a
                // year that no staged row has.
                const int i = which == 4 ? int(added++) : int(random() % kRows);
                const QVariantList k = {100000.0 + i / 48, 1 + (i / 12) % 4, which == 4 ? 2030 + i / 480000 : 2024, 1 + i % 12};
                QSqlQuery &q = statements[which];
                for (int v = 0; v < k.size(); ++v)
                    q.bindValue(v, k[v]);
                const int phase = phase_;
                const auto t0 = std::chrono::steady_clock::now();
                const bool ok = q.exec() && (q.isSelect() ? q.next() : q.numRowsAffected() == 1);
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                q.finish();
                if (!ok)
                    failed_ = true;
                {
                    std::lock_guard lock(mu_);
                    ms_[phase].push_back(ms);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } catch (...) {
            failed_ = true;
            ready_ = true;
        }
    }
    void watchLoop()
    {
        try {
            Database db(DbUrl::parse(url_, nullptr), 30000);
            QSqlDatabase c = db.writer();
            while (!stop_) {
                const int phase = phase_;
                const double ms =
                    scalar(c,
                           QStringLiteral("SELECT COALESCE(MAX(EXTRACT(EPOCH FROM clock_timestamp() - query_start)) * 1000, 0) "
                                          "FROM pg_stat_activity WHERE application_name = 'vgn_neighbours' "
                                          "AND wait_event_type = 'Lock'"))
                        .toDouble();
                {
                    std::lock_guard lock(mu_);
                    lockWaitMs_[phase] = std::max(lockWaitMs_[phase], ms);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } catch (...) {
            failed_ = true;
        }
    }

    QString url_;
    std::thread work_, watch_;
    std::atomic<bool> stop_{false}, ready_{false}, failed_{false};
    std::atomic<int> phase_{0};
    std::mutex mu_;
    std::vector<double> ms_[3];
    double lockWaitMs_[3] = {0, 0, 0};
};

void BM_ProcesarPgNeighbours(benchmark::State &state)
{
    Bench *b = pgBench(state, kProcesarRows);
    if (!b)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        b->reset();
        Neighbours::stage(b->db());
        vgn::bench::pgCluster().checkpoint();
        Neighbours work(b->url());
        // Idle for about as long as the run will take: a second per million
        // rows, at least two.
        std::this_thread::sleep_for(std::chrono::seconds(std::clamp(kProcesarRows / 1000000, 2, 20)));
        work.runStarts();
        state.ResumeTiming();
        const int64_t n = b->procesar();
        state.PauseTiming();
        work.runEnds();
        const Neighbours::Figures idle = work.figures(0), run = work.figures(1);
        state.counters["idle_p50_ms"] = idle.p50;
        state.counters["idle_p99_ms"] = idle.p99;
        state.counters["idle_max_ms"] = idle.max;
        state.counters["idle_lock_wait_ms"] = idle.lockWaitMax;
        state.counters["idle_statements"] = double(idle.count);
        state.counters["run_p50_ms"] = run.p50;
        state.counters["run_p99_ms"] = run.p99;
        state.counters["run_max_ms"] = run.max;
        state.counters["run_lock_wait_ms"] = run.lockWaitMax;
        state.counters["run_statements"] = double(run.count);
        state.ResumeTiming();
        if (n != kProcesarRows) {
            state.SkipWithError("not every row was moved");
            return;
        }
        if (work.failed()) {
            state.SkipWithError("a statement of the other company failed");
            return;
        }
    }
}

// VGN_BENCH_PAIRS=N registers each pair of "Procesar" N times in turn (the
// figures then come one per pair; the table of run_all.sh wants the default
// of one).
bool registerProcesar()
{
    return vgn::bench::registerPairs(
        {{"ProcesarSqlite/ours", "ProcesarSqlite/baseline", BM_ProcesarSqliteOurs, BM_ProcesarSqliteBaseline},
         {"ProcesarPostgres/ours", "ProcesarPostgres/baseline", BM_ProcesarPgOurs, BM_ProcesarPgBaseline}},
        envInt("VGN_BENCH_PAIRS", 1),
        [](benchmark::internal::Benchmark *b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1); });
}
const bool procesarRegistered = registerProcesar();
BENCHMARK(BM_ProcesarPgNeighbours)
    ->Name("ProcesarPostgresNeighbours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(vgn::bench::slowRepetitions());
BENCHMARK(BM_TemporalOurs)->Name("TemporalRead/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemporalBaseline)->Name("TemporalRead/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemporalPgOurs)->Name("TemporalReadPostgres/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemporalPgBaseline)->Name("TemporalReadPostgres/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
