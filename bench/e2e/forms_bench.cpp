// End-to-end figures of the plug-in's own screens against a server on
// 127.0.0.1 with the demo data on SQLite (MaintenanceRunPostgres: on a
// throwaway PostgreSQL cluster, VGN_BENCH_PG_PORT, default 25490), the
// dialogs and message boxes answered by the application object's
// responders:
//   Picker10k/ours            the picker dialog listing the 10,000 rows of a
//                             table of the demo database and handing back
//                             the first; baseline: the same statement read
//                             in-process with QtSql into rows of values.
//   MaintenanceRun/ours,      a whole run of the maintenance form over
//   MaintenanceRunPostgres/ours  VGN_BENCH_MNT_ROWS payroll rows (default
//                             1,000,000): the definition picked, the rows
//                             asked for by example (and counted), "Eliminar
//                             Datos Origen" checked and the run accepted, with
//                             its progress stream, up to its outcome message;
//                             baseline: the same INSERT ... SELECT and DELETE
//                             in one transaction on a direct connection.
// The picker's row count comes from VGN_BENCH_PICKER_ROWS; the counter
// "rows" of each figure is the size it ran at. VGN_BENCH_LOG_LEVEL shows
// the server's log.

#include "host/TVPField.h"
#include "host/TVSDBQbe.h"
#include "host/Ugnproce.h"
#include "library/UGnLibre.h"
#include "maintenance/DGnPmtab.h"
#include "maintenance/UGnPmtab.h"
#include "picker/DLLUFORM.h"
#include "host/RDCOMConnection.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "server/Auth.h"
#include "server/Db.h"
#include "server/DemoData.h"
#include "server/Schema.h"
#include "server/ServerHost.h"
#include "PayrollStage.h"
#include "BenchPairs.h"
#include "PgCluster.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vgn::server;
using platform::Application;

const QString kPassword = QStringLiteral("Bench.2026");
const QString kMntCols =
    QStringLiteral("COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM, VAL_ACUM, CAN_ACUM, ACT_USUA, ACT_HORA, ACT_ESTA");
const QString kPickerSql = QStringLiteral("SELECT COD_ITEM, NOM_ITEM, FEC_ITEM, VAL_ITEM FROM BENCH_PICKER");
// What the operator's example selects: the year every staged row is in.
const QString kMntWhere = QStringLiteral("COD_EMPR = 1 AND ANO_ACUM = 2024");

// Falls back to def when the variable is unset, is not a number, does not fit an int, or is zero
// or negative: "0" and "-5" both give the default.
int envInt(const char *name, int def)
{
    bool ok = false;
    const int v = qEnvironmentVariable(name).toInt(&ok);
    return ok && v > 0 ? v : def;
}

// Both sizes are read once, during static initialization, so changing the environment later has no
// effect. The same constants size the tables and check the results.
const int kPickerRows = envInt("VGN_BENCH_PICKER_ROWS", 10000);
const int kMntRows = envInt("VGN_BENCH_MNT_ROWS", 1000000);

