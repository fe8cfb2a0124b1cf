#include "server/ProviderTable.h"

#include "server/ServiceCall.h"
#include "server/SqlText.h"
#include "server/Wire.h"

#include <map>
#include <optional>

namespace vgn::server {

namespace {

// Parameters that name a company: PSM_COD_EMPR, COD_EMPR and the like.
bool namesCompany(const QString &param)
{
    return param.toUpper().endsWith(u"COD_EMPR");
}

const pb::Param *findParam(const google::protobuf::RepeatedPtrField<pb::Param> &params, const QString &name)
{
    for (const pb::Param &p : params)
        if (qstr(p.name()).compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

bool paramInt(const google::protobuf::RepeatedPtrField<pb::Param> &params, const QString &name, int64_t *out)
{
    const pb::Param *p = findParam(params, name);
    return p && wireToInt64(p->value(), out);
}

// The log rows of the calling user's own sessions. Company 0 (a log never
// started on the client) asks for the log of every company of that log
// number.
BoundStatement sessionLogStatement(ProviderCall &call)
{
    int64_t company = 0, logp = 0;
    paramInt(call.params, QStringLiteral("PSM_COD_EMPR"), &company);
    if (!paramInt(call.params, QStringLiteral("PIN_RMT_LOGP"), &logp))
        throw ServerError::invalidArgument(QStringLiteral("Falta el valor del parámetro PIN_RMT_LOGP."));
    QString prog;
    if (const pb::Param *p = findParam(call.params, QStringLiteral("PST_COD_PROG")))
        wireToString(p->value(), &prog);
    // The reader sees only this user's log rows; the log number must
    // also be one of the user's own sessions.
    bool own = false;
    try {
        own = scalar(call.db.writer(), QStringLiteral("SELECT COUNT(*) FROM VGN_SESSIONS WHERE SESSION_ID = ? AND USER_CODE = ?"),
                     {QVariant(qlonglong(logp)), call.session.userCode})
                  .toInt()
              > 0;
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
const std::map<QString, Provider> &providers()
{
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
          .defaultSql =
              QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR"),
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
} // namespace

const Provider &ProviderTable::named(const QString &name, const QString &shownName)
{
    const auto it = providers().find(name.trimmed().toUpper());
    if (it == providers().end())
        throw ServerError::notFound(QStringLiteral("El proveedor %1 no existe en el servidor.").arg(shownName));
    return it->second;
}

namespace {

// Binds a statement's :NAME parameters from the request; every parameter
// must be given.
void bindNamed(const SqlScan &scan, const google::protobuf::RepeatedPtrField<pb::Param> &params, BoundStatement *out)
{
    if (!scan.error.isEmpty())
        throw ServerError::invalidArgument(scan.error);
    const PositionalSql ps = toPositional(scan);
    out->sql = ps.sql;
    for (const QString &name : ps.names) {
        const pb::Param *p = findParam(params, name);
        if (!p)
            throw ServerError::invalidArgument(QStringLiteral("Falta el valor del parámetro %1.").arg(name));
        out->values << toSqlValue(p->value());
    }
}

QString writtenFromTable(const SqlScan &scan)
{
    // The letter case in which the statement names its table decides the
    // case of the reported column names (see describeResult).
    const FromClause fc = outerFromClause(scan);
    if (fc.table.isEmpty())
        return {};
    for (const SqlToken &t : scan.tokens)
        if ((t.kind == SqlToken::Word || t.kind == SqlToken::QuotedName) && t.text.compare(fc.table, Qt::CaseInsensitive) == 0)
            return t.text.toString();
    return fc.table;
}

// The company the request's parameters name (0: none). Every company they
// name must be one of the user's; a log asked for another company is
// empty instead (`call.ungrantedCompany`).
int companyNamedBy(Auth &auth, const Provider &provider, const SessionInfo &s, ProviderCall &call)
{
    int namedCompany = 0;
    for (const pb::Param &p : call.params) {
        if (!namesCompany(qstr(p.name())))
            continue;
        int64_t company = 0;
        if (p.value().type() == VcNull || p.value().type() == VcEmpty)
            continue;
        if (!wireToInt64(p.value(), &company) || company < -32768 || company > 32767)
            throw ServerError::invalidArgument(QStringLiteral("El parámetro %1 no es un código de empresa.").arg(qstr(p.name())));
        // Company 0 is the log's "every company"; it names none.
        if (company == 0)
            continue;
        if (provider.readsOwnRowsOnly && !auth.hasGrant(s.userCode, int(company))) {
            call.ungrantedCompany = true;
            continue;
        }
        if (!auth.hasGrant(s.userCode, int(company)))
            throw ServerError::permissionDenied(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company));
        namedCompany = int(company);
    }
    return namedCompany;
}

// A client's text: one read-only SELECT, of the provider's one table when
// it has one.
void checkClientText(const Provider &provider, const QString &providerName, const SqlScan &scan)
{
    const QString err = checkReadOnlySelect(scan);
    if (!err.isEmpty())
        throw ServerError::invalidArgument(err);
    if (provider.table.isEmpty())
        return;
    const FromClause fc = outerFromClause(scan);
    if (fc.table != provider.table || !fc.single)
        throw ServerError::invalidArgument(
            QStringLiteral("El proveedor %1 solo consulta la tabla %2.").arg(providerName, provider.table));
}

// PSM_COD_EMPR of a server statement: the session's company unless the
// request names another, which must be one of the user's.
void takeSessionCompany(Auth &auth, const SessionInfo &s, google::protobuf::RepeatedPtrField<pb::Param> &params)
{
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

} // namespace

ProviderRead ProviderTable::read(Database &db, Auth &auth, const ServerConfig &cfg, const Provider &provider,
                                 const SessionInfo &s, const pb::DataRequest &req)
{
    const QString providerName = qstr(req.provider());
    if (req.command_text().size() > size_t(cfg.maxStatementBytes))
        throw ServerError::invalidArgument(
            QStringLiteral("La sentencia es demasiado larga: el servidor admite a lo sumo %1 bytes.").arg(cfg.maxStatementBytes));
    const QString clientText = qstr(req.command_text()).trimmed();

    google::protobuf::RepeatedPtrField<pb::Param> params = req.params();
    ProviderCall call{db, s, params};
    // A company named by a parameter must be one of the user's; the rows a
    // statement sees are those of the session's company, or of the
    // company a server statement names.
    ProviderRead read{{}, {s.company, s.userCode.toUpper(), s.sessionId}};
    const int namedCompany = companyNamedBy(auth, provider, s, call);
    BoundStatement &bound = read.bound;
    QString sql;
    std::optional<SqlScan> scan;
    if (provider.text == Provider::ClientText || (provider.text == Provider::ClientTextOrDefault && !clientText.isEmpty())) {
        if (clientText.isEmpty())
            throw ServerError::invalidArgument(QStringLiteral("El proveedor %1 necesita una sentencia.").arg(providerName));
        // The text is read once, here, for every check and for binding.
        sql = stripTrailingSemicolon(clientText);
        scan.emplace(sql);
        checkClientText(provider, providerName, *scan);
    } else if (provider.serverStatement) {
        bound = provider.serverStatement(call);
    } else {
        sql = provider.defaultSql;
        if (provider.sessionCompanyByDefault)
            takeSessionCompany(auth, s, params);
    }
    if (bound.sql.isEmpty()) {
        if (!scan)
            scan.emplace(sql);
        bindNamed(*scan, params, &bound);
        bound.fromTable = writtenFromTable(*scan);
    }

    // A server statement may read another of the user's companies; a
    // client's text sees the session's company only.
    if ((provider.text == Provider::ServerText || sql == provider.defaultSql) && namedCompany != 0)
        read.scope.company = namedCompany;
    if (provider.readsOwnRowsOnly && namedCompany == 0)
        read.scope.company = 0;
    return read;
}

} // namespace vgn::server
