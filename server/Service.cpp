#include "server/Service.h"

#include <google/protobuf/arena.h>

#include "server/Log.h"
#include "server/Reader.h"
#include "server/SqlText.h"
#include "server/Wire.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <google/protobuf/arena.h>
#include <optional>
#include <set>

namespace vgn::server {

namespace pb = ::vgn::appserver;
using grpc::Status;
using grpc::StatusCode;

namespace {

std::string utf8(const QString &s) { return s.toStdString(); }
QString qstr(const std::string &s) { return QString::fromStdString(s); }


// The call's deadline and cancellation, as the reader enforces them. The
// statements of these calls are free text or lookups: they get the shorter
// time limit, and a run's selection (the engine's own limits) the longer.
ReaderLimits limitsOf(grpc::ServerContext *ctx, const ServerConfig &cfg) {
    ReaderLimits l;
    l.timeoutMs = cfg.adhocTimeoutMs;
    const auto deadline = ctx->deadline();
    const auto now = std::chrono::system_clock::now();
    if (deadline < now + std::chrono::hours(24 * 365))
        l.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - now);
    l.cancelled = [ctx] { return ctx->IsCancelled(); };
    return l;
}

// A failure's answer to the client; its detail goes to the server's log
// under `where`.
void logFailure(const ServerError &e, const char *where) {
    if (!e.logDetail().isEmpty()) logWarning(where, {{"error", e.logDetail()}});
}

Status answerOf(const ServerError &e, const char *where) {
    logFailure(e, where);
    return Status(e.code(), utf8(e.clientMessage()));
}

// Runs one call; whatever it throws becomes the call's status.
template <class Body>
Status guarded(const char *where, Body &&body) {
    try {
        return body();
    } catch (const ServerError &e) {
        return answerOf(e, where);
    }
}

// The session calls answer a database failure as "try again later".
ServerError unavailable(const DbError &e) { return {StatusCode::UNAVAILABLE, e.clientMessage(), e.logDetail()}; }

// Parameters that name a company: PSM_COD_EMPR, COD_EMPR and the like.
bool namesCompany(const QString &param) { return param.toUpper().endsWith(u"COD_EMPR"); }

QString stripTrailingSemicolon(const QString &sql) {
    static const QRegularExpression re(QStringLiteral(";\\s*$"));
    return QString(sql).remove(re);
}

// ------------------------------------------------------------ providers

struct BoundStatement {
    QString sql;
    QVariantList values;
    QString fromTable; // as written by the statement
};

// What a provider's statement is made from.
struct ProviderCall {
    Database &db;
    const SessionInfo &session;
    google::protobuf::RepeatedPtrField<pb::Param> &params;
    bool ungrantedCompany = false; // a parameter named a company the user has no access to
};

// A provider: what it reads, how a company named by a parameter is taken,
// and whether it can be written.
struct Provider {
    enum Text { ClientText, ClientTextOrDefault, ServerText };
    Text text;
    QString table = {};      // the one table a client text must read (empty: any); the table written
    QString defaultSql = {}; // the server's statement, with :NAME parameters
    // The server's statement when a fixed text with :NAME parameters
    // cannot say it; it binds its own values.
    BoundStatement (*serverStatement)(ProviderCall &) = nullptr;
    // The server's statement reads the session's company unless
    // PSM_COD_EMPR names another of the user's companies.
    bool sessionCompanyByDefault = false;
    // A company the user has no access to reads nothing instead of being
    // refused, and naming no company reads every one of the user's.
    bool readsOwnRowsOnly = false;
    // An administrator may apply changes to `table`.
    bool writable = false;
};

const pb::Param *findParam(const google::protobuf::RepeatedPtrField<pb::Param> &params, const QString &name) {
    for (const pb::Param &p : params)
        if (qstr(p.name()).compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

bool paramInt(const google::protobuf::RepeatedPtrField<pb::Param> &params, const QString &name, int64_t *out) {
    const pb::Param *p = findParam(params, name);
    return p && wireToInt64(p->value(), out);
}

// The log rows of the calling user's own sessions. Company 0 (a log never
// started on the client) asks for the log of every company of that log
// number.
BoundStatement sessionLogStatement(ProviderCall &call) {
    int64_t company = 0, logp = 0;
    paramInt(call.params, QStringLiteral("PSM_COD_EMPR"), &company);
    if (!paramInt(call.params, QStringLiteral("PIN_RMT_LOGP"), &logp))
        throw ServerError::invalidArgument(QStringLiteral("Falta el valor del parámetro PIN_RMT_LOGP."));
    QString prog;
    if (const pb::Param *p = findParam(call.params, QStringLiteral("PST_COD_PROG"))) wireToString(p->value(), &prog);
    // The reader sees only this user's log rows; the log number must
    // also be one of the user's own sessions.
    bool own = false;
    try {
        own = scalar(call.db.writer(), QStringLiteral("SELECT COUNT(*) FROM VGN_SESSIONS WHERE SESSION_ID = ? AND USER_CODE = ?"),
                     {QVariant(qlonglong(logp)), call.session.userCode})
                  .toInt() > 0;
    } catch (const DbError &e) {
        throw unavailable(e);
    }
    BoundStatement b;
    b.sql = QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO FROM GN_DLOGE "
                           "WHERE RMT_LOGP = ? AND 1 = ?");
    b.values << QVariant(qlonglong(logp)) << QVariant(own && !call.ungrantedCompany ? 1 : 0);
    if (company != 0) {
        b.sql += QStringLiteral(" AND COD_EMPR = ?");
        b.values << QVariant(qlonglong(company));
    }
    if (!prog.trimmed().isEmpty()) {
        b.sql += QStringLiteral(" AND UPPER(RTRIM(COD_PROG)) = ?");
        b.values << prog.trimmed().toUpper();
    }
    b.sql += QStringLiteral(" ORDER BY COD_EMPR, RMT_THRD, RMT_ERRO");
    b.fromTable = QStringLiteral("GN_DLOGE");
    return b;
}

// Every provider of the server, by upper-case name.
const std::map<QString, Provider> &providers() {
    static const std::map<QString, Provider> p = {
        {QStringLiteral("DTSPTEMPORAL"), {.text = Provider::ClientText}},
        {QStringLiteral("DTSPGNMNTAB"),
         {.text = Provider::ClientTextOrDefault,
          .table = QStringLiteral("GN_MNTAB"),
          .defaultSql = QStringLiteral(
              "SELECT COD_EMPR, TAB_DEST, TAB_ORIG FROM GN_MNTAB WHERE COD_EMPR = :COD_EMPR AND TAB_DEST = :TAB_DEST"),
          .writable = true}},
        {QStringLiteral("DTSPGNPMTAB"),
         {.text = Provider::ClientTextOrDefault,
          .table = QStringLiteral("BI_EMPLE"),
          .defaultSql = QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR"),
          .sessionCompanyByDefault = true}},
        {QStringLiteral("DTSPGNDMTAB"),
         {.text = Provider::ServerText,
          .table = QStringLiteral("GN_DMTAB"),
          .defaultSql = QStringLiteral("SELECT COD_EMPR, TAB_ORIG, TAB_DEST, CAM_ORIG, TIP_DATO, TIT_CAMP FROM GN_DMTAB "
                                       "WHERE COD_EMPR = :PSM_COD_EMPR AND UPPER(TAB_ORIG) = UPPER(:PST_TAB_ORIG) "
                                       "AND UPPER(TAB_DEST) = UPPER(:PST_TAB_DEST) ORDER BY CAM_ORIG"),
          .writable = true}},
        {QStringLiteral("DTSPGNEMPRE"),
         {.text = Provider::ServerText,
          .table = QStringLiteral("GN_EMPRE"),
          .defaultSql = QStringLiteral(
              "SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO FROM GN_EMPRE WHERE COD_EMPR = :PSM_COD_EMPR"),
          .sessionCompanyByDefault = true}},
        {QStringLiteral("DTSPGNDLOGE"),
         {.text = Provider::ServerText,
          .table = QStringLiteral("GN_DLOGE"),
          .serverStatement = sessionLogStatement,
          .readsOwnRowsOnly = true}},
    };
    return p;
}

// The provider of a request's name; a name the server does not know is
// answered with `shownName` as the client wrote it.
const Provider &providerNamed(const QString &name, const QString &shownName) {
    const auto it = providers().find(name.trimmed().toUpper());
    if (it == providers().end())
        throw ServerError::notFound(QStringLiteral("El proveedor %1 no existe en el servidor.").arg(shownName));
    return it->second;
}

// Binds a statement's :NAME parameters from the request; every parameter
// must be given.
void bindNamed(const SqlScan &scan, const google::protobuf::RepeatedPtrField<pb::Param> &params, BoundStatement *out) {
    if (!scan.error.isEmpty()) throw ServerError::invalidArgument(scan.error);
    const PositionalSql ps = toPositional(scan);
    out->sql = ps.sql;
    for (const QString &name : ps.names) {
        const pb::Param *p = findParam(params, name);
        if (!p) throw ServerError::invalidArgument(QStringLiteral("Falta el valor del parámetro %1.").arg(name));
        out->values << toSqlValue(p->value());
    }
}

QString writtenFromTable(const SqlScan &scan) {
    // The letter case in which the statement names its table decides the
    // case of the reported column names (see describeResult).
    const FromClause fc = outerFromClause(scan);
    if (fc.table.isEmpty()) return {};
    for (const SqlToken &t : scan.tokens)
        if ((t.kind == SqlToken::Word || t.kind == SqlToken::QuotedName) && t.text.compare(fc.table, Qt::CaseInsensitive) == 0)
            return t.text.toString();
    return fc.table;
}

// ------------------------------------------------------------ methods

struct MethodContext {
    Database &db;
    const ServerConfig &cfg;
    Auth &auth;
    MaintenanceEngine &engine;
    ReaderPool &readers;
    SessionInfo &session;
    grpc::ServerContext *ctx;
    MaintenanceHooks hooks = {};
};

const pb::VariantArray *arrayOf(const pb::Variant &v) {
    return v.type() == VcArrayOfVariant || (v.type() & VcArrayFlag) ? &v.array_value() : nullptr;
}

void setMessage(pb::MethodReply *reply, int index, const QString &text) {
    if (reply->args_size() > index) setString(reply->mutable_args(index), text);
}

// A method's refusal: status 1, and the message in the call's message
// argument.
ServerError refused(const QString &message) { return ServerError::invalidArgument(message); }

// A method's database failure, told after `prefix`; the detail goes to the
// server's log.
ServerError failed(const DbError &e, const QString &prefix) { return {e.code(), prefix + e.clientMessage(), e.logDetail()}; }

int methodGenerarCount(MethodContext &mc, pb::MethodReply *reply) {
    const pb::VariantArray *a = reply->args_size() >= 3 ? arrayOf(reply->args(0)) : nullptr;
    if (!a || a->items_size() < 2)
        throw refused(QStringLiteral("GenerarCount espera [sentencia, tabla origen], resultado y mensaje."));
    QString sel, orig;
    wireToString(a->items(0), &sel);
    wireToString(a->items(1), &orig);
    try {
        checkStatementLength(sel, mc.cfg.maxStatementBytes);
        const QString err = MaintenanceEngine::checkSelection(sel, orig);
        if (!err.isEmpty()) throw refused(err);
        ReaderLimits limits = limitsOf(mc.ctx, mc.cfg);
        limits.parallel = true;
        ReaderPool::Lease lease = mc.readers.acquire({mc.session.company, mc.session.userCode, mc.session.sessionId}, limits);
        auto r = lease.query(QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(stripTrailingSemicolon(sel)));
        const qlonglong count = r->next() ? r->value(0).toLongLong() : 0;
        if (count <= 0x7FFFFFFF) setInt(reply->mutable_args(1), count, VcInteger);
        else setInt(reply->mutable_args(1), count, VcInt64);
        setMessage(reply, 2, QString());
        return 0;
    } catch (const DbError &e) {
        throw failed(e, QStringLiteral("Error al contar los registros: "));
    }
}

int methodProcesar(MethodContext &mc, pb::MethodReply *reply) {
    const pb::VariantArray *a = reply->args_size() >= 3 ? arrayOf(reply->args(0)) : nullptr;
    if (!a || a->items_size() < 5)
        throw refused(QStringLiteral("Procesar espera [sentencia, tabla origen, tabla destino, eliminar origen, sesión], "
                                     "resultado y mensaje."));
    MaintenanceRequest req;
    wireToString(a->items(0), &req.selection);
    wireToString(a->items(1), &req.origin);
    wireToString(a->items(2), &req.destination);
    int64_t sid = 0;
    if (!wireToBool(a->items(3), &req.deleteOrigin) || !wireToInt64(a->items(4), &sid))
        throw refused(QStringLiteral("Los parámetros de Procesar no tienen el tipo esperado."));
    if (sid != mc.session.sessionId)
        throw refused(QStringLiteral("El identificador de sesión %1 no corresponde a la sesión actual.").arg(sid));
    if (req.selection.size() > mc.cfg.maxStatementBytes || req.selection.toUtf8().size() > mc.cfg.maxStatementBytes)
        throw refused(QStringLiteral("La sentencia es demasiado larga: el servidor admite a lo sumo %1 bytes.")
                          .arg(mc.cfg.maxStatementBytes));
    MaintenanceHooks hooks = mc.hooks;
    if (!hooks.cancelled) hooks.cancelled = [ctx = mc.ctx] { return ctx->IsCancelled(); };
    const MaintenanceResult r = mc.engine.run(mc.session, req, hooks);
    pb::VariantArray *out = setArray(reply->mutable_args(1));
    setInt(out->add_items(), r.copied, r.copied <= 0x7FFFFFFF ? VcInteger : VcInt64);
    setString(out->add_items(), r.elapsed);
    setInt(out->add_items(), r.failed, r.failed <= 0x7FFFFFFF ? VcInteger : VcInt64);
    setInt(out->add_items(), r.deleted, r.deleted <= 0x7FFFFFFF ? VcInteger : VcInt64);
    setMessage(reply, 2, r.message);
    return r.status;
}

// The statements that EjecutarSQL runs: the general library's log clean-up.
const std::set<QString> &registeredStatements() {
    static const std::set<QString> s = {
        foldStatement(QStringLiteral(
            " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
            "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
            "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ")),
        foldStatement(QStringLiteral(
            " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
            "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
            "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ")),
        foldStatement(QStringLiteral(
            " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
            "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ")),
    };
    return s;
}

int methodEjecutarSQL(MethodContext &mc, pb::MethodReply *reply) {
    const pb::VariantArray *a = reply->args_size() >= 3 ? arrayOf(reply->args(0)) : nullptr;
    if (!a || a->items_size() < 1)
        throw refused(QStringLiteral("EjecutarSQL espera [sentencia, parámetros...], resultado y mensaje."));
    QString sql;
    wireToString(a->items(0), &sql);
    if (!registeredStatements().count(foldStatement(sql)))
        throw refused(QStringLiteral("La sentencia no está registrada en el servidor de aplicaciones."));
    const PositionalSql ps = toPositional(sql);
    QStringList distinct;
    for (const QString &n : ps.names)
        if (!distinct.contains(n, Qt::CaseInsensitive)) distinct << n.toUpper();
    if (a->items_size() - 1 != distinct.size())
        throw refused(QStringLiteral("La sentencia espera %1 valores y se recibieron %2.")
                          .arg(distinct.size())
                          .arg(a->items_size() - 1));
    std::map<QString, const pb::Variant *> byName;
    for (int i = 0; i < distinct.size(); ++i) byName[distinct[i]] = &a->items(i + 1);
    QString user;
    wireToString(*byName[QStringLiteral("PST_COD_USUA")], &user);
    if (user.trimmed().toUpper() != mc.session.userCode.toUpper())
        throw refused(QStringLiteral("Solo se pueden borrar los registros del usuario de la sesión."));
    int64_t company = 0;
    if (!wireToInt64(*byName[QStringLiteral("PSM_COD_EMPR")], &company) || !mc.auth.hasGrant(mc.session.userCode, int(company)))
        throw refused(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company));
    QVariantList values;
    for (const QString &n : ps.names) values << toSqlValue(*byName[n.toUpper()]);
    try {
        QSqlDatabase db = mc.db.writer();
        QSqlQuery q = execSql(db, ps.sql, values);
        setInt(reply->mutable_args(1), q.numRowsAffected(), VcInteger);
        setMessage(reply, 2, QString());
        return 0;
    } catch (const DbError &e) {
        throw failed(e, QString());
    }
}

int methodDiviPol(MethodContext &mc, pb::MethodReply *reply) {
    const pb::VariantArray *a = reply->args_size() >= 3 ? arrayOf(reply->args(0)) : nullptr;
    if (!a || a->items_size() < 1 || a->items_size() > 4)
        throw refused(QStringLiteral("DiviPol espera de uno a cuatro códigos (país, departamento, municipio, localidad)."));
    int64_t codes[4] = {0, 0, 0, 0};
    for (int i = 0; i < a->items_size(); ++i) {
        const pb::Variant &v = a->items(i);
        if (v.type() == VcNull || v.type() == VcEmpty) continue;
        if (!wireToInt64(v, &codes[i]))
            throw refused(QStringLiteral("El código %1 de DiviPol no es numérico.").arg(i + 1));
    }
    const QString none = QStringLiteral("NO EXISTE");
    try {
        ReaderPool::Lease lease =
            mc.readers.acquire({mc.session.company, mc.session.userCode, mc.session.sessionId}, limitsOf(mc.ctx, mc.cfg));
        auto lookup = [&](const QString &sql, const QVariantList &vals) {
            auto r = lease.query(sql, vals);
            const QVariant v = r->next() ? r->value(0) : QVariant();
            return v.isValid() && !v.isNull() ? v.toString().trimmed() : none;
        };
        QStringList names;
        names << (codes[0] > 0 ? lookup(QStringLiteral("SELECT nom_pais FROM gn_paise WHERE cod_pais = ?"), {qlonglong(codes[0])}) : none);
        if (a->items_size() > 1)
            names << (codes[1] > 0 ? lookup(QStringLiteral("SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ? "
                                                           "AND cod_mpio = 0 AND cod_loca = 0"),
                                            {qlonglong(codes[0]), qlonglong(codes[1])})
                                   : none);
        if (a->items_size() > 2)
            names << (codes[2] > 0 ? lookup(QStringLiteral("SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ? "
                                                           "AND cod_mpio = ? AND cod_loca = 0"),
                                            {qlonglong(codes[0]), qlonglong(codes[1]), qlonglong(codes[2])})
                                   : none);
        if (a->items_size() > 3) {
            const bool nullLoca = a->items(3).type() == VcNull || a->items(3).type() == VcEmpty;
            names << (nullLoca || codes[3] == 0
                          ? QString()
                          : lookup(QStringLiteral("SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ? AND "
                                                  "cod_mpio = ? AND cod_loca = ?"),
                                   {qlonglong(codes[0]), qlonglong(codes[1]), qlonglong(codes[2]), qlonglong(codes[3])}));
        }
        pb::VariantArray *out = setArray(reply->mutable_args(1));
        for (const QString &n : names) setString(out->add_items(), n);
        setMessage(reply, 2, QString());
        return 0;
    } catch (const DbError &e) {
        throw failed(e, QStringLiteral("Error al consultar la división política: "));
    }
}

int methodBuscarPath(MethodContext &mc, pb::MethodReply *reply) {
    // [program codes], session text (by value, never read: it carries the
    // password), user type (by reference), user code (by reference), result.
    if (reply->args_size() < 5 || !arrayOf(reply->args(0))) {
        setMessage(reply, 4, QString());
        return 1;
    }
    const pb::VariantArray &codes = reply->args(0).array_value();
    QStringList paths;
    try {
        ReaderPool::Lease lease =
            mc.readers.acquire({mc.session.company, mc.session.userCode, mc.session.sessionId}, limitsOf(mc.ctx, mc.cfg));
        for (const pb::Variant &v : codes.items()) {
            QString code;
            wireToString(v, &code);
            code = code.trimmed();
            if (code.size() >= 2 && code.startsWith(u'"') && code.endsWith(u'"')) code = code.mid(1, code.size() - 2).trimmed();
            auto r = lease.query(QStringLiteral("SELECT PAT_AYUD FROM GN_PROGR WHERE UPPER(RTRIM(COD_PROG)) = ?"), {code.toUpper()});
            const QVariant p = r->next() ? r->value(0) : QVariant();
            paths << (p.isValid() && !p.isNull() ? p.toString().trimmed() : QString());
        }
    } catch (const DbError &e) {
        logFailure(e, "buscarpath.failed");
        pb::VariantArray *out = setArray(reply->mutable_args(4));
        setString(out->add_items(), QString());
        return 1;
    }
    setString(reply->mutable_args(2), mc.session.userType);
    setString(reply->mutable_args(3), mc.session.userCode);
    // Blank out the by-value text on the way back: it holds the password.
    setString(reply->mutable_args(1), QString());
    pb::VariantArray *out = setArray(reply->mutable_args(4));
    setString(out->add_items(), paths.join(u','));
    return 0;
}

struct Method {
    int (*run)(MethodContext &, pb::MethodReply *);
    const char *failedEvent; // the server log's event of a database failure
    bool reportsProgress = false;
    bool runsProcess = false; // changes the suite's tables: not for a read-only user
};

// Every late-bound method of the server, by upper-case name.
const std::map<QString, Method> &methods() {
    static const std::map<QString, Method> m = {
        {QStringLiteral("GENERARCOUNT"), {methodGenerarCount, "generarcount.failed"}},
        {QStringLiteral("PROCESAR"), {methodProcesar, "procesar.failed", true, true}},
        {QStringLiteral("EJECUTARSQL"), {methodEjecutarSQL, "ejecutarsql.failed"}},
        {QStringLiteral("DIVIPOL"), {methodDiviPol, "divipol.failed"}},
        {QStringLiteral("BUSCARPATHPROGRAMAARREGLO"), {methodBuscarPath, "buscarpath.failed"}},
    };
    return m;
}

const Method *methodNamed(const QString &name) {
    const auto it = methods().find(name.toUpper());
    return it == methods().end() ? nullptr : &it->second;
}

// A method's status; a refusal or failure is status 1 with its message in
// the call's message argument.
int runMethod(const Method &method, MethodContext &mc, pb::MethodReply *reply) {
    try {
        return method.run(mc, reply);
    } catch (const ServerError &e) {
        logFailure(e, method.failedEvent);
        setMessage(reply, 2, e.clientMessage());
        return 1;
    }
}

} // namespace