// The demo database with a picker table and a staging copy of the payroll
// rows a run moves, and a server on it.
class Screens {
public:
    // An empty url: a SQLite database of its own.
    explicit Screens(const QString &url = {})
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        url_ = url.isEmpty() ? QStringLiteral("sqlite:") + dir_.filePath(QStringLiteral("screens.db")) : url;
        cfg_.databaseUrl = url_;
        // Port 0 lets the system pick a free port, so a run does not collide with another server;
        // address() gives the clients the one to use.
        cfg_.listenAddress = QStringLiteral("127.0.0.1:0");
        cfg_.logLevel = qEnvironmentVariable("VGN_BENCH_LOG_LEVEL", QStringLiteral("error"));
        // The login is not what these figures are about.
        cfg_.pwhashOpsLimit = 1;
        cfg_.pwhashMemLimit = 8192;
        // The configuration's own batch size stays unless the variable holds a positive number.
        cfg_.batchSize = envInt("VGN_BENCH_BATCH_SIZE", cfg_.batchSize);
        db_ = std::make_unique<Database>(DbUrl::parse(url_, nullptr), 30000);
        migrate(*db_);
        {
            // The schema must exist before the demo data is loaded. The password given here is the
            // one both forms benchmarks log in with as ADMIN.
            Auth auth(*db_, cfg_);
            DemoOptions opts;
            opts.password = kPassword;
            loadDemoData(*db_, auth, opts);
        }
        QSqlDatabase c = db_->writer();
        execPlain(c, QStringLiteral("CREATE TABLE BENCH_PICKER (COD_ITEM INTEGER PRIMARY KEY, NOM_ITEM VARCHAR(60), "
                                    "FEC_ITEM TIMESTAMP, VAL_ITEM NUMERIC(14,2))"));
        // The condition is false for every row, so the staging table takes the columns of NO_ACUMU
        // and none of its rows.
        execPlain(c, QStringLiteral("CREATE TABLE BENCH_STAGE AS SELECT * FROM NO_ACUMU WHERE 1 = 0"));
        // One transaction for all the inserts; on SQLite, a commit per row would make the
        // preparation far slower.
        Transaction tx(c);
        QSqlQuery p(c);
        p.prepare(QStringLiteral("INSERT INTO BENCH_PICKER VALUES (?, ?, ?, ?)"));
        const QDateTime base(QDate(2024, 1, 1), QTime(8, 0));
        for (int i = 1; i <= kPickerRows; ++i) {
            p.bindValue(0, i);
            p.bindValue(1, QStringLiteral("Empleado de prueba número %1").arg(i));
            // The cast keeps the product in 64 bits: in an int, i * 3600 would overflow past row
            // 596,523. Row 1 is dated 2024-01-01 09:00, and each later row one hour after the one
            // before.
            p.bindValue(2, base.addSecs(qint64(i) * 3600));
            // Steps of a quarter fit the column's two decimals exactly: row 1 holds 1000.25 and
            // row 10,000 holds 3500.00.
            p.bindValue(3, 1000.0 + i * 0.25);
            if (!p.exec())
                throw DbError(sqlErrorText(p.lastError()));
        }
        tx.commit();
        vgn::bench::stagePayrollRows(*db_, QStringLiteral("BENCH_STAGE"), kMntCols, kMntRows, base);
        // The server starts last, with schema and rows already in place. db_ stays open beside it,
        // for the baselines, the resets and the row counts.
        host_ = std::make_unique<ServerHost>(cfg_);
        host_->start();
    }
    ~Screens()
    {
        // The server is stopped and waited for here, before the destruction of the members takes
        // away the database and the folder it works on.
        host_->shutdown();
        host_->wait();
    }
    static Screens &get()
    {
        // Built on first use and shared by the picker and the SQLite maintenance figures, so a run
        // filtered to other benchmarks does not pay for the staging. Callers ask for it before
        // their timed loop.
        static Screens s;
        return s;
    }
    // The same on PostgreSQL; null, with the benchmark skipped, when the
    // cluster does not start.
    static Screens *getPg(benchmark::State &state)
    {
        // Stays null when the cluster fails, so each later call checks again and marks its own
        // benchmark as skipped; once built, the same instance is handed back.
        static std::unique_ptr<Screens> s;
        if (s)
            return s.get();
        vgn::bench::PgCluster &cluster = vgn::bench::pgCluster();
        if (!cluster.ok()) {
            state.SkipWithError(("PostgreSQL cluster did not start: " + cluster.error().toStdString()).c_str());
            return nullptr;
        }
        s = std::make_unique<Screens>(cluster.createDatabase(QStringLiteral("vgn_screens")));
        return s.get();
    }

    QString address() const { return host_->address(); }
    Database &db() { return *db_; }
    int count(const QString &sql) { return scalar(db_->writer(), sql).toInt(); }

    // Origin holds exactly the staged rows, destination nothing.
    void resetMaintenance() { vgn::bench::resetMaintenanceTables(*db_, kMntCols); }

private:
    // Declared first and therefore destroyed last: the folder goes only after host_ and db_, which
    // use the database file in it, are gone.
    QTemporaryDir dir_;
    QString url_;
    ServerConfig cfg_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<ServerHost> host_;
};

