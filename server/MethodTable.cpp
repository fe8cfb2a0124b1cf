/*
 * Answers the server's late-bound method calls, found by name in a fixed table.
 * MethodTable::named() finds the entry, requireRights() decides whether the session may run it,
 * and run() calls the handler. A handler reads its inputs from the same reply object that it then
 * overwrites with result and message, and returns 0 for success. Refusals and database failures
 * are thrown as ServerError, which run() logs and turns into status 1 plus a message. The
 * exception is the help path lookup, whose arguments have another shape and which handles its own
 * failures.
 */
#include "server/MethodTable.h"

#include "server/ServiceCall.h"
#include "server/SqlText.h"
#include "server/Wire.h"

#include <map>
#include <set>

namespace vgn::server {

namespace {

// Points into v rather than copying, so the result is usable only while v lives and is not
// rewritten. Null means v is no array, and callers test for that before reading items.
const pb::VariantArray *arrayOf(const pb::Variant &v)
{
    return v.type() == VcArrayOfVariant || (v.type() & VcArrayFlag) ? &v.array_value() : nullptr;
}

// A method's refusal: status 1, and the message in the call's message
// argument.
ServerError refused(const QString &message)
{
    // Only builds the error; the caller has to throw it.
    return ServerError::invalidArgument(message);
}

// A method's database failure, told after `prefix`; the detail goes to the
// server's log.
ServerError failed(const DbError &e, const QString &prefix)
{
    return {e.code(), prefix + e.clientMessage(), e.logDetail()};
}

// The arguments of a call shaped [inputs...], result, message: the inputs
// array checked for its size, read by position; the result and the message
// written back by reference.
class MethodArgs {
public:
    // The usage check comes first because the accessors index without checks: fewer than three
    // arguments leaves inputs_ null, so result() and setMessage() are never reached without
    // arguments 1 and 2. A maxItems of 0 means no upper limit, so (5, 0) takes five inputs or more
    // and (1, 4) takes one to four. inputs_ points into argument 0, which must stay untouched
    // while inputs are still being read.
    MethodArgs(pb::MethodReply *reply, int minItems, int maxItems, const QString &usage) : reply_(reply)
    {
        inputs_ = reply->args_size() >= 3 ? arrayOf(reply->args(0)) : nullptr;
        if (!inputs_ || inputs_->items_size() < minItems || (maxItems > 0 && inputs_->items_size() > maxItems))
            throw refused(usage);
    }
    int size() const { return inputs_->items_size(); }
    const pb::Variant &at(int i) const { return inputs_->items(i); }
    bool isBlank(int i) const { return at(i).type() == VcNull || at(i).type() == VcEmpty; }
    QString text(int i) const
    {
        QString s;
        wireToString(at(i), &s);
        return s;
    }
    pb::Variant *result() { return reply_->mutable_args(1); }
    // The type widens only when 32 bits are too few: 2147483647 is sent as VcInteger, 2147483648
    // as VcInt64.
    void setCount(int64_t n) { setInt(result(), n, n <= 0x7FFFFFFF ? VcInteger : VcInt64); }
    void setMessage(const QString &text) { setString(reply_->mutable_args(2), text); }

private:
    pb::MethodReply *reply_;
    const pb::VariantArray *inputs_;
};

// Company, user and session come from the session itself, never from the arguments of a call.
ReaderScope scopeOf(const SessionInfo &s)
{
    return {s.company, s.userCode, s.sessionId};
}

int methodGenerarCount(MethodContext &mc, pb::MethodReply *reply)
{
    MethodArgs args(reply, 2, 0, QStringLiteral("GenerarCount espera [sentencia, tabla origen], resultado y mensaje."));
    const QString sel = args.text(0);
    try {
        checkStatementLength(sel, mc.cfg.maxStatementBytes);
        // The selection is checked against the origin table before a reader is acquired, so a
        // refused statement takes no connection.
        const QString err = MaintenanceEngine::checkSelection(sel, args.text(1));
        if (!err.isEmpty())
            throw refused(err);
        ReaderLimits limits = callLimits(mc.ctx, mc.cfg);
        // Set for this count alone; the other lookups here use the limits of callLimits() as they
        // come.
        limits.parallel = true;
        ReaderPool::Lease lease = mc.readers.acquire(scopeOf(mc.session), limits);
        // The selection becomes a derived table, where a closing ';' would be a syntax error,
        // hence the strip: "SELECT A FROM T;" is counted as SELECT COUNT(*) FROM (SELECT A FROM T)
        // q.
        auto r = lease.query(QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(stripTrailingSemicolon(sel)));
        args.setCount(r->next() ? r->value(0).toLongLong() : 0);
        args.setMessage(QString());
        return 0;
    } catch (const DbError &e) {
        throw failed(e, QStringLiteral("Error al contar los registros: "));
    }
}

// Turns the positional inputs into a request: statement, origin, destination, delete flag and
// session number, in that order. It throws on the first input that does not fit, before the engine
// is started.
MaintenanceRequest procesarRequest(const MethodArgs &args, const MethodContext &mc)
{
    MaintenanceRequest req;
    req.selection = args.text(0);
    req.origin = args.text(1);
    req.destination = args.text(2);
    int64_t sid = 0;
    if (!wireToBool(args.at(3), &req.deleteOrigin) || !wireToInt64(args.at(4), &sid))
        throw refused(QStringLiteral("Los parámetros de Procesar no tienen el tipo esperado."));
    // The session number sent with the call must be that of the session making it, so a request
    // prepared under another session is refused.
    if (sid != mc.session.sessionId)
        throw refused(QStringLiteral("El identificador de sesión %1 no corresponde a la sesión actual.").arg(sid));
    // The limit is in bytes. UTF-8 never takes fewer bytes than the string has UTF-16 units, so
    // the first test spares converting a text that is too long anyway. The second catches the
    // rest: with a limit of 10, six "ñ" are 6 units but 12 bytes.
    if (req.selection.size() > mc.cfg.maxStatementBytes || req.selection.toUtf8().size() > mc.cfg.maxStatementBytes)
        throw refused(QStringLiteral("La sentencia es demasiado larga: el servidor admite a lo sumo %1 bytes.")
                          .arg(mc.cfg.maxStatementBytes));
    return req;
}

int methodProcesar(MethodContext &mc, pb::MethodReply *reply)
{
    MethodArgs args(reply, 5, 0,
                    QStringLiteral("Procesar espera [sentencia, tabla origen, tabla destino, eliminar origen, sesión], "
                                   "resultado y mensaje."));
    const MaintenanceRequest req = procesarRequest(args, mc);
    // A copy, so that the default cancellation check added below does not stay behind in the
    // context's hooks. A check supplied by the caller is kept.
    MaintenanceHooks hooks = mc.hooks;
    if (!hooks.cancelled)
        hooks.cancelled = [ctx = mc.ctx] { return ctx->IsCancelled(); };
    const MaintenanceResult r = mc.engine.run(mc.session, req, hooks);
    // Counts and message are written whatever the status, so a run that ends badly still reports
    // what it copied, failed and deleted.
    setRunResult(r, args.result());
    args.setMessage(r.message);
    if (mc.outcome)
        *mc.outcome = r;
    return r.status;
}

// The statements that EjecutarSQL runs: the general library's log clean-up.
const std::set<QString> &registeredStatements()
{
    // Stored folded because the caller folds the incoming statement before looking it up. Each
    // statement has to name PST_COD_USUA and PSM_COD_EMPR, since methodEjecutarSQL dereferences
    // both values without testing them.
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

// The values of a registered statement's parameters, by upper-case name,
// in the order the statement first names them.
std::map<QString, const pb::Variant *> statementValues(const MethodArgs &args, const PositionalSql &ps)
{
    // A name used twice, in whatever case, takes one value. For the GN_DLOGE statement, inputs 1
    // to 4 are the company, RMT_LOGP, the user and the program; input 0 is the statement itself,
    // hence the size less one.
    QStringList distinct;
    for (const QString &n : ps.names)
        if (!distinct.contains(n, Qt::CaseInsensitive))
            distinct << n.toUpper();
    if (args.size() - 1 != distinct.size())
        throw refused(
            QStringLiteral("La sentencia espera %1 valores y se recibieron %2.").arg(distinct.size()).arg(args.size() - 1));
    std::map<QString, const pb::Variant *> byName;
    for (int i = 0; i < distinct.size(); ++i)
        byName[distinct[i]] = &args.at(i + 1);
    return byName;
}

// The order matters: the statement must be registered before its parameters are looked up by name,
// and user and company are checked before the writer connection is used.
int methodEjecutarSQL(MethodContext &mc, pb::MethodReply *reply)
{
    MethodArgs args(reply, 1, 0, QStringLiteral("EjecutarSQL espera [sentencia, parámetros...], resultado y mensaje."));
    const QString sql = args.text(0);
    if (!registeredStatements().count(foldStatement(sql)))
        throw refused(QStringLiteral("La sentencia no está registrada en el servidor de aplicaciones."));
    const PositionalSql ps = toPositional(sql);
    std::map<QString, const pb::Variant *> byName = statementValues(args, ps);
    QString user;
    wireToString(*byName[QStringLiteral("PST_COD_USUA")], &user);
    if (user.trimmed().toUpper() != mc.session.userCode.toUpper())
        throw refused(QStringLiteral("Solo se pueden borrar los registros del usuario de la sesión."));
    int64_t company = 0;
    if (!wireToInt64(*byName[QStringLiteral("PSM_COD_EMPR")], &company) || !mc.auth.hasGrant(mc.session.userCode, int(company)))
        throw refused(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company));
    // One value per marker, not per distinct name: a name that occurs twice in the statement is
    // bound twice from the same input.
    QVariantList values;
    for (const QString &n : ps.names)
        values << toSqlValue(*byName[n.toUpper()]);
    try {
        QSqlQuery q = execSql(mc.db.writer(), ps.sql, values);
        setInt(args.result(), q.numRowsAffected(), VcInteger);
        args.setMessage(QString());
        return 0;
    } catch (const DbError &e) {
        throw failed(e, QString());
    }
}

// The names of a place, from its country down to as many levels as the
// codes give: a level whose name is not found is "NO EXISTE"; a locality
// given as Null or 0 has no name.
QStringList placeNames(ReaderPool::Lease &lease, const int64_t (&codes)[4], int levels, bool noLocality)
{
    const QString none = QStringLiteral("NO EXISTE");
    auto lookup = [&](const QString &sql, const QVariantList &vals) {
        auto r = lease.query(sql, vals);
        const QVariant v = r->next() ? r->value(0) : QVariant();
        return v.isValid() && !v.isNull() ? v.toString().trimmed() : none;
    };
    // One table holds the three lower levels, told apart by zeros in the codes below: department 5
    // of country 1 is the row (1, 5, 0, 0), and its municipality 7 is (1, 5, 7, 0).
    const QString divip =
        QStringLiteral("SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ? AND cod_mpio = ? AND cod_loca = ?");
    QStringList names;
    // A code of 0 or less gives "NO EXISTE" without a query, so inputs 1, 5, 0 run two lookups and
    // still return three names.
    names << (codes[0] > 0 ? lookup(QStringLiteral("SELECT nom_pais FROM gn_paise WHERE cod_pais = ?"), {qlonglong(codes[0])})
                           : none);
    if (levels > 1)
        names << (codes[1] > 0 ? lookup(divip, {qlonglong(codes[0]), qlonglong(codes[1]), 0, 0}) : none);
    if (levels > 2)
        names << (codes[2] > 0 ? lookup(divip, {qlonglong(codes[0]), qlonglong(codes[1]), qlonglong(codes[2]), 0}) : none);
    if (levels > 3)
        names << (noLocality || codes[3] == 0
                      ? QString()
                      : lookup(divip, {qlonglong(codes[0]), qlonglong(codes[1]), qlonglong(codes[2]), qlonglong(codes[3])}));
    return names;
}

int methodDiviPol(MethodContext &mc, pb::MethodReply *reply)
{
    MethodArgs args(reply, 1, 4,
                    QStringLiteral("DiviPol espera de uno a cuatro códigos (país, departamento, municipio, localidad)."));
    int64_t codes[4] = {0, 0, 0, 0};
    for (int i = 0; i < args.size(); ++i) {
        // A blank code stays 0 but still counts as a level, so the answer has as many names as the
        // call had inputs.
        if (args.isBlank(i))
            continue;
        if (!wireToInt64(args.at(i), &codes[i]))
            throw refused(QStringLiteral("El código %1 de DiviPol no es numérico.").arg(i + 1));
    }
    try {
        ReaderPool::Lease lease = mc.readers.acquire(scopeOf(mc.session), callLimits(mc.ctx, mc.cfg));
        const QStringList names = placeNames(lease, codes, args.size(), args.size() > 3 && args.isBlank(3));
        // The result is replaced only after all the lookups have succeeded.
        pb::VariantArray *out = setArray(args.result());
        for (const QString &n : names)
            setString(out->add_items(), n);
        args.setMessage(QString());
        return 0;
    } catch (const DbError &e) {
        throw failed(e, QStringLiteral("Error al consultar la división política: "));
    }
}

// The help path of each program code (quoted or not), blank for a program
// the table does not know.
QStringList helpPaths(MethodContext &mc, const pb::VariantArray &codes)
{
    ReaderPool::Lease lease = mc.readers.acquire(scopeOf(mc.session), callLimits(mc.ctx, mc.cfg));
    QStringList paths;
    for (const pb::Variant &v : codes.items()) {
        QString code;
        wireToString(v, &code);
        code = code.trimmed();
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (code.size() >= 2 && code.startsWith(u'"') && code.endsWith(u'"'))
            code = code.mid(1, code.size() - 2).trimmed();
        auto r = lease.query(QStringLiteral("SELECT PAT_AYUD FROM GN_PROGR WHERE UPPER(RTRIM(COD_PROG)) = ?"), {code.toUpper()});
        const QVariant p = r->next() ? r->value(0) : QVariant();
        // An unknown program adds a blank instead of being skipped, which keeps the paths in step
        // with the codes.
        paths << (p.isValid() && !p.isNull() ? p.toString().trimmed() : QString());
    }
    return paths;
}

int methodBuscarPath(MethodContext &mc, pb::MethodReply *reply)
{
    // [program codes], session text (by value, never read: it carries the
    // password), user type (by reference), user code (by reference), result.
    if (reply->args_size() < 5 || !arrayOf(reply->args(0))) {
        if (reply->args_size() > 4)
            setString(reply->mutable_args(4), QString());
        return 1;
    }
    QStringList paths;
    try {
        paths = helpPaths(mc, reply->args(0).array_value());
    } catch (const DbError &e) {
        // Handled here rather than thrown, because run() would write its message into argument 2,
        // which in this call is the user type.
        logFailure(e, "buscarpath.failed");
        setString(setArray(reply->mutable_args(4))->add_items(), QString());
        return 1;
    }
    setString(reply->mutable_args(2), mc.session.userType);
    setString(reply->mutable_args(3), mc.session.userCode);
    // Blank out the by-value text on the way back: it holds the password.
    setString(reply->mutable_args(1), QString());
    // All paths go into a single item, separated by commas: two codes of which the second is
    // unknown give "path,".
    setString(setArray(reply->mutable_args(4))->add_items(), paths.join(u','));
    return 0;
}

// Every late-bound method of the server, by upper-case name.
const std::map<QString, Method> &methods()
{
    // Keys must be upper case, since named() converts the requested name before searching.
    static const std::map<QString, Method> m = {
        {QStringLiteral("GENERARCOUNT"), {methodGenerarCount, "generarcount.failed"}},
        {QStringLiteral("PROCESAR"), {methodProcesar, "procesar.failed", true, true}},
        {QStringLiteral("EJECUTARSQL"), {methodEjecutarSQL, "ejecutarsql.failed"}},
        {QStringLiteral("DIVIPOL"), {methodDiviPol, "divipol.failed"}},
        {QStringLiteral("BUSCARPATHPROGRAMAARREGLO"), {methodBuscarPath, "buscarpath.failed"}},
    };
    return m;
}

} // namespace

// The caller reads these four items by position: copied, elapsed, failed, deleted. Each count
// widens to 64 bits on its own.
void setRunResult(const MaintenanceResult &r, pb::Variant *result)
{
    pb::VariantArray *out = setArray(result);
    setInt(out->add_items(), r.copied, r.copied <= 0x7FFFFFFF ? VcInteger : VcInt64);
    setString(out->add_items(), r.elapsed);
    setInt(out->add_items(), r.failed, r.failed <= 0x7FFFFFFF ? VcInteger : VcInt64);
    setInt(out->add_items(), r.deleted, r.deleted <= 0x7FFFFFFF ? VcInteger : VcInt64);
}

const Method *MethodTable::named(const QString &name)
{
    // The entry belongs to a static map, so the pointer stays valid; null means there is no such
    // method.
    const auto it = methods().find(name.toUpper());
    return it == methods().end() ? nullptr : &it->second;
}

void MethodTable::requireRights(const Method &method, const SessionInfo &s)
{
    // run() does not repeat this check, so it has to be called first.
    if (method.runsProcess && roleOf(s.userType) == UserRole::ReadOnly)
        throw ServerError::permissionDenied(
            QStringLiteral("El usuario %1 es de consulta: puede consultar y contar, pero no ejecutar procesos.").arg(s.userCode));
}

int MethodTable::run(const Method &method, MethodContext &mc, pb::MethodReply *reply)
{
    try {
        return method.run(mc, reply);
    } catch (const ServerError &e) {
        logFailure(e, method.failedEvent);
        // A call with fewer than three arguments has no place for the message; it gets only the
        // status, and the log keeps the cause.
        if (reply->args_size() > 2)
            setString(reply->mutable_args(2), e.clientMessage());
        return 1;
    }
}

} // namespace vgn::server