// ------------------------------------------------------------ logins and calls in flight

LoginQueue::LoginQueue(int workers, int maxInFlight, int maxPerAddress)
    : maxInFlight_(std::max(1, maxInFlight)), maxPerAddress_(std::max(1, maxPerAddress)) {
    for (int i = 0; i < std::clamp(workers, 1, 64); ++i) threads_.emplace_back([this] { work(); });
}

LoginQueue::~LoginQueue() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (std::thread &t : threads_) t.join();
}

bool LoginQueue::submit(const QString &address, std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        if (stopping_ || inFlight_ >= maxInFlight_) return false;
        int &mine = perAddress_[address];
        if (mine >= maxPerAddress_) {
            if (mine == 0) perAddress_.erase(address);
            return false;
        }
        ++mine;
        ++inFlight_;
        jobs_.emplace_back(address, std::move(job));
    }
    cv_.notify_one();
    return true;
}

void LoginQueue::work() {
    for (;;) {
        std::pair<QString, std::function<void()>> next;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            next = std::move(jobs_.front());
            jobs_.pop_front();
        }
        next.second();
        std::lock_guard lock(mu_);
        --inFlight_;
        if (auto it = perAddress_.find(next.first); it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    }
}

CallGate::Slot &CallGate::Slot::operator=(Slot &&o) noexcept {
    if (this != &o) {
        if (gate_) gate_->leave(user_, session_);
        gate_ = std::exchange(o.gate_, nullptr);
        user_ = std::move(o.user_);
        session_ = o.session_;
    }
    return *this;
}