// ------------------------------------------------------------------ picker

void BM_PickerOurs(benchmark::State &state)
{
    // The login and the creation of the form happen once, ahead of the loop, so the figure covers
    // only CapturarValores and the small resets around it.
    Screens &s = Screens::get();
    RDCOMConnection cnx;
    cnx.SetServerGUID(QStringLiteral("{E933C066-630F-40FE-A003-2C5B13306191}"));
    cnx.SetServerName(QStringLiteral("VGnPmtab.VGnPmtabDmr"));
    cnx.SetAddress(s.address());
    cnx.Login(QStringLiteral("ADMIN"), kPassword, int16_t(1), QStringLiteral("VGnPmtab"));

    Captura = Application().CreateForm<TCaptura>();
    TVPField picker;
    picker.SetTag(0);
    picker.SetServidorRemoto(&cnx);
    picker.SetTitulo(QStringLiteral(" Lista de Empleados "));
    // The four titles below follow the column order of kPickerSql. The first variable is COD_ITEM,
    // which is why the loop expects the first value handed back to be "1".
    picker.SetVariables({QStringLiteral("COD_ITEM"), QStringLiteral("NOM_ITEM")});
    picker.SetTitulos({QStringLiteral("Código"), QStringLiteral("Nombre"), QStringLiteral("Fecha"), QStringLiteral("Valor")});
    picker.SetSentencia({kPickerSql});

    // Stays at -1 if the dialog never comes up, which tells that failure apart from a listing with
    // the wrong number of rows.
    int listed = -1;
    // Plays the operator while CapturarValores has the dialog open: it notes how many rows were
    // listed, then accepts without moving the cursor, so the first row is the one chosen.
    platform::ScopedDialogResponder responder([&](QDialog &d) {
        if (auto *c = qobject_cast<TCaptura *>(&d)) {
            listed = c->CdsTmp->RecordCount();
            c->BitBtnAceptar->click();
        }
    });
    for (auto _ : state) {
        // Both results are cleared on every pass, so a count or value left by the previous one
        // cannot satisfy the check below.
        listed = -1;
        picker.Valores().clear();
        const bool accepted = CapturarValores(&picker);
        if (!accepted || listed != kPickerRows || picker.Valores().value(0) != QLatin1String("1")) {
            state.SkipWithError(("the picker did not list and hand back the rows: " + std::to_string(listed)).c_str());
            break;
        }
    }
    Application().Free(Captura);
    cnx.Logout();
    state.counters["rows"] = listed;
    state.SetItemsProcessed(state.iterations() * kPickerRows);
}

void BM_PickerBaseline(benchmark::State &state)
{
    Screens &s = Screens::get();
    int64_t n = 0;
    for (auto _ : state) {
        // Declared inside the loop, so allocating and releasing the rows is part of the baseline's
        // time.
        std::vector<std::vector<QVariant>> rows;
        QSqlQuery q(s.db().reader());
        // Rows are read once in order, so Qt need not keep those already passed; without this the
        // driver would cache a second copy of them.
        q.setForwardOnly(true);
        if (!q.exec(kPickerSql)) {
            state.SkipWithError(sqlErrorText(q.lastError()).toStdString().c_str());
            break;
        }
        const int cols = q.record().count();
        while (q.next()) {
            std::vector<QVariant> values;
            values.reserve(size_t(cols));
            for (int i = 0; i < cols; ++i)
                values.push_back(q.value(i));
            rows.push_back(std::move(values));
        }
        // Kept for the check after the loop. DoNotOptimize stops the compiler from dropping rows
        // that nothing else reads.
        n = int64_t(rows.size());
        benchmark::DoNotOptimize(rows.data());
    }
    if (n != kPickerRows)
        state.SkipWithError("wrong row count");
    state.counters["rows"] = double(n);
    state.SetItemsProcessed(state.iterations() * kPickerRows);
}

// ------------------------------------------------------------- maintenance

