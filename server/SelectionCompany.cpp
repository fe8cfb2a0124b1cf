/*
 * Checks, before a run, that the rows picked by the operator's selection belong to the session's
 * company. It reads the origin's columns, probes the selection for its column names, and then
 * counts the rows of other companies, either in the selection itself or in the origin rows its
 * keys point to. An empty result means no objection; otherwise it is the message for the operator.
 */
#include "server/SelectionCompany.h"

#include "server/SqlText.h"
#include "server/Wire.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

namespace vgn::server {

namespace {

const QString kCompanyColumn = QStringLiteral("COD_EMPR");

// The selection is placed in parentheses as a subquery, where a closing semicolon would be a
// syntax error.
QString withoutTrailingSemicolon(const QString &sql)
{
    static const QRegularExpression re(QStringLiteral(";\\s*$"));
    return sql.trimmed().remove(re);
}

} // namespace

QString selectionCompanyError(Database &database, const SessionInfo &session, const MaintenanceRequest &request)
{
    const QString orig = request.origin.trimmed();
    // What is no valid selection of the origin is refused by the engine with
    // its own words; nothing of it is run here.
    if (!isPlainName(orig) || !MaintenanceEngine::checkSelection(request.selection, orig).isEmpty())
        return {};
    const QString sel = withoutTrailingSemicolon(request.selection);
    try {
        QSqlDatabase db = database.reader();
        ReadOnlyScope ro(database, db);
        QStringList keys;
        bool hasCompany = false;
        for (const TableColumnInfo &c : tableColumns(database, db, orig)) {
            if (c.name.compare(kCompanyColumn, Qt::CaseInsensitive) == 0)
                hasCompany = true;
            // Upper case, like the probed names below, so that the two lists compare regardless of
            // case.
            if (c.key)
                keys << c.name.toUpper();
        }
        // A table without a company column has nothing to compare.
        if (!hasCompany)
            return {};

        QSqlQuery probe(db);
        // The false condition yields the column names without any rows.
        if (!probe.exec(QStringLiteral("SELECT * FROM (%1) q WHERE 1 = 0").arg(sel)))
            return QStringLiteral("Error en la selección: %1").arg(sqlErrorText(probe.lastError()));
        QStringList out;
        const QSqlRecord rec = probe.record();
        for (int i = 0; i < rec.count(); ++i)
            out << rec.fieldName(i).toUpper();

        QString count;
        if (out.contains(kCompanyColumn)) {
            // NULL is tested apart because a comparison with it is never true. For company 1, rows
            // with 1, 1, 2 and NULL count as 2.
            count = QStringLiteral("SELECT COUNT(*) FROM (%1) q WHERE q.COD_EMPR IS NULL OR q.COD_EMPR <> ?").arg(sel);
        } else {
            // The selection hands out keys only: the company is that of the
            // origin rows it names.
            bool all = !keys.isEmpty();
            for (const QString &k : keys)
                all = all && out.contains(k);
            if (!all)
                return QStringLiteral("La selección debe incluir la empresa (%1) o la llave de la tabla %2 (%3).")
                    .arg(kCompanyColumn, orig, keys.join(u','));
            // Both lists are built in the same order, so each origin column is compared with its
            // own counterpart.
            QStringList ok, qk;
            for (const QString &k : keys) {
                ok << QStringLiteral("o.") + k;
                qk << QStringLiteral("q.") + k;
            }
            // Filling all four places in one call keeps a text such as '%1' inside the selection
            // from being taken for a placeholder.
            count = QStringLiteral("SELECT COUNT(*) FROM %1 o WHERE (o.COD_EMPR IS NULL OR o.COD_EMPR <> ?) AND (%2) IN "
                                   "(SELECT %3 FROM (%4) q)")
                        .arg(orig, ok.join(u','), qk.join(u','), sel);
        }
        const qlonglong others = scalar(db, count, {session.company}).toLongLong();
        if (others > 0)
            return QStringLiteral("La selección incluye %1 registro(s) que no son de la empresa %2 de la sesión; el "
                                  "proceso no se ejecutó.")
                .arg(others)
                .arg(session.company);
        return {};
    } catch (const DbError &e) {
        // A failed check becomes a message too, so it is not mistaken for the empty result.
        return QStringLiteral("Error en la selección: %1").arg(e.message());
    }
}

} // namespace vgn::server