CallGate::Slot::~Slot() {
    if (gate_) gate_->leave(user_, session_);
}

CallGate::Slot CallGate::enter(const SessionInfo &session) {
    const QString user = session.userCode.toUpper();
    std::lock_guard lock(mu_);
    int &u = users_[user];
    int &s = sessions_[session.sessionId];
    if (u >= perUser_ || s >= perSession_) {
        const bool byUser = u >= perUser_;
        if (u == 0) users_.erase(user);
        if (s == 0) sessions_.erase(session.sessionId);
        logWarning("calls.refused", {{"user", user}, {"session", QString::number(session.sessionId)},
                                     {"limit", byUser ? QStringLiteral("user") : QStringLiteral("session")}});
        throw ServerError(StatusCode::RESOURCE_EXHAUSTED,
                          byUser ? QStringLiteral("El usuario %1 tiene demasiadas llamadas en curso en el servidor (a lo sumo "
                                                  "%2); espere a que terminen e intente de nuevo.")
                                       .arg(user)
                                       .arg(perUser_)
                                 : QStringLiteral("La sesión tiene demasiadas llamadas en curso en el servidor (a lo sumo %1); "
                                                  "espere a que terminen e intente de nuevo.")
                                       .arg(perSession_));
    }
    ++u;
    ++s;
    Slot slot;
    slot.gate_ = this;
    slot.user_ = user;
    slot.session_ = session.sessionId;
    return slot;
}