void runMaintenanceForm(benchmark::State &state, Screens *screens)
{
    // A null pointer means getPg has already marked the benchmark as skipped, so there is nothing
    // left to do.
    if (!screens)
        return;
    Screens &s = *screens;
    s.resetMaintenance();
    // The connection settings reach the form through globals rather than arguments, so they are
    // set before any of the modules is created.
    gStServerGUID = QStringLiteral("{E933C066-630F-40FE-A003-2C5B13306191}");
    gStServerName = QStringLiteral("VGnPmtab.VGnPmtabDmr");
    gStParSrv = s.address();
    gStProtocolo = QStringLiteral("TCP/IP");
    gStParUsu = QStringLiteral("ADMIN");
    gStParPas = kPassword;
    gStParEmp = QStringLiteral("1");
    gStNombProg.clear();

    std::vector<platform::MessageBoxCall> boxes;
    // Answers each message box with the first button its flags offer and records the call, since
    // the outcome of a run is judged from its message.
    platform::setMessageBoxResponder([&](const platform::MessageBoxCall &c) {
        boxes.push_back(c);
        return platform::messageBoxButtons(c.flags).front();
    });
    // The responder cannot leave the benchmark loop, so it notes its failure here. The checks
    // after the run write only while this is empty, which keeps the earlier cause.
    QString failure;
    platform::ScopedDialogResponder responder([&](QDialog &d) {
        if (auto *picker = qobject_cast<TCaptura *>(&d)) {
            // Locate moves the cursor to the definition whose destination is NO_HACUM, so that
            // accepting hands back that one and not whichever row came first.
            if (picker->CdsTmp->Locate(QStringLiteral("TAB_DEST"), platform::Variant(QStringLiteral("NO_HACUM"))))
                picker->BitBtnAceptar->click();
            else
                failure = QStringLiteral("the definition of NO_HACUM is not listed");
            return;
        }
        if (d.objectName() == QLatin1String("FrmCriteriosQbe")) {
            auto *ano = d.findChild<QLineEdit *>(QStringLiteral("EdtANO_ACUM"));
            auto *ok = d.findChild<QPushButton *>(QStringLiteral("BtnAceptar"));
            if (!ano || !ok) {
                failure = QStringLiteral("the criteria window has no year or no Aceptar");
                return;
            }
            // The same selection as kMntWhere, whose company 1 is the one in gStParEmp. If the
            // staged year changes, this text and kMntWhere must change with it.
            ano->setText(QStringLiteral("2024"));
            ok->click();
        }
    });

    // The modules, in the order the load creates them.
    DtmGnLibre = Application().CreateForm<TDtmGnLibre>();
    DtmGnPmtab = Application().CreateForm<TDtmGnPmtab>();
    FrmGnPmtab = Application().CreateForm<TFrmGnPmtab>();
    Captura = Application().CreateForm<TCaptura>();
    TFrmGnPmtab *form = FrmGnPmtab;
    form->show();

    for (auto _ : state) {
        state.PauseTiming();
        // A run empties the origin table, so without this reset a second iteration would find no
        // rows to move.
        s.resetMaintenance();
        boxes.clear();
        state.ResumeTiming();
        form->VPFieldTabOrig->click();
        form->VSDBQbe1->click();
        form->ChkEliOrig->setChecked(true);
        // The checks that follow rely on click() returning only once the run is over and its
        // outcome message has been answered.
        form->BitBtnAcepta->click();
        state.PauseTiming();
        // Tested first, so that a wrong selection is reported as such and not as a failed move.
        if (failure.isEmpty() && DtmGnPmtab->gInCount != kMntRows)
            failure = QStringLiteral("the example selected %1 rows").arg(DtmGnPmtab->gInCount);
        // The size is compared before boxes[0] is read, so an empty list is never indexed. Any
        // extra message also counts as a failure, and the last one becomes the error text.
        if (failure.isEmpty()
            && (boxes.size() != 1 || !boxes[0].text.startsWith(QStringLiteral("Proceso terminado exitosamente."))))
            failure = boxes.empty() ? QStringLiteral("no outcome message") : boxes.back().text;
        if (failure.isEmpty()
            && (s.count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")) != kMntRows
                || s.count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")) != 0))
            failure = QStringLiteral("not every row was moved");
        // The timer must be running again before the next iteration pauses it or the loop ends,
        // since both expect a started timer.
        state.ResumeTiming();
        if (!failure.isEmpty()) {
            state.SkipWithError(failure.toStdString().c_str());
            break;
        }
    }

    // The form may already be gone after a run, so it is closed and freed only while the
    // application still owns it. The other modules follow in reverse order of creation.
    if (Application().owns(FrmGnPmtab)) {
        FrmGnPmtab->close();
        Application().Free(FrmGnPmtab);
    }
    Application().Free(Captura);
    Application().Free(DtmGnPmtab);
    Application().Free(DtmGnLibre);
    Application().FreeAll();
    // The responder refers to the local boxes, so it must not outlive this function. It is removed
    // after the forms are freed, so that a message raised while closing is still answered.
    platform::setMessageBoxResponder({});
    state.counters["rows"] = kMntRows;
    state.SetItemsProcessed(state.iterations() * kMntRows);
}

void runMaintenanceDirect(benchmark::State &state, Screens *screens)
{
    if (!screens)
        return;
    Screens &s = *screens;
    for (auto _ : state) {
        state.PauseTiming();
        s.resetMaintenance();
        state.ResumeTiming();
        QSqlDatabase c = s.db().writer();
        Transaction tx(c);
        // %1 is replaced in both places by the same column list, so every value lands in the
        // column it came from whatever order the tables declare.
        QSqlQuery ins =
            execSql(c, QStringLiteral("INSERT INTO NO_HACUM (%1) SELECT %1 FROM NO_ACUMU WHERE %2").arg(kMntCols, kMntWhere));
        // Read before the DELETE, because Qt's SQLite driver reports the count of the connection's
        // latest change, which would then be the deleted rows.
        const int n = ins.numRowsAffected();
        // Runs after the copy and with the same condition, inside one transaction, so the rows
        // removed are the ones just inserted.
        execPlain(c, QStringLiteral("DELETE FROM NO_ACUMU WHERE %1").arg(kMntWhere));
        tx.commit();
        if (n != kMntRows) {
            state.SkipWithError("not every row was moved");
            break;
        }
    }
    state.counters["rows"] = kMntRows;
    state.SetItemsProcessed(state.iterations() * kMntRows);
}

void BM_MaintenanceOurs(benchmark::State &s)
{
    runMaintenanceForm(s, &Screens::get());
}
void BM_MaintenanceBaseline(benchmark::State &s)
{
    runMaintenanceDirect(s, &Screens::get());
}
void BM_MaintenancePgOurs(benchmark::State &s)
{
    runMaintenanceForm(s, Screens::getPg(s));
}
void BM_MaintenancePgBaseline(benchmark::State &s)
{
    runMaintenanceDirect(s, Screens::getPg(s));
}

// Wall-clock time is used because much of the work runs on the server's threads, which the calling
// thread's CPU time would miss.
BENCHMARK(BM_PickerOurs)->Name("Picker10k/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_PickerBaseline)
    ->Name("Picker10k/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
// VGN_BENCH_PAIRS=N registers each pair of maintenance runs N times in
// turn, once each; by default each side runs VGN_BENCH_SLOW_REPETITIONS times.
bool registerMaintenance()
{
    const int pairs = envInt("VGN_BENCH_PAIRS", 1);
    return vgn::bench::registerPairs(
        {{"MaintenanceRun/ours", "MaintenanceRun/baseline", BM_MaintenanceOurs, BM_MaintenanceBaseline},
         {"MaintenanceRunPostgres/ours", "MaintenanceRunPostgres/baseline", BM_MaintenancePgOurs, BM_MaintenancePgBaseline}},
        pairs, [pairs](benchmark::internal::Benchmark *b) {
            // A pair count of 1 is the same as leaving the variable unset: only from 2 upwards
            // does each registration run a single repetition.
            b->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1)
                ->Repetitions(pairs > 1 ? 1 : vgn::bench::slowRepetitions());
        });
}
// The constant exists for its initializer, which registers the maintenance benchmarks before main
// runs.
const bool maintenanceRegistered = registerMaintenance();

} // namespace
