#include "server/UpdateWriter.h"

#include "server/Log.h"
#include "server/Reader.h"
#include "server/RowErrors.h"

#include <QDateTime>
#include <QSqlQuery>

namespace vgn::server {

namespace {

const QStringList &auditColumns()
{
    static const QStringList audit = {QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")};
    return audit;
}

void refuse(pb::ApplyUpdatesReply *reply, int index, const QString &message)
{
    pb::UpdateError *e = reply->add_errors();
    e->set_delta_index(index);
    e->set_message(message.toStdString());
}

} // namespace

void UpdateWriter::apply(const pb::ApplyUpdatesRequest &req, pb::ApplyUpdatesReply *reply)
{
    QSqlDatabase db = database_.writer();
    columns_ = tableColumns(database_, db, table_);
    mapFields(req);
    if (companyField_ < 0)
        throw ServerError::invalidArgument(QStringLiteral("Los cambios deben incluir COD_EMPR."));
    Transaction tx(db);
    for (int d = 0; d < req.deltas_size(); ++d)
        if (write(req.deltas(d), d, db, reply) == Outcome::Stop)
            break;
    if (reply->errors_size() == 0) {
        tx.commit();
        reply->set_applied(req.deltas_size());
    }
}

void UpdateWriter::mapFields(const pb::ApplyUpdatesRequest &req)
{
    fields_.assign(size_t(req.fields_size()), {});
    companyField_ = -1;
    for (int i = 0; i < req.fields_size(); ++i) {
        const QString n = QString::fromStdString(req.fields(i).name()).toUpper();
        for (const TableColumnInfo &c : columns_)
            if (c.name.toUpper() == n)
                fields_[size_t(i)] = {n, c.key};
        if (n == u"COD_EMPR")
            companyField_ = i;
    }
}

UpdateWriter::Outcome UpdateWriter::write(const pb::RowDelta &delta, int index, QSqlDatabase db, pb::ApplyUpdatesReply *reply)
{
    const int nfields = int(fields_.size());
    const auto &vals = delta.kind() == pb::RowDelta::DELETE ? delta.old_values() : delta.new_values();
    if (vals.size() != nfields || (delta.kind() != pb::RowDelta::INSERT && delta.old_values_size() != nfields)) {
        refuse(reply, index, QStringLiteral("El cambio no trae un valor por campo."));
        return Outcome::Refused;
    }
    if (const QString name = protectedTableNamed(delta); !name.isEmpty()) {
        refuse(reply, index, QStringLiteral("La tabla %1 no puede ser origen ni destino de un mantenimiento.").arg(name));
        return Outcome::Stop;
    }
    checkCompany(delta);
    const Statement st = statementOf(delta);
    if (st.keyless) {
        refuse(reply, index, QStringLiteral("El cambio no trae la llave del registro."));
        return Outcome::Refused;
    }
    QSqlQuery q(db);
    if (!q.prepare(st.sql)) {
        // The statement is the server's own: a refusal here is the
        // schema's fault, told in the log, not the client's.
        logWarning("applyupdates.failed", {{"error", sqlErrorText(q.lastError())}});
        refuse(reply, index, databaseFailedMessage());
        return Outcome::Stop;
    }
    for (int i = 0; i < st.values.size(); ++i)
        q.bindValue(i, st.values[i]);
    if (!q.exec()) {
        refuse(reply, index, refusalText(RowStatementError(q.lastError()), delta));
        // Later statements of an aborted PostgreSQL transaction fail
        // anyway; nothing is written once one change failed.
        return Outcome::Stop;
    }
    if (delta.kind() != pb::RowDelta::INSERT && q.numRowsAffected() != 1) {
        refuse(reply, index, QStringLiteral("El registro fue cambiado o eliminado por otro usuario."));
        return Outcome::Stop;
    }
    return Outcome::Written;
}

// A maintenance definition may not name a table the server keeps for itself.
QString UpdateWriter::protectedTableNamed(const pb::RowDelta &delta) const
{
    if (delta.kind() == pb::RowDelta::DELETE)
        return {};
    QString refused;
    for (int i = 0; i < int(fields_.size()) && i < delta.new_values_size(); ++i) {
        if (fields_[size_t(i)].column != u"TAB_ORIG" && fields_[size_t(i)].column != u"TAB_DEST")
            continue;
        QString name;
        wireToString(delta.new_values(i), &name);
        if (isProtectedTable(name))
            refused = name.trimmed();
    }
    return refused;
}

void UpdateWriter::checkCompany(const pb::RowDelta &delta) const
{
    int64_t company = 0;
    for (const auto *src : {&delta.old_values(), &delta.new_values()}) {
        if (src->size() <= companyField_)
            continue;
        if (!wireToInt64((*src)[companyField_], &company) || !auth_.hasGrant(session_.userCode, int(company)))
            throw ServerError::permissionDenied(QStringLiteral("El usuario no tiene acceso a la empresa %1.").arg(company));
    }
}

UpdateWriter::Statement UpdateWriter::statementOf(const pb::RowDelta &delta) const
{
    const auto kind = delta.kind();
    QStringList setCols, whereCols;
    QVariantList setVals, whereVals;
    for (int i = 0; i < int(fields_.size()); ++i) {
        const Field &f = fields_[size_t(i)];
        if (f.column.isEmpty() || auditColumns().contains(f.column))
            continue;
        if (kind != pb::RowDelta::DELETE && (kind == pb::RowDelta::INSERT || (i < delta.changed_size() && delta.changed(i)))) {
            setCols << f.column;
            setVals << toSqlValue(delta.new_values(i));
        }
        if (kind != pb::RowDelta::INSERT && f.key) {
            whereCols << f.column + QStringLiteral(" = ?");
            whereVals << toSqlValue(delta.old_values(i));
        }
    }
    const QDateTime now = QDateTime::currentDateTime();
    Statement st;
    st.keyless = kind != pb::RowDelta::INSERT && whereCols.isEmpty();
    const QString where = whereCols.join(QStringLiteral(" AND "));
    if (kind == pb::RowDelta::INSERT) {
        setCols << auditColumns();
        setVals << session_.userCode << now << QStringLiteral("A");
        st.sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                     .arg(table_, setCols.join(u','), QStringLiteral("?,").repeated(int(setCols.size())).chopped(1));
        st.values = setVals;
    } else if (kind == pb::RowDelta::MODIFY) {
        QStringList assigns;
        for (const QString &c : setCols)
            assigns << c + QStringLiteral(" = ?");
        for (const QString &c : auditColumns())
            assigns << c + QStringLiteral(" = ?");
        setVals << session_.userCode << now << QStringLiteral("M");
        st.sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table_, assigns.join(u','), where);
        st.values = setVals + whereVals;
    } else {
        st.sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(table_, where);
        st.values = whereVals;
    }
    return st;
}

// The row by its key, as the change gives it: the new values of a row
// inserted or changed, the old ones of a row deleted.
QString UpdateWriter::rowName(const pb::RowDelta &delta) const
{
    const auto &vals = delta.kind() == pb::RowDelta::INSERT ? delta.new_values() : delta.old_values();
    QStringList parts;
    for (int i = 0; i < int(fields_.size()) && i < vals.size(); ++i) {
        if (!fields_[size_t(i)].key)
            continue;
        const QVariant v = toSqlValue(vals[i]);
        parts << fields_[size_t(i)].column + u'=' + (v.isNull() ? QStringLiteral("NULL") : v.toString().trimmed());
    }
    return parts.join(QStringLiteral(", "));
}

QString UpdateWriter::refusalText(const DbError &error, const pb::RowDelta &delta) const
{
    QStringList valueColumns;
    QVariantList values;
    const auto &vals = delta.kind() == pb::RowDelta::DELETE ? delta.old_values() : delta.new_values();
    for (int i = 0; i < int(fields_.size()) && i < vals.size(); ++i) {
        valueColumns << fields_[size_t(i)].column;
        values << toSqlValue(vals[i]);
    }
    const RefusedRow row{table_, rowName(delta), delta.kind() == pb::RowDelta::DELETE, &columns_, valueColumns, &values};
    logRefusedRow("applyupdates.row_refused", error, row);
    return describeRefusedRow(database_.dialect(), error, row);
}

} // namespace vgn::server