void CallGate::leave(const QString &user, int32_t session) {
    std::lock_guard lock(mu_);
    if (auto it = users_.find(user); it != users_.end() && --it->second <= 0) users_.erase(it);
    if (auto it = sessions_.find(session); it != sessions_.end() && --it->second <= 0) sessions_.erase(it);
}

namespace {
// What a read-only user is told when it asks for a process.
void requireOperator(const SessionInfo &s) {
    if (roleOf(s.userType) == UserRole::ReadOnly)
        throw ServerError::permissionDenied(
            QStringLiteral("El usuario %1 es de consulta: puede consultar y contar, pero no ejecutar procesos.").arg(s.userCode));
}
} // namespace

AppService::AppService(Database &db, const ServerConfig &cfg)
    : db_(db), cfg_(cfg), auth_(db, cfg), readers_(db, cfg), engine_(db, cfg, readers_),
      calls_(cfg.maxCallsPerUser > 0 ? cfg.maxCallsPerUser : std::max(1, cfg.maxThreads / 2), std::max(1, cfg.maxCallsPerSession)),
      logins_(cfg.maxConcurrentHashes, cfg.maxLogins, cfg.maxLoginsPerAddress) {}

SessionInfo AppService::authorize(grpc::ServerContext *ctx, Need need, CallGate::Slot *slot) {
    const auto &md = ctx->client_metadata();
    auto it = md.find("authorization");
    if (it == md.end()) throw ServerError::unauthenticated(QStringLiteral("Se requiere una sesión: inicie sesión primero."));
    QString value = QString::fromLatin1(it->second.data(), int(it->second.size())).trimmed();
    if (value.startsWith(u"Bearer ", Qt::CaseInsensitive)) value = value.mid(7).trimmed();
    SessionInfo s;
    try {
        s = auth_.authenticate(value);
    } catch (const DbError &e) {
        logError("auth.failed", {{"error", e.message()}});
        throw ServerError(StatusCode::UNAVAILABLE, QStringLiteral("El servidor no puede validar la sesión en este momento."));
    }
    if (need == Need::Company && !s.companyGranted)
        throw ServerError::permissionDenied(
            QStringLiteral("El usuario %1 ya no tiene acceso a la empresa %2: elija otra empresa o inicie sesión de nuevo.")
                .arg(s.userCode)
                .arg(s.company));
    if (slot) *slot = calls_.enter(s);
    return s;
}

