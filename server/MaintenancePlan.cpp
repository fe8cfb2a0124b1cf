#include "server/MaintenancePlan.h"

namespace vgn::server {

QString placeholderTuple(int n)
{
    QString t = QStringLiteral("(") + QString(QStringLiteral("?,")).repeated(n);
    t.chop(1);
    return t + u')';
}

namespace {

QString prefixed(const QStringList &cols, const QString &alias)
{
    QStringList out;
    for (const QString &c : cols)
        out << alias + u'.' + c;
    return out.join(u',');
}

QString joinOn(const QStringList &keys, const QString &a, const QString &b)
{
    QStringList conds;
    for (const QString &k : keys)
        conds << QStringLiteral("%1.%2 = %3.%2").arg(a, k, b);
    return conds.join(QStringLiteral(" AND "));
}

QString repeatedTuples(int tupleSize, int rows)
{
    const QString one = placeholderTuple(tupleSize);
    QString out;
    out.reserve((one.size() + 1) * rows);
    for (int i = 0; i < rows; ++i) {
        if (i)
            out += u',';
        out += one;
    }
    return out;
}

} // namespace

QString MaintenancePlan::keysInsert(int rows) const
{
    const QString table = dialect == Dialect::SQLite ? QStringLiteral("temp.vgn_run_keys") : QStringLiteral("vgn_run_keys");
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3").arg(table, keys.join(u','), repeatedTuples(int(keys.size()), rows));
}

QString MaintenancePlan::rowsInsert(int rows) const
{
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(destination, common.join(u','), repeatedTuples(int(common.size()), rows));
}

MaintenancePlan::Range MaintenancePlan::range(const QVariantList &first, const QVariantList &last, const QString &alias) const
{
    // The leading keys that first and last share are equalities. SQLite is
    // told the rest column by column, not as a comparison of row values: the
    // bounds of the next key as BETWEEN, which it turns into a walk of the
    // index over the range alone whatever else the statement says about the
    // leading keys; the exact bounds on the columns after it are a filter.
    Range r;
    QStringList cols;
    for (const QString &k : keys)
        cols << (alias.isEmpty() ? k : alias + u'.' + k);
    const int n = int(cols.size());
    // The rows from `bound` on (ge) or up to it (le), from column i.
    auto ladder = [&](const QVariantList &bound, int i, bool ge) {
        QString sql;
        QString close;
        for (int c = i; c < n; ++c) {
            const bool lastCol = c == n - 1;
            if (lastCol) {
                sql += cols[c] + (ge ? QStringLiteral(" >= ?") : QStringLiteral(" <= ?"));
                r.values << bound[c];
            } else {
                sql += u'(' + cols[c] + (ge ? QStringLiteral(" > ?") : QStringLiteral(" < ?")) + QStringLiteral(" OR (") + cols[c]
                       + QStringLiteral(" = ? AND ");
                r.values << bound[c] << bound[c];
                close += QStringLiteral("))");
            }
        }
        return sql + close;
    };
    QStringList conds;
    if (dialect == Dialect::PostgreSQL) {
        // PostgreSQL compares row values within the index itself, where the
        // ladder below is a filter on every row of the range, which the copy
        // and the delete of each chunk pay for. A comparison stops the walk
        // of the index only where its first column decides it, so it starts
        // at the first column that the bounds do not share.
        auto tuple = [&](int from, const QVariantList &bound, const char *op) {
            QStringList c;
            for (int i = from; i < n; ++i) {
                c << cols[i];
                r.values << bound[i];
            }
            const QString left = c.size() == 1 ? c.front() : u'(' + c.join(u',') + u')';
            const QString right = c.size() == 1 ? QStringLiteral("?") : placeholderTuple(int(c.size()));
            return left + u' ' + QLatin1String(op) + u' ' + right;
        };
        int p = 0;
        if (!last.isEmpty())
            for (; p < n && first[p] == last[p]; ++p) {
                conds << cols[p] + QStringLiteral(" = ?");
                r.values << first[p];
            }
        if (p < n) {
            conds << tuple(p, first, ">=");
            if (!last.isEmpty())
                conds << tuple(p, last, "<=");
        }
        r.sql = conds.join(QStringLiteral(" AND "));
        return r;
    }
    if (last.isEmpty()) {
        conds << cols[0] + QStringLiteral(" >= ?");
        r.values << first[0];
        conds << u'(' + ladder(first, 0, true) + u')';
    } else {
        int p = 0;
        for (; p < n && first[p] == last[p]; ++p) {
            conds << cols[p] + QStringLiteral(" = ?");
            r.values << first[p];
        }
        if (p < n) {
            conds << cols[p] + QStringLiteral(" BETWEEN ? AND ?");
            r.values << first[p] << last[p];
            if (p + 1 < n) {
                conds << QStringLiteral("(%1 > ? OR ").arg(cols[p]);
                r.values << first[p];
                conds.last() += ladder(first, p + 1, true) + u')';
                conds << QStringLiteral("(%1 < ? OR ").arg(cols[p]);
                r.values << last[p];
                conds.last() += ladder(last, p + 1, false) + u')';
            }
        }
    }
    r.sql = conds.join(QStringLiteral(" AND "));
    return r;
}

QVariantList MaintenancePlan::ownerValues(const QVariantList &values) const
{
    if (company.isNull())
        return values;
    QVariantList out;
    out.reserve(values.size() + 1);
    out << company << values;
    return out;
}

MaintenancePlan::RangeSql MaintenancePlan::rangeStatements(const QVariantList &first, const QVariantList &last) const
{
    const QString cols = common.join(u',');
    // When the company leads the key and both bounds are the company's, the
    // range's own leading equality is the company's condition, bound to the
    // session's company rather than to the bounds; otherwise (the open range
    // of the last chunk) the condition comes on its own. A second equality
    // on the same column would cost PostgreSQL a filter on every row the
    // range moves.
    const auto isCompany = [&](const QVariant &v) { return v.toLongLong() == company.toLongLong(); };
    const bool pinned = !company.isNull() && !keys.isEmpty() && keys.front() == u"COD_EMPR" && !last.isEmpty()
                        && isCompany(first.front()) && isCompany(last.front());
    RangeSql r;
    QString condition;
    if (pinned) {
        QVariantList f = first, l = last;
        f.front() = company;
        l.front() = company;
        const Range range = this->range(f, l);
        condition = range.sql;
        r.values = range.values;
    } else {
        const Range range = this->range(first, last);
        condition = company.isNull() ? range.sql : QStringLiteral("COD_EMPR = ? AND (%1)").arg(range.sql);
        r.values = ownerValues(range.values);
    }
    r.count = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(origin, condition);
    // Two statements in the chunk's transaction rather than PostgreSQL's
    // DELETE ... RETURNING feeding the INSERT: the rows the delete removes
    // are counted against those the copy wrote, and the pair runs a third
    // faster than the one statement that carries every row through.
    r.insert = QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 WHERE %4").arg(destination, cols, origin, condition);
    if (deleteOrigin)
        r.del = QStringLiteral("DELETE FROM %1 WHERE %2").arg(origin, condition);
    return r;
}

QStringList MaintenancePlan::describe() const
{
    QStringList out;
    if (keys.isEmpty()) {
        out << rowsInsert(1);
        return out;
    }
    QVariantList first, last;
    for (int i = 0; i < keys.size(); ++i) {
        first << QStringLiteral("a");
        last << QStringLiteral("b");
    }
    const RangeSql r = rangeStatements(first, last);
    for (const QString &s : {r.insert, r.del})
        if (!s.isEmpty())
            out << s;
    out << keysInsert(1) << keyedInsert;
    if (deleteOrigin)
        out << keyedDelete;
    return out;
}

MaintenancePlan buildMaintenancePlan(Dialect dialect, const QString &origin, const QString &destination, bool deleteOrigin,
                                     int company, const std::vector<TableColumnInfo> &originCols,
                                     const std::vector<TableColumnInfo> &destinationCols, QString *error)
{
    MaintenancePlan p;
    p.dialect = dialect;
    p.origin = origin.trimmed().toUpper();
    p.destination = destination.trimmed().toUpper();
    p.deleteOrigin = deleteOrigin;
    p.originColumns = originCols;
    p.destinationColumns = destinationCols;
    error->clear();
    if (originCols.empty()) {
        *error = QStringLiteral("La tabla origen %1 no existe.").arg(origin.trimmed());
        return p;
    }
    if (destinationCols.empty()) {
        *error = QStringLiteral("La tabla destino %1 no existe.").arg(destination.trimmed());
        return p;
    }
    for (const TableColumnInfo &d : destinationCols)
        for (const TableColumnInfo &o : originCols)
            if (o.name.compare(d.name, Qt::CaseInsensitive) == 0)
                p.common << o.name.toUpper();
    for (const TableColumnInfo &o : originCols)
        if (o.key)
            p.keys << o.name.toUpper();
    if (p.common.isEmpty()) {
        *error = QStringLiteral("Las tablas %1 y %2 no tienen columnas en común.").arg(origin.trimmed(), destination.trimmed());
        return p;
    }
    if (p.keys.isEmpty() && deleteOrigin) {
        *error = QStringLiteral("La tabla origen %1 no tiene llave primaria; sus registros no se pueden eliminar.")
                     .arg(origin.trimmed());
        return p;
    }
    p.readCols = p.common;
    for (const QString &k : p.keys)
        if (!p.readCols.contains(k))
            p.readCols << k;
    for (const QString &k : p.keys)
        p.keyIdx.push_back(int(p.readCols.indexOf(k)));
    for (const TableColumnInfo &o : originCols)
        if (o.name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0)
            p.company = company;
    p.companyIdx = int(p.readCols.indexOf(QStringLiteral("COD_EMPR")));
    if (p.keys.isEmpty())
        return p;
    const QString ofCompany = p.company.isNull() ? QString() : QStringLiteral(" AND o.COD_EMPR = ?");

    const QString cols = p.common.join(u',');
    const QString keyList = p.keys.join(u',');
    const bool sqlite = dialect == Dialect::SQLite;
    const QString keysTable = sqlite ? QStringLiteral("temp.vgn_run_keys") : QStringLiteral("vgn_run_keys");

    if (sqlite) {
        p.keysCreate = QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS vgn_run_keys AS SELECT %1 FROM main.%2 WHERE 0")
                           .arg(keyList, p.origin);
        p.keysDrop = QStringLiteral("DROP TABLE IF EXISTS temp.vgn_run_keys");
        // CROSS JOIN keeps SQLite from scanning the origin for each key.
        const QString join = QStringLiteral("%1 t CROSS JOIN %2 o ON %3%4")
                                 .arg(keysTable, p.origin, joinOn(p.keys, QStringLiteral("o"), QStringLiteral("t")), ofCompany);
        p.keyedInsert = QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                            .arg(p.destination, cols, prefixed(p.common, QStringLiteral("o")), join);
        p.keyedDelete = QStringLiteral("DELETE FROM %1 WHERE rowid IN (SELECT o.rowid FROM %2)").arg(p.origin, join);
        p.keyedRead = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                          .arg(prefixed(p.readCols, QStringLiteral("o")), join, prefixed(p.keys, QStringLiteral("t")));
    } else {
        p.keysCreate = QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS vgn_run_keys AS SELECT %1 FROM %2 WHERE false")
                           .arg(keyList, p.origin);
        p.keysDrop = QStringLiteral("DROP TABLE IF EXISTS pg_temp.vgn_run_keys");
        const QString on = joinOn(p.keys, QStringLiteral("o"), QStringLiteral("t")) + ofCompany;
        p.keyedInsert = QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4 o JOIN %5 t ON %6")
                            .arg(p.destination, cols, prefixed(p.common, QStringLiteral("o")), p.origin, keysTable, on);
        p.keyedDelete = QStringLiteral("DELETE FROM %1 o USING %2 t WHERE %3").arg(p.origin, keysTable, on);
        p.keyedRead =
            QStringLiteral("SELECT %1 FROM %2 o JOIN %3 t ON %4 ORDER BY %5")
                .arg(prefixed(p.readCols, QStringLiteral("o")), p.origin, keysTable, on, prefixed(p.keys, QStringLiteral("t")));
    }
    p.keysClear = QStringLiteral("DELETE FROM %1").arg(keysTable);
    QStringList eq;
    if (!p.company.isNull())
        eq << QStringLiteral("COD_EMPR = ?");
    for (const QString &k : p.keys)
        eq << k + QStringLiteral(" = ?");
    p.rowDelete = QStringLiteral("DELETE FROM %1 WHERE %2").arg(p.origin, eq.join(QStringLiteral(" AND ")));
    return p;
}

} // namespace vgn::server
