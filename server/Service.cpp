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

Status fromAuthError(const AuthError &e) {
    const StatusCode code = e.kind == AuthError::Unauthenticated    ? StatusCode::UNAUTHENTICATED
                            : e.kind == AuthError::PermissionDenied ? StatusCode::PERMISSION_DENIED
                                                                    : StatusCode::INVALID_ARGUMENT;
    return Status(code, utf8(e.message));
}

QString peerOf(grpc::ServerContext *ctx) { return qstr(ctx->peer()); }

// The call's deadline and cancellation, as the reader enforces them.
ReaderLimits limitsOf(grpc::ServerContext *ctx) {
    ReaderLimits l;
    const auto deadline = ctx->deadline();
    const auto now = std::chrono::system_clock::now();
    if (deadline < now + std::chrono::hours(24 * 365))
        l.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - now);
    l.cancelled = [ctx] { return ctx->IsCancelled(); };
    return l;
}

// What a client is told about a failed statement: the reader's own text;
// anything else the database said stays in the server's log.
QString clientMessage(const DbError &e, const char *where) {
    if (const auto *r = dynamic_cast<const ReaderError *>(&e)) {
        logWarning(where, {{"error", r->detail()}});
        return r->message();
    }
    logWarning(where, {{"error", e.message()}});
    return QStringLiteral("La base de datos no pudo completar la operación; el registro del servidor tiene el detalle.");
}

StatusCode statusOf(const DbError &e) {
    const auto *r = dynamic_cast<const ReaderError *>(&e);
    if (!r) return StatusCode::FAILED_PRECONDITION;
    switch (r->kind()) {
    case ReaderError::Denied: case ReaderError::Syntax: case ReaderError::TooLong: return StatusCode::INVALID_ARGUMENT;
    case ReaderError::Timeout: return StatusCode::DEADLINE_EXCEEDED;
    case ReaderError::Cancelled: return StatusCode::CANCELLED;
    case ReaderError::Busy: return StatusCode::RESOURCE_EXHAUSTED;
    case ReaderError::Failed: return StatusCode::FAILED_PRECONDITION;
    }
    return StatusCode::FAILED_PRECONDITION;
}

// Parameters that name a company: PSM_COD_EMPR, COD_EMPR and the like.
bool namesCompany(const QString &param) { return param.toUpper().endsWith(u"COD_EMPR"); }

QString stripTrailingSemicolon(const QString &sql) {
    static const QRegularExpression re(QStringLiteral(";\\s*$"));
    return QString(sql).remove(re);
}

// ------------------------------------------------------------ providers

struct ProviderSpec {
    enum Kind { ClientText, ClientTextOrDefault, Fixed };
    Kind kind;
    QString table;       // the one table a client text must read (empty: any)
    QString defaultSql;  // server's statement
};