Status AppService::GetIdentity(grpc::ServerContext *, const pb::IdentityRequest *, pb::IdentityReply *reply) {
    reply->set_class_id(utf8(kServerClassId));
    reply->set_program_id(utf8(kServerProgramId));
    reply->set_server_version("1.0.0");
    reply->set_protocol_version(1);
    return Status::OK;
}

grpc::ServerUnaryReactor *AppService::Login(grpc::CallbackServerContext *ctx, const pb::LoginRequest *req, pb::LoginReply *reply) {
    grpc::ServerUnaryReactor *reactor = ctx->DefaultReactor();
    const QString peer = qstr(ctx->peer());
    const bool queued = logins_.submit(Auth::peerAddress(peer), [this, ctx, req, reply, reactor, peer] {
        // A client that gave up while its login waited is not answered.
        reactor->Finish(ctx->IsCancelled() ? Status(StatusCode::CANCELLED, "cancelled") : login(ctx, *req, reply, peer));
    });
    if (!queued) {
        logEvent(LogLevel::Debug, "login.busy", {{"peer", peer}});
        reactor->Finish(Status(StatusCode::RESOURCE_EXHAUSTED,
                               utf8(QStringLiteral("El servidor está atendiendo demasiados inicios de sesión; intente de nuevo en "
                                                   "unos segundos."))));
    }
    return reactor;
}

Status AppService::login(grpc::CallbackServerContext *ctx, const pb::LoginRequest &request, pb::LoginReply *reply,
                         const QString &peer) {
    const pb::LoginRequest *req = &request;
    return guarded("login.failed", [&] {
        std::optional<int> company;
        if (req->has_company()) company = req->company();
        Auth::LoginResult r;
        try {
            r = auth_.login(qstr(req->user()), qstr(req->password()), company, qstr(req->program()), peer);
        } catch (const LoginThrottled &e) {
            // The wait, for a client that retries by itself.
            ctx->AddTrailingMetadata("vgn-retry-after-ms", std::to_string(e.waitMs()));
            throw;
        } catch (const DbError &e) {
            logError("login.error", {{"error", e.message()}});
            throw ServerError(StatusCode::UNAVAILABLE, QStringLiteral("El servidor no puede iniciar la sesión en este momento."));
        }
        reply->set_token(utf8(r.token));
        reply->set_session_id(r.session.sessionId);
        reply->set_user_code(utf8(r.session.userCode));
        reply->set_user_type(utf8(r.session.userType));
        reply->set_audit(r.session.audit);
        reply->set_company(r.session.company);
        reply->set_idle_timeout_seconds(uint32_t(cfg_.idleTimeoutSeconds));
        for (const CompanyInfo &c : r.companies) {
            pb::Company *pc = reply->add_companies();
            pc->set_code(c.code);
            pc->set_name(utf8(c.name));
        }
        return Status::OK;
    });
}

Status AppService::Logout(grpc::ServerContext *ctx, const pb::LogoutRequest *, pb::LogoutReply *) {
    return guarded("logout.failed", [&] {
        const SessionInfo s = authorize(ctx, Need::Session, nullptr);
        try {
            auth_.logout(s);
        } catch (const DbError &e) {
            throw unavailable(e);
        }
        return Status::OK;
    });
}

Status AppService::SelectCompany(grpc::ServerContext *ctx, const pb::SelectCompanyRequest *req, pb::SelectCompanyReply *reply) {
    return guarded("selectcompany.failed", [&] {
        CallGate::Slot slot;
        SessionInfo s = authorize(ctx, Need::Session, &slot);
        CompanyInfo c;
        try {
            c = auth_.selectCompany(s, req->company());
        } catch (const DbError &e) {
            throw unavailable(e);
        }
        reply->mutable_company()->set_code(c.code);
        reply->mutable_company()->set_name(utf8(c.name));
        logInfo("session.company", {{"session", QString::number(s.sessionId)}, {"company", QString::number(c.code)}});
        return Status::OK;
    });
}

namespace {

// A row's size on the wire, near enough for the chunk's bound and without
// sizing every value as the encoder will do again: texts and bytes by their
// length, every other value by its widest encoding.
size_t approxWireBytes(const pb::Variant &v) {
    switch (v.value_case()) {
    case pb::Variant::kStringValue: return v.string_value().size() + 8;
    case pb::Variant::kBytesValue: return v.bytes_value().size() + 8;
    case pb::Variant::kArrayValue: return v.array_value().ByteSizeLong() + 8;
    default: return 16;
    }
}

size_t approxWireBytes(const pb::Row &row) {
    size_t n = 2;
    for (const pb::Variant &v : row.values()) n += approxWireBytes(v);
    return n;
}

// The statement a provider runs for a request, and the company whose rows
// it may see.
struct ProviderRead {
    BoundStatement bound;
    ReaderScope scope;
};

ProviderRead providerRead(Database &db, Auth &auth, const ServerConfig &cfg, const Provider &provider, const SessionInfo &s,
                          const pb::DataRequest &req) {
    const QString providerName = qstr(req.provider());
    if (req.command_text().size() > size_t(cfg.maxStatementBytes))
        throw ServerError::invalidArgument(QStringLiteral("La sentencia es demasiado larga: el servidor admite a lo sumo %1 bytes.")
                                               .arg(cfg.maxStatementBytes));
    const QString clientText = qstr(req.command_text()).trimmed();

    google::protobuf::RepeatedPtrField<pb::Param> params = req.params();
    ProviderCall call{db, s, params};
    // A company named by a parameter must be one of the user's; the rows a
    // statement sees are those of the session's company, or of the
    // company a server statement names.
    ProviderRead read{{}, {s.company, s.userCode.toUpper(), s.sessionId}};
    int namedCompany = 0;
    for (const pb::Param &p : params) {
        if (!namesCompany(qstr(p.name()))) continue;
        int64_t company = 0;
        if (p.value().type() == VcNull || p.value().type() == VcEmpty) continue;
        if (!wireToInt64(p.value(), &company) || company < -32768 || company > 32767)
            throw ServerError::invalidArgument(QStringLiteral("El parámetro %1 no es un código de empresa.").arg(qstr(p.name())));
        // Company 0 is the log's "every company"; it names none.
        if (company == 0) continue;
        if (provider.readsOwnRowsOnly && !auth.hasGrant(s.userCode, int(company))) {
            // A log asked for a company the user has no access to is empty.
            call.ungrantedCompany = true;
            continue;
        }
        if (!auth.hasGrant(s.userCode, int(company)))
            throw ServerError::permissionDenied(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company));
        namedCompany = int(company);
    }
    BoundStatement &bound = read.bound;
    QString sql;
    std::optional<SqlScan> scan;
    if (provider.text == Provider::ClientText || (provider.text == Provider::ClientTextOrDefault && !clientText.isEmpty())) {
        if (clientText.isEmpty())
            throw ServerError::invalidArgument(QStringLiteral("El proveedor %1 necesita una sentencia.").arg(providerName));
        // The text is read once, here, for every check and for binding.
        sql = stripTrailingSemicolon(clientText);
        scan.emplace(sql);
        const QString err = checkReadOnlySelect(*scan);
        if (!err.isEmpty()) throw ServerError::invalidArgument(err);
        if (!provider.table.isEmpty()) {
            const FromClause fc = outerFromClause(*scan);
            if (fc.table != provider.table || !fc.single)
                throw ServerError::invalidArgument(
                    QStringLiteral("El proveedor %1 solo consulta la tabla %2.").arg(providerName, provider.table));
        }
    } else if (provider.serverStatement) {
        bound = provider.serverStatement(call);
    } else {
        sql = provider.defaultSql;
        if (provider.sessionCompanyByDefault) {
            int64_t company = 0;
            if (!findParam(params, QStringLiteral("PSM_COD_EMPR"))) {
                pb::Param *p = params.Add();
                p->set_name("PSM_COD_EMPR");
                setInt(p->mutable_value(), s.company, VcSmallInt);
            }
            paramInt(params, QStringLiteral("PSM_COD_EMPR"), &company);
            if (!auth.hasGrant(s.userCode, int(company)))
                throw ServerError::permissionDenied(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company));
        }
    }
    if (bound.sql.isEmpty()) {
        if (!scan) scan.emplace(sql);
        bindNamed(*scan, params, &bound);
        bound.fromTable = writtenFromTable(*scan);
    }

    // A server statement may read another of the user's companies; a
    // client's text sees the session's company only.
    if ((provider.text == Provider::ServerText || sql == provider.defaultSql) && namedCompany != 0) read.scope.company = namedCompany;
    if (provider.readsOwnRowsOnly && namedCompany == 0) read.scope.company = 0;
    return read;
}

// Streams a provider's rows in chunks bounded by rows and bytes.
Status streamRows(Database &db, const ServerConfig &cfg, ReaderPool &readers, grpc::ServerContext *ctx, const pb::DataRequest &request,
                  const SessionInfo &s, const ProviderRead &read, grpc::ServerWriter<pb::DataPacketChunk> *writer) {
    const pb::DataRequest *req = &request;
    const QString providerName = qstr(req->provider());
    const BoundStatement &bound = read.bound;
    const ReaderScope &scope = read.scope;
    QElapsedTimer timer;
    timer.start();
    try {
        ReaderPool::Lease lease = readers.acquire(scope, limitsOf(ctx, cfg));
        std::unique_ptr<ReaderResult> result = lease.query(bound.sql, bound.values);
        ReaderResult &q = *result;
        // The catalog is read on the server's own connection: the reader
        // sees no catalog, and its open result must not be disturbed.
        std::vector<pb::FieldDef> defs = describeResult(db, db.writer(), q.record(), isProtectedTable(bound.fromTable) ? QString() : bound.fromTable);
        const int ncols = int(defs.size());
        const int chunkRows = req->chunk_rows() > 0 ? std::min(req->chunk_rows(), 100000) : cfg.chunkRows;
        const int64_t maxRows = req->metadata_only() ? 0 : req->max_rows();
        constexpr size_t kChunkBytes = 1 << 20;

        // Every value of a chunk by rows is a message of its own: they come
        // from an arena that is emptied after each chunk is written, so a row
        // costs no allocation once the first chunk has sized it. By column a
        // value is made in one message kept for the whole stream and goes to
        // its column's streams from there.
        const bool byColumn = req->by_column();
        pb::Variant scratch;
        google::protobuf::Arena arena(vgn::wire::chunkArenaOptions());
        pb::DataPacketChunk *chunk = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena);
        bool fieldsSent = false;
        int chunkRowCount = 0;
        int64_t rows = 0;
        size_t chunkBytes = 0;
        bool more = false;
        auto flush = [&](bool last) {
            if (!fieldsSent) {
                for (const pb::FieldDef &d : defs) *chunk->add_fields() = d;
                fieldsSent = true;
            }
            chunk->set_last(last);
            if (last) chunk->set_more_rows(more);
            if (byColumn) {
                // Every column is there, empty when no row is.
                while (chunk->columns_size() < ncols) chunk->add_columns();
                chunk->set_column_rows(chunkRowCount);
            }
            if (!writer->Write(*chunk)) return false;
            arena.Reset();
            chunk = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena);
            chunkRowCount = 0;
            return true;
        };
        if (!req->metadata_only()) {
            while (q.next()) {
                if (maxRows > 0 && rows >= maxRows) {
                    more = true;
                    break;
                }
                if (rows == 0) {
                    // Expression columns have no declared type on SQLite:
                    // the first row's values tell it.
                    for (int c = 0; c < ncols; ++c) {
                        if (defs[size_t(c)].type() != pb::FIELD_UNKNOWN) continue;
                        const QVariant v = q.value(c);
                        switch (v.metaType().id()) {
                        case QMetaType::Int: case QMetaType::LongLong: defs[size_t(c)].set_type(pb::FIELD_LARGEINT); break;
                        case QMetaType::Double: defs[size_t(c)].set_type(pb::FIELD_FLOAT); break;
                        case QMetaType::QByteArray: defs[size_t(c)].set_type(pb::FIELD_BLOB); break;
                        default: defs[size_t(c)].set_type(pb::FIELD_STRING); defs[size_t(c)].set_size(255); break;
                        }
                    }
                }
                pb::Row *row = byColumn ? nullptr : chunk->add_rows();
                if (byColumn && chunk->columns_size() < ncols)
                    for (int c = 0; c < ncols; ++c) chunk->add_columns();
                for (int c = 0; c < ncols; ++c) {
                    const pb::FieldType type = defs[size_t(c)].type();
                    std::string_view text;
                    RawValue raw;
                    pb::Variant *out = byColumn ? &scratch : row->add_values();
                    if (wireKeepsText(type) && q.utf8Text(c, text)) setWireText(out, text);
                    else if (!q.raw(c, raw) || !rawToWire(raw, type, out)) sqlToWire(q.value(c), type, out);
                    if (byColumn) {
                        if (!wire::appendToColumn(scratch, chunk->mutable_columns(c)))
                            throw DbError(QStringLiteral("a result value that no column holds"));
                        chunkBytes += approxWireBytes(scratch);
                    }
                }
                ++rows;
                ++chunkRowCount;
                if (!byColumn) chunkBytes += approxWireBytes(*row);
                if (chunkRowCount >= chunkRows || chunkBytes >= kChunkBytes) {
                    chunkBytes = 0;
                    if (ctx->IsCancelled()) return Status(StatusCode::CANCELLED, "cancelled");
                    if (!flush(false)) return Status(StatusCode::CANCELLED, "client went away");
                }
            }
        }
        flush(true);
        logInfo("provider.open", {{"session", QString::number(s.sessionId)}, {"provider", providerName},
                                  {"rows", QString::number(rows)}, {"ms", QString::number(timer.elapsed())}});
        return Status::OK;
    } catch (const DbError &e) {
        const Status st = answerOf(e, "provider.failed");
        logInfo("provider.refused", {{"session", QString::number(s.sessionId)}, {"provider", providerName}});
        return st;
    }
}


} // namespace