const std::map<QString, ProviderSpec> &providers() {
    static const std::map<QString, ProviderSpec> p = {
        {QStringLiteral("DTSPTEMPORAL"), {ProviderSpec::ClientText, {}, {}}},
        {QStringLiteral("DTSPGNMNTAB"),
         {ProviderSpec::ClientTextOrDefault, QStringLiteral("GN_MNTAB"),
          QStringLiteral("SELECT COD_EMPR, TAB_DEST, TAB_ORIG FROM GN_MNTAB WHERE COD_EMPR = :COD_EMPR AND TAB_DEST = :TAB_DEST")}},
        {QStringLiteral("DTSPGNPMTAB"),
         {ProviderSpec::ClientTextOrDefault, QStringLiteral("BI_EMPLE"),
          QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR")}},
        {QStringLiteral("DTSPGNDMTAB"),
         {ProviderSpec::Fixed, QStringLiteral("GN_DMTAB"),
          QStringLiteral("SELECT COD_EMPR, TAB_ORIG, TAB_DEST, CAM_ORIG, TIP_DATO, TIT_CAMP FROM GN_DMTAB "
                         "WHERE COD_EMPR = :PSM_COD_EMPR AND UPPER(TAB_ORIG) = UPPER(:PST_TAB_ORIG) "
                         "AND UPPER(TAB_DEST) = UPPER(:PST_TAB_DEST) ORDER BY CAM_ORIG")}},
        {QStringLiteral("DTSPGNEMPRE"),
         {ProviderSpec::Fixed, QStringLiteral("GN_EMPRE"),
          QStringLiteral("SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO FROM GN_EMPRE WHERE COD_EMPR = :PSM_COD_EMPR")}},
        {QStringLiteral("DTSPGNDLOGE"), {ProviderSpec::Fixed, QStringLiteral("GN_DLOGE"), {}}},
    };
    return p;
}

const pb::Param *findParam(const google::protobuf::RepeatedPtrField<pb::Param> &params, const QString &name) {
    for (const pb::Param &p : params)
        if (qstr(p.name()).compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

struct BoundStatement {
    QString sql;
    QVariantList values;
    QString fromTable; // as written by the statement
};

// Binds a statement's :NAME parameters from the request; every parameter
// must be given.
QString bindNamed(const SqlScan &scan, const google::protobuf::RepeatedPtrField<pb::Param> &params, BoundStatement *out) {
    if (!scan.error.isEmpty()) return scan.error;
    const PositionalSql ps = toPositional(scan);
    out->sql = ps.sql;
    for (const QString &name : ps.names) {
        const pb::Param *p = findParam(params, name);
        if (!p) return QStringLiteral("Falta el valor del parámetro %1.").arg(name);
        out->values << toSqlValue(p->value());
    }
    return {};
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

int methodGenerarCount(MethodContext &mc, pb::MethodReply *reply) {
    const pb::VariantArray *a = reply->args_size() >= 3 ? arrayOf(reply->args(0)) : nullptr;
    if (!a || a->items_size() < 2) {
        setMessage(reply, 2, QStringLiteral("GenerarCount espera [sentencia, tabla origen], resultado y mensaje."));
        return 1;
    }
    QString sel, orig;
    wireToString(a->items(0), &sel);
    wireToString(a->items(1), &orig);
    try {
        checkStatementLength(sel, mc.cfg.maxStatementBytes);
        const QString err = MaintenanceEngine::checkSelection(sel, orig);
        if (!err.isEmpty()) {
            setMessage(reply, 2, err);
            return 1;
        }
        ReaderPool::Lease lease = mc.readers.acquire({mc.session.company, mc.session.userCode}, limitsOf(mc.ctx));
        auto r = lease.query(QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(stripTrailingSemicolon(sel)));
        const qlonglong count = r->next() ? r->value(0).toLongLong() : 0;
        if (count <= 0x7FFFFFFF) setInt(reply->mutable_args(1), count, VcInteger);
        else setInt(reply->mutable_args(1), count, VcInt64);
        setMessage(reply, 2, QString());
        return 0;
    } catch (const DbError &e) {
        setMessage(reply, 2, QStringLiteral("Error al contar los registros: %1").arg(clientMessage(e, "generarcount.failed")));
        return 1;
    }
}

int methodProcesar(MethodContext &mc, pb::MethodReply *reply) {
    const pb::VariantArray *a = reply->args_size() >= 3 ? arrayOf(reply->args(0)) : nullptr;
    if (!a || a->items_size() < 5) {
        setMessage(reply, 2,
                   QStringLiteral("Procesar espera [sentencia, tabla origen, tabla destino, eliminar origen, sesión], "
                                  "resultado y mensaje."));
        return 1;
    }
    MaintenanceRequest req;
    wireToString(a->items(0), &req.selection);
    wireToString(a->items(1), &req.origin);
    wireToString(a->items(2), &req.destination);
    int64_t sid = 0;
    if (!wireToBool(a->items(3), &req.deleteOrigin) || !wireToInt64(a->items(4), &sid)) {
        setMessage(reply, 2, QStringLiteral("Los parámetros de Procesar no tienen el tipo esperado."));
        return 1;
    }
    if (sid != mc.session.sessionId) {
        setMessage(reply, 2, QStringLiteral("El identificador de sesión %1 no corresponde a la sesión actual.").arg(sid));
        return 1;
    }
    if (req.selection.size() > mc.cfg.maxStatementBytes || req.selection.toUtf8().size() > mc.cfg.maxStatementBytes) {
        setMessage(reply, 2, QStringLiteral("La sentencia es demasiado larga: el servidor admite a lo sumo %1 bytes.")
                                 .arg(mc.cfg.maxStatementBytes));
        return 1;
    }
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
    if (!a || a->items_size() < 1) {
        setMessage(reply, 2, QStringLiteral("EjecutarSQL espera [sentencia, parámetros...], resultado y mensaje."));
        return 1;
    }
    QString sql;
    wireToString(a->items(0), &sql);
    if (!registeredStatements().count(foldStatement(sql))) {
        setMessage(reply, 2, QStringLiteral("La sentencia no está registrada en el servidor de aplicaciones."));
        return 1;
    }
    const PositionalSql ps = toPositional(sql);
    QStringList distinct;
    for (const QString &n : ps.names)
        if (!distinct.contains(n, Qt::CaseInsensitive)) distinct << n.toUpper();
    if (a->items_size() - 1 != distinct.size()) {
        setMessage(reply, 2, QStringLiteral("La sentencia espera %1 valores y se recibieron %2.")
                                 .arg(distinct.size())
                                 .arg(a->items_size() - 1));
        return 1;
    }
    std::map<QString, const pb::Variant *> byName;
    for (int i = 0; i < distinct.size(); ++i) byName[distinct[i]] = &a->items(i + 1);
    QString user;
    wireToString(*byName[QStringLiteral("PST_COD_USUA")], &user);
    if (user.trimmed().toUpper() != mc.session.userCode.toUpper()) {
        setMessage(reply, 2, QStringLiteral("Solo se pueden borrar los registros del usuario de la sesión."));
        return 1;
    }
    int64_t company = 0;
    if (!wireToInt64(*byName[QStringLiteral("PSM_COD_EMPR")], &company) || !mc.auth.hasGrant(mc.session.userCode, int(company))) {
        setMessage(reply, 2, QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company));
        return 1;
    }
    QVariantList values;
    for (const QString &n : ps.names) values << toSqlValue(*byName[n.toUpper()]);
    try {
        QSqlDatabase db = mc.db.writer();
        QSqlQuery q = execSql(db, ps.sql, values);
        setInt(reply->mutable_args(1), q.numRowsAffected(), VcInteger);
        setMessage(reply, 2, QString());
        return 0;
    } catch (const DbError &e) {
        setMessage(reply, 2, clientMessage(e, "ejecutarsql.failed"));
        return 1;
    }
}

int methodDiviPol(MethodContext &mc, pb::MethodReply *reply) {
    const pb::VariantArray *a = reply->args_size() >= 3 ? arrayOf(reply->args(0)) : nullptr;
    if (!a || a->items_size() < 1 || a->items_size() > 4) {
        setMessage(reply, 2, QStringLiteral("DiviPol espera de uno a cuatro códigos (país, departamento, municipio, localidad)."));
        return 1;
    }
    int64_t codes[4] = {0, 0, 0, 0};
    for (int i = 0; i < a->items_size(); ++i) {
        const pb::Variant &v = a->items(i);
        if (v.type() == VcNull || v.type() == VcEmpty) continue;
        if (!wireToInt64(v, &codes[i])) {
            setMessage(reply, 2, QStringLiteral("El código %1 de DiviPol no es numérico.").arg(i + 1));
            return 1;
        }
    }
    const QString none = QStringLiteral("NO EXISTE");
    try {
        ReaderPool::Lease lease = mc.readers.acquire({mc.session.company, mc.session.userCode}, limitsOf(mc.ctx));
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
        setMessage(reply, 2, QStringLiteral("Error al consultar la división política: %1").arg(clientMessage(e, "divipol.failed")));
        return 1;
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
        ReaderPool::Lease lease = mc.readers.acquire({mc.session.company, mc.session.userCode}, limitsOf(mc.ctx));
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
        clientMessage(e, "buscarpath.failed");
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

} // namespace

AppService::AppService(Database &db, const ServerConfig &cfg)
    : db_(db), cfg_(cfg), auth_(db, cfg), readers_(db, cfg), engine_(db, cfg, readers_) {}

Status AppService::authorize(grpc::ServerContext *ctx, SessionInfo *session) {
    const auto &md = ctx->client_metadata();
    auto it = md.find("authorization");
    if (it == md.end()) return Status(StatusCode::UNAUTHENTICATED, "Se requiere una sesión: inicie sesión primero.");
    QString value = QString::fromLatin1(it->second.data(), int(it->second.size())).trimmed();
    if (value.startsWith(u"Bearer ", Qt::CaseInsensitive)) value = value.mid(7).trimmed();
    try {
        *session = auth_.authenticate(value);
        return Status::OK;
    } catch (const AuthError &e) {
        return fromAuthError(e);
    } catch (const DbError &e) {
        logError("auth.failed", {{"error", e.message()}});
        return Status(StatusCode::UNAVAILABLE, "El servidor no puede validar la sesión en este momento.");
    }
}

Status AppService::GetIdentity(grpc::ServerContext *, const pb::IdentityRequest *, pb::IdentityReply *reply) {
    reply->set_class_id(utf8(kServerClassId));
    reply->set_program_id(utf8(kServerProgramId));
    reply->set_server_version("1.0.0");
    reply->set_protocol_version(1);
    return Status::OK;
}

Status AppService::Login(grpc::ServerContext *ctx, const pb::LoginRequest *req, pb::LoginReply *reply) {
    try {
        std::optional<int> company;
        if (req->has_company()) company = req->company();
        const Auth::LoginResult r =
            auth_.login(qstr(req->user()), qstr(req->password()), company, qstr(req->program()), peerOf(ctx));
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
    } catch (const AuthError &e) {
        return fromAuthError(e);
    } catch (const DbError &e) {
        logError("login.error", {{"error", e.message()}});
        return Status(StatusCode::UNAVAILABLE, "El servidor no puede iniciar la sesión en este momento.");
    }
}

Status AppService::Logout(grpc::ServerContext *ctx, const pb::LogoutRequest *, pb::LogoutReply *) {
    SessionInfo s;
    Status st = authorize(ctx, &s);
    if (!st.ok()) return st;
    try {
        auth_.logout(s);
    } catch (const DbError &e) {
        return Status(StatusCode::UNAVAILABLE, utf8(clientMessage(e, "logout.failed")));
    }
    return Status::OK;
}

Status AppService::SelectCompany(grpc::ServerContext *ctx, const pb::SelectCompanyRequest *req, pb::SelectCompanyReply *reply) {
    SessionInfo s;
    Status st = authorize(ctx, &s);
    if (!st.ok()) return st;
    try {
        const CompanyInfo c = auth_.selectCompany(s, req->company());
        reply->mutable_company()->set_code(c.code);
        reply->mutable_company()->set_name(utf8(c.name));
        logInfo("session.company", {{"session", QString::number(s.sessionId)}, {"company", QString::number(c.code)}});
        return Status::OK;
    } catch (const AuthError &e) {
        return fromAuthError(e);
    } catch (const DbError &e) {
        return Status(StatusCode::UNAVAILABLE, utf8(clientMessage(e, "selectcompany.failed")));
    }
}

namespace {

// A row's size on the wire, near enough for the chunk's bound and without
// sizing every value as the encoder will do again: texts and bytes by their
// length, every other value by its widest encoding.
size_t approxWireBytes(const pb::Row &row) {
    size_t n = 2;
    for (const pb::Variant &v : row.values()) {
        switch (v.value_case()) {
        case pb::Variant::kStringValue: n += v.string_value().size() + 8; break;
        case pb::Variant::kBytesValue: n += v.bytes_value().size() + 8; break;
        case pb::Variant::kArrayValue: n += v.array_value().ByteSizeLong() + 8; break;
        default: n += 16; break;
        }
    }
    return n;
}

} // namespace

Status AppService::GetData(grpc::ServerContext *ctx, const pb::DataRequest *req, grpc::ServerWriter<pb::DataPacketChunk> *writer) {
    SessionInfo s;
    Status st = authorize(ctx, &s);
    if (!st.ok()) return st;
    const QString providerName = qstr(req->provider());
    auto it = providers().find(providerName.trimmed().toUpper());
    if (it == providers().end())
        return Status(StatusCode::NOT_FOUND, utf8(QStringLiteral("El proveedor %1 no existe en el servidor.").arg(providerName)));
    const ProviderSpec &spec = it->second;
    if (req->command_text().size() > size_t(cfg_.maxStatementBytes))
        return Status(StatusCode::INVALID_ARGUMENT,
                      utf8(QStringLiteral("La sentencia es demasiado larga: el servidor admite a lo sumo %1 bytes.")
                               .arg(cfg_.maxStatementBytes)));
    const QString clientText = qstr(req->command_text()).trimmed();

    BoundStatement bound;
    google::protobuf::RepeatedPtrField<pb::Param> params = req->params();
    auto paramInt = [&](const QString &name, int64_t *out) {
        const pb::Param *p = findParam(params, name);
        return p && wireToInt64(p->value(), out);
    };
    // A company named by a parameter must be one of the user's; the rows a
    // statement sees are those of the session's company, or of the
    // company a server statement names.
    ReaderScope scope{s.company, s.userCode.toUpper()};
    int namedCompany = 0;
    bool noGrantedLog = false;
    for (const pb::Param &p : params) {
        if (!namesCompany(qstr(p.name()))) continue;
        int64_t company = 0;
        if (p.value().type() == VcNull || p.value().type() == VcEmpty) continue;
        if (!wireToInt64(p.value(), &company) || company < -32768 || company > 32767)
            return Status(StatusCode::INVALID_ARGUMENT,
                          utf8(QStringLiteral("El parámetro %1 no es un código de empresa.").arg(qstr(p.name()))));
        // Company 0 is the log's "every company"; it names none.
        if (company == 0) continue;
        if (it->first == u"DTSPGNDLOGE" && !auth_.hasGrant(s.userCode, int(company))) {
            // A log asked for a company the user has no access to is empty.
            noGrantedLog = true;
            continue;
        }
        if (!auth_.hasGrant(s.userCode, int(company)))
            return Status(StatusCode::PERMISSION_DENIED,
                          utf8(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company)));
        namedCompany = int(company);
    }
    QString sql;
    std::optional<SqlScan> scan;
    if (spec.kind == ProviderSpec::ClientText || (spec.kind == ProviderSpec::ClientTextOrDefault && !clientText.isEmpty())) {
        if (clientText.isEmpty())
            return Status(StatusCode::INVALID_ARGUMENT, utf8(QStringLiteral("El proveedor %1 necesita una sentencia.").arg(providerName)));
        // The text is read once, here, for every check and for binding.
        sql = stripTrailingSemicolon(clientText);
        scan.emplace(sql);
        const QString err = checkReadOnlySelect(*scan);
        if (!err.isEmpty()) return Status(StatusCode::INVALID_ARGUMENT, utf8(err));
        if (!spec.table.isEmpty()) {
            const FromClause fc = outerFromClause(*scan);
            if (fc.table != spec.table || !fc.single)
                return Status(StatusCode::INVALID_ARGUMENT,
                              utf8(QStringLiteral("El proveedor %1 solo consulta la tabla %2.").arg(providerName, spec.table)));
        }
    } else if (it->first == u"DTSPGNDLOGE") {
        // Only log rows of the calling user's own sessions. Company 0 (a
        // log never started on the client) asks for the log of every
        // company of that log number.
        int64_t company = 0, logp = 0;
        paramInt(QStringLiteral("PSM_COD_EMPR"), &company);
        if (!paramInt(QStringLiteral("PIN_RMT_LOGP"), &logp))
            return Status(StatusCode::INVALID_ARGUMENT, "Falta el valor del parámetro PIN_RMT_LOGP.");
        QString prog;
        if (const pb::Param *p = findParam(params, QStringLiteral("PST_COD_PROG"))) wireToString(p->value(), &prog);
        // The reader sees only this user's log rows; the log number must
        // also be one of the user's own sessions.
        bool own = false;
        try {
            own = scalar(db_.writer(), QStringLiteral("SELECT COUNT(*) FROM VGN_SESSIONS WHERE SESSION_ID = ? AND USER_CODE = ?"),
                         {QVariant(qlonglong(logp)), s.userCode})
                      .toInt() > 0;
        } catch (const DbError &e) {
            return Status(StatusCode::UNAVAILABLE, utf8(clientMessage(e, "provider.failed")));
        }
        sql = QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO FROM GN_DLOGE "
                             "WHERE RMT_LOGP = ? AND 1 = ?");
        bound.values << QVariant(qlonglong(logp)) << QVariant(own && !noGrantedLog ? 1 : 0);
        if (company != 0) {
            sql += QStringLiteral(" AND COD_EMPR = ?");
            bound.values << QVariant(qlonglong(company));
        }
        if (!prog.trimmed().isEmpty()) {
            sql += QStringLiteral(" AND UPPER(RTRIM(COD_PROG)) = ?");
            bound.values << prog.trimmed().toUpper();
        }
        sql += QStringLiteral(" ORDER BY COD_EMPR, RMT_THRD, RMT_ERRO");
        bound.sql = sql;
        bound.fromTable = QStringLiteral("GN_DLOGE");
    } else {
        sql = spec.defaultSql;
        if (it->first == u"DTSPGNEMPRE" || it->first == u"DTSPGNPMTAB") {
            int64_t company = 0;
            if (!findParam(params, QStringLiteral("PSM_COD_EMPR"))) {
                pb::Param *p = params.Add();
                p->set_name("PSM_COD_EMPR");
                setInt(p->mutable_value(), s.company, VcSmallInt);
            }
            paramInt(QStringLiteral("PSM_COD_EMPR"), &company);
            if (!auth_.hasGrant(s.userCode, int(company)))
                return Status(StatusCode::PERMISSION_DENIED,
                              utf8(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company)));
        }
    }
    if (bound.sql.isEmpty()) {
        if (!scan) scan.emplace(sql);
        const QString err = bindNamed(*scan, params, &bound);
        if (!err.isEmpty()) return Status(StatusCode::INVALID_ARGUMENT, utf8(err));
        bound.fromTable = writtenFromTable(*scan);
    }

    // A server statement may read another of the user's companies; a
    // client's text sees the session's company only.
    if ((spec.kind == ProviderSpec::Fixed || sql == spec.defaultSql) && namedCompany != 0) scope.company = namedCompany;
    if (it->first == u"DTSPGNDLOGE" && namedCompany == 0) scope.company = 0;

    QElapsedTimer timer;
    timer.start();
    try {
        ReaderPool::Lease lease = readers_.acquire(scope, limitsOf(ctx));
        std::unique_ptr<ReaderResult> result = lease.query(bound.sql, bound.values);
        ReaderResult &q = *result;
        // The catalog is read on the server's own connection: the reader
        // sees no catalog, and its open result must not be disturbed.
        std::vector<pb::FieldDef> defs = describeResult(db_, db_.writer(), q.record(), isProtectedTable(bound.fromTable) ? QString() : bound.fromTable);
        const int ncols = int(defs.size());
        const int chunkRows = req->chunk_rows() > 0 ? std::min(req->chunk_rows(), 100000) : cfg_.chunkRows;
        const int64_t maxRows = req->metadata_only() ? 0 : req->max_rows();
        constexpr size_t kChunkBytes = 1 << 20;

        // Every value of a chunk is a message of its own: they come from an
        // arena that is emptied after each chunk is written, so a row costs
        // no allocation once the first chunk has sized it.
        google::protobuf::ArenaOptions arenaOptions;
        arenaOptions.start_block_size = size_t(64) << 10;
        arenaOptions.max_block_size = size_t(1) << 20;
        google::protobuf::Arena arena(arenaOptions);
        pb::DataPacketChunk *chunk = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena);
        bool fieldsSent = false;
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
            if (!writer->Write(*chunk)) return false;
            arena.Reset();
            chunk = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena);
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
                pb::Row *row = chunk->add_rows();
                for (int c = 0; c < ncols; ++c) {
                    const pb::FieldType type = defs[size_t(c)].type();
                    std::string_view text;
                    if (wireKeepsText(type) && q.utf8Text(c, text)) setWireText(row->add_values(), text);
                    else sqlToWire(q.value(c), type, row->add_values());
                }
                ++rows;
                chunkBytes += approxWireBytes(*row);
                if (chunk->rows_size() >= chunkRows || chunkBytes >= kChunkBytes) {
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
        const QString msg = clientMessage(e, "provider.failed");
        logInfo("provider.refused", {{"session", QString::number(s.sessionId)}, {"provider", providerName}});
        return Status(statusOf(e), utf8(msg));
    }
}

Status AppService::ApplyUpdates(grpc::ServerContext *ctx, const pb::ApplyUpdatesRequest *req, pb::ApplyUpdatesReply *reply) {
    SessionInfo s;
    Status st = authorize(ctx, &s);
    if (!st.ok()) return st;
    const QString providerName = qstr(req->provider()).trimmed();
    static const std::map<QString, QString> writable = {{QStringLiteral("DTSPGNMNTAB"), QStringLiteral("GN_MNTAB")},
                                                        {QStringLiteral("DTSPGNDMTAB"), QStringLiteral("GN_DMTAB")}};
    if (!providers().count(providerName.toUpper()))
        return Status(StatusCode::NOT_FOUND, utf8(QStringLiteral("El proveedor %1 no existe en el servidor.").arg(providerName)));
    auto w = writable.find(providerName.toUpper());
    if (w == writable.end())
        return Status(StatusCode::FAILED_PRECONDITION,
                      utf8(QStringLiteral("El proveedor %1 es de solo lectura.").arg(providerName)));
    const QString table = w->second;
    if (s.userType.trimmed().compare(kAdministratorType, Qt::CaseInsensitive) != 0)
        return Status(StatusCode::PERMISSION_DENIED,
                      "Solo un usuario administrador puede cambiar las definiciones de mantenimiento.");
    try {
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
        if (companyField < 0) return Status(StatusCode::INVALID_ARGUMENT, "Los cambios deben incluir COD_EMPR.");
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
                    return Status(StatusCode::PERMISSION_DENIED,
                                  utf8(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company)));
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
            q.prepare(sql);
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
    } catch (const DbError &e) {
        return Status(StatusCode::FAILED_PRECONDITION, utf8(clientMessage(e, "applyupdates.failed")));
    }
}