Status AppService::GetData(grpc::ServerContext *ctx, const pb::DataRequest *req, grpc::ServerWriter<pb::DataPacketChunk> *writer) {
    return guarded("provider.failed", [&] {
        CallGate::Slot slot;
        const SessionInfo s = authorize(ctx, Need::Company, &slot);
        const QString providerName = qstr(req->provider());
        const ProviderRead read = providerRead(db_, auth_, cfg_, providerNamed(providerName, providerName), s, *req);
        return streamRows(db_, cfg_, readers_, ctx, *req, s, read, writer);
    });
}

Status AppService::ApplyUpdates(grpc::ServerContext *ctx, const pb::ApplyUpdatesRequest *req, pb::ApplyUpdatesReply *reply) {
    return guarded("applyupdates.failed", [&] {
        CallGate::Slot slot;
        const SessionInfo s = authorize(ctx, Need::Company, &slot);
        const QString providerName = qstr(req->provider()).trimmed();
        const Provider &provider = providerNamed(providerName, providerName);
        if (!provider.writable)
            throw ServerError::failedPrecondition(QStringLiteral("El proveedor %1 es de solo lectura.").arg(providerName));
        const QString table = provider.table;
        if (roleOf(s.userType) != UserRole::Administrator)
            throw ServerError::permissionDenied(
                QStringLiteral("Solo un usuario administrador puede cambiar las definiciones de mantenimiento."));
        {
            QSqlDatabase db = db_.writer();
            const std::vector<TableColumnInfo> cols = tableColumns(db_, db, table);
            // Request field index -> table column name; fields the table lacks are ignored.
            std::vector<QString> colOf(size_t(req->fields_size()));
            std::vector<bool> isKey(size_t(req->fields_size()), false);
            int companyField = -1;
            for (int i = 0; i < req->fields_size(); ++i) {
                const QString n = qstr(req->fields(i).name()).toUpper();
                for (const TableColumnInfo &c : cols)
                    if (c.name.toUpper() == n) {
                        colOf[size_t(i)] = n;
                        isKey[size_t(i)] = c.key;
                    }
                if (n == u"COD_EMPR") companyField = i;
            }
            if (companyField < 0) throw ServerError::invalidArgument(QStringLiteral("Los cambios deben incluir COD_EMPR."));
            static const QStringList audit = {QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")};
            Transaction tx(db);
            for (int d = 0; d < req->deltas_size(); ++d) {
                const pb::RowDelta &delta = req->deltas(d);
                const auto &vals = delta.kind() == pb::RowDelta::DELETE ? delta.old_values() : delta.new_values();
                if (vals.size() != req->fields_size() ||
                    (delta.kind() != pb::RowDelta::INSERT && delta.old_values_size() != req->fields_size())) {
                    pb::UpdateError *e = reply->add_errors();
                    e->set_delta_index(d);
                    e->set_message("El cambio no trae un valor por campo.");
                    continue;
                }
                if (delta.kind() != pb::RowDelta::DELETE) {
                    QString refused;
                    for (int i = 0; i < req->fields_size() && i < delta.new_values_size(); ++i) {
                        if (colOf[size_t(i)] != u"TAB_ORIG" && colOf[size_t(i)] != u"TAB_DEST") continue;
                        QString name;
                        wireToString(delta.new_values(i), &name);
                        if (isProtectedTable(name)) refused = name.trimmed();
                    }
                    if (!refused.isEmpty()) {
                        pb::UpdateError *e = reply->add_errors();
                        e->set_delta_index(d);
                        e->set_message(utf8(QStringLiteral("La tabla %1 no puede ser origen ni destino de un mantenimiento.").arg(refused)));
                        break;
                    }
                }
                int64_t company = 0;
                for (const auto *src : {&delta.old_values(), &delta.new_values()}) {
                    if (src->size() <= companyField) continue;
                    if (!wireToInt64((*src)[companyField], &company) || !auth_.hasGrant(s.userCode, int(company)))
                        throw ServerError::permissionDenied(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company));
                }
                QStringList setCols, whereCols;
                QVariantList setVals, whereVals;
                for (int i = 0; i < req->fields_size(); ++i) {
                    if (colOf[size_t(i)].isEmpty() || audit.contains(colOf[size_t(i)])) continue;
                    if (delta.kind() != pb::RowDelta::DELETE &&
                        (delta.kind() == pb::RowDelta::INSERT || (i < delta.changed_size() && delta.changed(i)))) {
                        setCols << colOf[size_t(i)];
                        setVals << toSqlValue(delta.new_values(i));
                    }
                    if (delta.kind() != pb::RowDelta::INSERT && isKey[size_t(i)]) {
                        whereCols << colOf[size_t(i)] + QStringLiteral(" = ?");
                        whereVals << toSqlValue(delta.old_values(i));
                    }
                }
                const QDateTime now = QDateTime::currentDateTime();
                QSqlQuery q(db);
                QString sql;
                QVariantList values;
                if (delta.kind() == pb::RowDelta::INSERT) {
                    setCols << audit;
                    setVals << s.userCode << now << QStringLiteral("A");
                    sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                              .arg(table, setCols.join(u','), QStringLiteral("?,").repeated(int(setCols.size())).chopped(1));
                    values = setVals;
                } else if (delta.kind() == pb::RowDelta::MODIFY) {
                    QStringList assigns;
                    for (const QString &c : setCols) assigns << c + QStringLiteral(" = ?");
                    assigns << QStringLiteral("ACT_USUA = ?") << QStringLiteral("ACT_HORA = ?") << QStringLiteral("ACT_ESTA = ?");
                    setVals << s.userCode << now << QStringLiteral("M");
                    sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table, assigns.join(u','), whereCols.join(QStringLiteral(" AND ")));
                    values = setVals + whereVals;
                } else {
                    sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, whereCols.join(QStringLiteral(" AND ")));
                    values = whereVals;
                }
                if (delta.kind() != pb::RowDelta::INSERT && whereCols.isEmpty()) {
                    pb::UpdateError *e = reply->add_errors();
                    e->set_delta_index(d);
                    e->set_message("El cambio no trae la llave del registro.");
                    continue;
                }
                if (!q.prepare(sql)) {
                    // The statement is the server's own: a refusal here is the
                    // schema's fault, told in the log, not the client's.
                    logWarning("applyupdates.failed", {{"error", sqlErrorText(q.lastError())}});
                    pb::UpdateError *e = reply->add_errors();
                    e->set_delta_index(d);
                    e->set_message(utf8(databaseFailedMessage()));
                    break;
                }
                for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
                if (!q.exec()) {
                    pb::UpdateError *e = reply->add_errors();
                    e->set_delta_index(d);
                    e->set_message(utf8(sqlErrorText(q.lastError())));
                    // Later statements of an aborted PostgreSQL transaction fail
                    // anyway; nothing is written once one change failed.
                    break;
                }
                if (delta.kind() != pb::RowDelta::INSERT && q.numRowsAffected() != 1) {
                    pb::UpdateError *e = reply->add_errors();
                    e->set_delta_index(d);
                    e->set_message("El registro fue cambiado o eliminado por otro usuario.");
                    break;
                }
            }
            if (reply->errors_size() == 0) {
                tx.commit();
                reply->set_applied(req->deltas_size());
            }
            return Status::OK;
        }
    });
}