Status AppService::CallMethod(grpc::ServerContext *ctx, const pb::MethodCall *req, pb::MethodReply *reply) {
    SessionInfo s;
    Status st = authorize(ctx, &s);
    if (!st.ok()) return st;
    const QString method = qstr(req->method()).trimmed();
    *reply->mutable_args() = req->args();
    MethodContext mc{db_, cfg_, auth_, engine_, readers_, s, ctx};
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    const QString m = method.toUpper();
    if (m == u"GENERARCOUNT") status = methodGenerarCount(mc, reply);
    else if (m == u"PROCESAR") status = methodProcesar(mc, reply);
    else if (m == u"EJECUTARSQL") status = methodEjecutarSQL(mc, reply);
    else if (m == u"DIVIPOL") status = methodDiviPol(mc, reply);
    else if (m == u"BUSCARPATHPROGRAMAARREGLO") status = methodBuscarPath(mc, reply);
    else
        return Status(StatusCode::UNIMPLEMENTED,
                      utf8(QStringLiteral("El método %1 no existe en el servidor de aplicaciones.").arg(method)));
    setInt(reply->mutable_result(), status, VcInteger);
    logInfo("method.call", {{"session", QString::number(s.sessionId)}, {"method", method},
                            {"status", QString::number(status)}, {"ms", QString::number(timer.elapsed())}});
    return Status::OK;
}

Status AppService::CallMethodWithProgress(grpc::ServerContext *ctx, const pb::MethodCall *req,
                                          grpc::ServerWriter<pb::MethodProgress> *writer) {
    SessionInfo s;
    Status st = authorize(ctx, &s);
    if (!st.ok()) return st;
    const QString method = qstr(req->method()).trimmed();
    if (method.toUpper() != u"PROCESAR")
        return Status(StatusCode::UNIMPLEMENTED,
                      utf8(QStringLiteral("El método %1 no informa su avance; llámelo sin avance.").arg(method)));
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
    const int status = methodProcesar(mc, &reply);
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
}

Status AppService::CancelMethod(grpc::ServerContext *ctx, const pb::CancelMethodRequest *, pb::CancelMethodReply *reply) {
    SessionInfo s;
    Status st = authorize(ctx, &s);
    if (!st.ok()) return st;
    int n = 0;
    std::lock_guard<std::mutex> g(runsMu_);
    for (auto [it, end] = runs_.equal_range(s.sessionId); it != end; ++it, ++n) it->second->store(true);
    reply->set_running(n);
    logInfo("method.cancel", {{"session", QString::number(s.sessionId)}, {"runs", QString::number(n)}});
    return Status::OK;
}

} // namespace vgn::server