Status AppService::CallMethod(grpc::ServerContext *ctx, const pb::MethodCall *req, pb::MethodReply *reply) {
    return guarded("method.failed", [&] {
        CallGate::Slot slot;
        SessionInfo s = authorize(ctx, Need::Company, &slot);
        const QString method = qstr(req->method()).trimmed();
        const Method *m = methodNamed(method);
        if (!m)
            throw ServerError(StatusCode::UNIMPLEMENTED,
                              QStringLiteral("El método %1 no existe en el servidor de aplicaciones.").arg(method));
        if (m->runsProcess) requireOperator(s);
        *reply->mutable_args() = req->args();
        MethodContext mc{db_, cfg_, auth_, engine_, readers_, s, ctx};
        QElapsedTimer timer;
        timer.start();
        const int status = runMethod(*m, mc, reply);
        setInt(reply->mutable_result(), status, VcInteger);
        logInfo("method.call", {{"session", QString::number(s.sessionId)}, {"method", method},
                                {"status", QString::number(status)}, {"ms", QString::number(timer.elapsed())}});
        return Status::OK;
    });
}

Status AppService::CallMethodWithProgress(grpc::ServerContext *ctx, const pb::MethodCall *req,
                                          grpc::ServerWriter<pb::MethodProgress> *writer) {
    return guarded("method.failed", [&] {
        CallGate::Slot slot;
        SessionInfo s = authorize(ctx, Need::Company, &slot);
        const QString method = qstr(req->method()).trimmed();
        const Method *m = methodNamed(method);
        if (!m || !m->reportsProgress)
            throw ServerError(StatusCode::UNIMPLEMENTED,
                              QStringLiteral("El método %1 no informa su avance; llámelo sin avance.").arg(method));
        if (m->runsProcess) requireOperator(s);
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::multimap<int64_t, std::shared_ptr<std::atomic<bool>>>::iterator entry;
        {
            std::lock_guard<std::mutex> g(runsMu_);
            entry = runs_.emplace(s.sessionId, stop);
        }
        pb::MethodReply reply;
        *reply.mutable_args() = req->args();
        MethodContext mc{db_, cfg_, auth_, engine_, readers_, s, ctx};
        mc.hooks.cancelled = [ctx, stop] { return ctx->IsCancelled() || stop->load(); };
        mc.hooks.progress = [writer](const MaintenanceProgress &p) {
            pb::MethodProgress m;
            m.set_total(p.total);
            m.set_copied(p.copied);
            m.set_deleted(p.deleted);
            m.set_failed(p.failed);
            m.set_chunks(p.chunks);
            m.set_elapsed_ms(p.elapsedMs);
            // A client that went away is seen by the cancellation check.
            writer->Write(m);
        };
        QElapsedTimer timer;
        timer.start();
        const int status = runMethod(*m, mc, &reply);
        {
            std::lock_guard<std::mutex> g(runsMu_);
            runs_.erase(entry);
        }
        setInt(reply.mutable_result(), status, VcInteger);
        logInfo("method.call", {{"session", QString::number(s.sessionId)}, {"method", method},
                                {"status", QString::number(status)}, {"ms", QString::number(timer.elapsed())}});
        pb::MethodProgress last;
        last.set_last(true);
        *last.mutable_reply() = std::move(reply);
        if (const pb::VariantArray *out = last.reply().args_size() > 1 ? arrayOf(last.reply().args(1)) : nullptr;
            out && out->items_size() >= 4) {
            last.set_copied(out->items(0).int_value());
            last.set_failed(out->items(2).int_value());
            last.set_deleted(out->items(3).int_value());
        }
        last.set_elapsed_ms(timer.elapsed());
        writer->Write(last);
        return Status::OK;
    });
}

Status AppService::CancelMethod(grpc::ServerContext *ctx, const pb::CancelMethodRequest *, pb::CancelMethodReply *reply) {
    return guarded("method.failed", [&] {
        const SessionInfo s = authorize(ctx, Need::Session, nullptr);
        int n = 0;
        std::lock_guard<std::mutex> g(runsMu_);
        for (auto [it, end] = runs_.equal_range(s.sessionId); it != end; ++it, ++n) it->second->store(true);
        reply->set_running(n);
        logInfo("method.cancel", {{"session", QString::number(s.sessionId)}, {"runs", QString::number(n)}});
        return Status::OK;
    });
}

} // namespace vgn::server
