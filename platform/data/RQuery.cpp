/*
 * Runs an SQL statement on a connection, loads its result into records and writes changed rows
 * back to one table by its key. Prepare, ExecSQL and InternalOpen first call checkDatabase, which
 * opens the connection if needed, and syncParams, which parses the parameters again if the text or
 * driver changed. InternalOpen also works out liveTable_, keyColumns_ and columnOf_, and the
 * methods that write or fetch by key build their SQL from these. With memos deferred, a full
 * opening keeps its layout in shape_ so that later openings can skip the memo columns.
 * rereadQuery_ and appendQuery_ belong to one connection and are dropped when it closes or
 * changes.
 */
#include "RQuery.h"

#include "SqlSupport.h"
#include "platform/core/Exceptions.h"

#include <QRegularExpression>
#include <QSqlDriver>

namespace platform {

using namespace sqlsupport;

RQuery::RQuery(QObject *owner) : TDataSet(owner) {}

// databaseGone sets database_ to null, so a query that outlives its connection does not call it
// here.
RQuery::~RQuery()
{
    if (database_)
        database_->unregisterQuery(this);
}

// Setting the connection it already has does nothing, even while the query is open; a real change
// must first pass CheckInactive.
void RQuery::SetDatabase(RDatabase *database)
{
    if (database == database_)
        return;
    CheckInactive();
    if (database_)
        database_->unregisterQuery(this);
    // The kept statements were prepared on the old connection and cannot run on the new one.
    connectionClosing();
    database_ = database;
    if (database_)
        database_->registerQuery(this);
    // The driver takes part in parsing the text, so the next syncParams must start again.
    prepared_ = false;
    parsedOnce_ = false;
}

void RQuery::connectionClosing()
{
    rereadQuery_.reset();
    appendQuery_.reset();
}

void RQuery::databaseGone()
{
    connectionClosing();
    // The connection is being destroyed: drop the rows without writing anything.
    Close();
    // Cleared last, so that neither the destructor nor SetDatabase later unregisters from a
    // connection that no longer exists.
    database_ = nullptr;
}

RDatabase &RQuery::checkDatabase()
{
    if (!database_)
        throw EDatabaseError(Name().isEmpty()
                                 ? QStringLiteral("La consulta no tiene conexión con la base de datos")
                                 : QStringLiteral("%1: la consulta no tiene conexión con la base de datos").arg(Name()));
    if (!database_->Connected())
        database_->Open();
    return *database_;
}

// Parses only when the driver name or the text differs from the last time, so it can be called
// before every run. The driver is part of the comparison because the connection's
// ApplyConditionalText is applied before parsing. The separator keeps the two parts apart: driver
// "AB" with text "C" must not look like driver "A" with text "BC".
void RQuery::syncParams()
{
    const QString source = (database_ ? database_->DriverName() : QString()) + u'\x01' + SQLText();
    if (parsedOnce_ && source == parsedFrom_)
        return;
    QString text = SQLText();
    if (database_ && !database_->DriverName().isEmpty())
        text = database_->ApplyConditionalText(text);
    // With paramCheck_ off the parameters stay as they were, yet the new text still counts as
    // parsed.
    if (paramCheck_)
        params_.Rebuild(ParseSqlParams(text).uniqueNames);
    parsedFrom_ = source;
    parsedOnce_ = true;
    prepared_ = false;
}

TParams &RQuery::Params()
{
    syncParams();
    return params_;
}

// The first word decides whether the server sees the statement: "select * from T" gives SELECT and
// is prepared, "create table T" gives CREATE and is not. The QSqlQuery is local, so a later run
// does not reuse it; what remains is the error, if there was one, or prepared_ set to true.
void RQuery::Prepare()
{
    RDatabase &db = checkDatabase();
    syncParams();
    Statement st(db, SQLText(), paramCheck_);
    // Only statements a server can prepare are checked; DDL is checked when it runs.
    static const QStringList preparable = {QStringLiteral("SELECT"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                           QStringLiteral("DELETE"), QStringLiteral("WITH"),   QStringLiteral("VALUES")};
    const QString first = st.text().trimmed().section(QRegularExpression(QStringLiteral("\\s+")), 0, 0).toUpper();
    if (preparable.contains(first)) {
        QSqlQuery q(db.connection());
        if (!q.prepare(st.text()))
            raise(q.lastError());
    }
    prepared_ = true;
}

void RQuery::ExecSQL()
{
    RDatabase &db = checkDatabase();
    syncParams();
    Statement st(db, SQLText(), paramCheck_);
    st.exec(params_);
    // Qt gives -1 when the number of rows cannot be determined, which is also the value before the
    // first run.
    rowsAffected_ = st.query().numRowsAffected();
    prepared_ = true;
    db.forgetTables();
}

void RQuery::InternalOpen(std::vector<TRecord> &records)
{
    RDatabase &db = checkDatabase();
    syncParams();
    // Slots left from an earlier opening are cleared here, because a full read leaves no memo
    // unread. openWithoutMemos marks them again when it succeeds.
    setDeferredSlots({});
    if (deferMemos_ && openWithoutMemos(db, records))
        return;
    Statement st(db, SQLText(), paramCheck_);
    st.exec(params_);
    prepared_ = true;
    if (!st.query().isSelect())
        throw EDatabaseError(Name().isEmpty()
                                 ? QStringLiteral("La sentencia no devolvió un conjunto de resultados")
                                 : QStringLiteral("%1: la sentencia no devolvió un conjunto de resultados").arg(Name()));
    TFieldDefs defs = st.fieldDefs();
    records.clear();
    while (st.query().next())
        records.push_back(st.readRow(defs));
    // next() returns false both at the end and on a failure, so the error tells them apart. It
    // must be read before finish(), which clears it.
    if (st.query().lastError().isValid())
        raise(st.query().lastError());
    st.query().finish();

    live_ = false;
    liveTable_.clear();
    keyColumns_.clear();
    columnOf_.assign(static_cast<size_t>(defs.Count()), QString());
    // updateTable_ wins over the table found in the statement. A field whose name is no column of
    // that table, such as COUNT(*) AS N, keeps an empty entry in columnOf_ and is left out of
    // writes. Without a table, or without its TableInfo, live_ stays false and canModify refuses
    // changes.
    const QString table = updateTable_.isEmpty() ? singleBaseTable(st.text()) : updateTable_;
    if (!table.isEmpty()) {
        if (const TableInfo *info = db.tableInfo(table)) {
            liveTable_ = info->SqlName;
            keyColumns_ = info->KeyColumns;
            for (int i = 0; i < defs.Count(); ++i) {
                if (const TableColumn *c = info->find(defs[i].Name)) {
                    columnOf_[static_cast<size_t>(i)] = c->Name;
                    defs.Items(i).InKey = c->InKey;
                }
            }
            live_ = true;
        }
    }
    FieldDefs() = defs;
    // Must come last: it reads live_, keyColumns_, columnOf_ and the field definitions set above.
    if (deferMemos_)
        learnShape();
}

namespace {

bool isMemoType(TFieldType t)
{
    return t == ftMemo || t == ftWideMemo || t == ftBlob;
}

// The statements that write a row back or read one again by its key.
void execBound(QSqlQuery &q, const QString &sql, const std::vector<QVariant> &binds)
{
    if (!q.prepare(sql))
        raise(q.lastError());
    for (size_t i = 0; i < binds.size(); ++i)
        q.bindValue(static_cast<int>(i), binds[i]);
    if (!q.exec())
        raise(q.lastError());
}

} // namespace

// Decides which columns later openings may leave out: memos that map to a table column and are not
// part of the key, since the key values are needed to fetch the rest. shape_ is emptied first, so
// a statement that does not qualify leaves source empty and openWithoutMemos gives up at once.
void RQuery::learnShape()
{
    shape_ = Shape();
    const TFieldDefs &defs = FieldDefs();
    std::vector<bool> memo(static_cast<size_t>(defs.Count()), false);
    bool any = false;
    for (int i = 0; i < defs.Count(); ++i) {
        const auto k = static_cast<size_t>(i);
        if (isMemoType(defs[i].DataType) && !columnOf_[k].isEmpty() && !keyColumns_.contains(columnOf_[k], Qt::CaseInsensitive))
            memo[k] = any = true;
    }
    // A memo is read again by the row's key, so only a live query with one defers.
    if (!any || !live_ || keyColumns_.isEmpty())
        return;
    shape_ = {parsedFrom_, defs, std::move(memo), liveTable_, keyColumns_, columnOf_};
}

// Returns false when the caller must do a full opening: no shape was learned for this text, or the
// shortened statement failed. Rows are gathered aside and the query's own state is set only after
// the last one is read, so a failure halfway leaves `records` untouched.
bool RQuery::openWithoutMemos(RDatabase &db, std::vector<TRecord> &records)
{
    if (shape_.source.isEmpty() || shape_.source != parsedFrom_)
        return false;
    const TFieldDefs &defs = shape_.defs;
    QStringList columns;
    TFieldDefs listed;
    for (int i = 0; i < defs.Count(); ++i) {
        if (shape_.memo[static_cast<size_t>(i)])
            continue;
        // The outer SELECT sees the names the inner statement gives its columns, aliases included,
        // so the field name is used here and not columnOf_.
        columns << db.connection().driver()->escapeIdentifier(defs[i].Name, QSqlDriver::FieldName);
        listed.Add(defs[i].Name, defs[i].DataType, defs[i].Size);
    }
    // The line break before the closing parenthesis keeps a "--" comment at the end of the
    // statement from swallowing it. Passing both values in one arg() call leaves a "%1" inside the
    // statement, as in LIKE '%1', untouched.
    const QString text = QStringLiteral("SELECT %1 FROM (\n%2\n) unread_memos").arg(columns.join(u','), SQLText());
    std::vector<TRecord> rows;
    try {
        Statement st(db, text, paramCheck_);
        st.exec(params_, rereadQuery_);
        while (st.query().next()) {
            // `part` holds only the columns read, `row` one slot per field. With ID, NOTES (memo)
            // and NAME, part[0] goes to row[0] and part[1] to row[2], while row[1] stays unset
            // until fetchDeferred fills it.
            TRecord part = st.readRow(listed);
            TRecord row(static_cast<size_t>(defs.Count()));
            size_t next = 0;
            for (size_t k = 0; k < row.size(); ++k)
                if (!shape_.memo[k])
                    row[k] = std::move(part[next++]);
            rows.push_back(std::move(row));
        }
        if (st.query().lastError().isValid())
            raise(st.query().lastError());
        // The kept statement holds no read of the database between calls.
        st.query().finish();
    } catch (const EDatabaseError &) {
        // The table changed under the statement: learn it again from a full opening.
        shape_ = Shape();
        rereadQuery_.reset();
        return false;
    }
    prepared_ = true;
    records = std::move(rows);
    live_ = true;
    liveTable_ = shape_.liveTable;
    keyColumns_ = shape_.keyColumns;
    columnOf_ = shape_.columnOf;
    FieldDefs() = defs;
    setDeferredSlots(shape_.memo);
    return true;
}

// Reads one memo by the row's key and stores it in the record. The record must already hold its
// key values, which is why learnShape never defers a key column.
void RQuery::fetchDeferred(TRecord &record, int slot)
{
    const auto k = static_cast<size_t>(slot);
    RDatabase &db = checkDatabase();
    std::vector<QVariant> binds;
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE ").arg(columnSql(columnOf_[k]), liveTable_) + whereKey(record, binds);
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    execBound(q, sql, binds);
    // A row deleted since it was read has no memo to show.
    record[k] = q.next() ? fromSqlValue(q.value(0), FieldDefs()[slot].DataType, columnOf_[k]) : Variant::null();
}

// For a table T with key ID this runs, in most dialects, UPDATE T SET NOTE = COALESCE(NOTE, '') ||
// ? WHERE ID = ?, with the names quoted by the driver. Joining NULL to a text would give NULL,
// hence the COALESCE or ISNULL.
void RQuery::AppendToMemo(TField *field, const QString &text)
{
    CheckActive();
    CheckBrowseMode();
    if (!field || field->DataSet() != this)
        throw EDatabaseError(QStringLiteral("%1: el campo al que se añade el texto no es de esta consulta").arg(Name()));
    const int slot = FieldDefs().IndexOf(field->FieldName());
    // For an unknown field slot is -1 and k is useless; the condition tests slot < 0 first, so
    // columnOf_ is never indexed with it.
    const auto k = static_cast<size_t>(slot);
    if (slot < 0 || field->FieldKind() != fkData || k >= columnOf_.size() || columnOf_[k].isEmpty()
        || !isTextType(FieldDefs()[slot].DataType))
        throw EDatabaseError(QStringLiteral("El campo '%1' no es una columna de texto de la tabla").arg(field->FieldName()));
    if (!CanModify())
        throw EDatabaseError(Name().isEmpty()
                                 ? QStringLiteral("No se puede modificar un conjunto de datos de solo lectura")
                                 : QStringLiteral("%1: No se puede modificar un conjunto de datos de solo lectura").arg(Name()));
    TRecord *record = currentRecordInPlace();
    if (!record)
        throw EDatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos vacío"));
    RDatabase &db = checkDatabase();
    const SqlDialect d = db.dialect();
    const QString column = columnSql(columnOf_[k]);
    // SQL Server's + does not take its old text and ntext types.
    const QString appended = d == SqlDialect::MSSQL ? QStringLiteral("ISNULL(CAST(%1 AS NVARCHAR(MAX)), N'') + ?").arg(column)
                                                    : QStringLiteral("COALESCE(%1, '') || ?").arg(column);
    // The text is bound first because its "?" stands in SET, ahead of the key values that whereKey
    // adds.
    std::vector<QVariant> binds{toSqlValue(Variant(text), FieldDefs()[slot].DataType, d, columnOf_[k])};
    const QString sql =
        QStringLiteral("UPDATE %1 SET %2 = %3 WHERE ").arg(liveTable_, column, appended) + whereKey(*record, binds);
    QSqlQuery *kept = nullptr;
    try {
        kept = &keptQuery(appendQuery_, db, sql, true);
        for (size_t i = 0; i < binds.size(); ++i)
            kept->bindValue(static_cast<int>(i), binds[i]);
        if (!kept->exec())
            raise(kept->lastError());
    } catch (...) {
        // A statement that failed is not kept, so the next append starts with a new one.
        appendQuery_.reset();
        throw;
    }
    // Read before finish(), after which the query is inactive and reports -1.
    const int affected = kept->numRowsAffected();
    kept->finish();
    if (affected != 1)
        throw EDatabaseError(
            QStringLiteral("No se encontró en %1 el registro que se iba a actualizar: otro usuario lo cambió o lo eliminó")
                .arg(liveTable_));
    // The row's copy follows: a memo read already takes the text, one not
    // read yet will be read with it.
    Variant &held = (*record)[k];
    if (!held.isEmpty() || !isDeferredSlot(slot))
        held = Variant(held.toString() + text);
    recordChangedInPlace(field);
}

void RQuery::InternalClose() {}

QString RQuery::columnSql(const QString &column) const
{
    return database_->connection().driver()->escapeIdentifier(column, QSqlDriver::FieldName);
}

// Builds one condition per key column and adds its values after those already in `binds`, so the
// caller must add its SET values first and put this text last. For key (A, B) with A = 5 and B
// null it gives A = ? AND B IS NULL and binds only 5, since "= NULL" matches no row in SQL.
QString RQuery::whereKey(const TRecord &original, std::vector<QVariant> &binds) const
{
    if (keyColumns_.isEmpty())
        throw EDatabaseError(
            QStringLiteral("La tabla %1 no tiene llave primaria: el registro no se puede volver a encontrar para grabarlo")
                .arg(liveTable_));
    QStringList parts;
    const SqlDialect d = database_->dialect();
    for (const QString &key : keyColumns_) {
        int idx = -1;
        for (size_t i = 0; i < columnOf_.size(); ++i)
            if (columnOf_[i].compare(key, Qt::CaseInsensitive) == 0)
                idx = static_cast<int>(i);
        // Leaving the missing column out of the condition could match several rows, so the
        // operation stops instead.
        if (idx < 0)
            throw EDatabaseError(
                QStringLiteral(
                    "La columna de llave %1 de %2 no está en el resultado de la consulta: el registro no se puede grabar")
                    .arg(key, liveTable_));
        const Variant &v = original[static_cast<size_t>(idx)];
        if (v.isNull() || v.isEmpty()) {
            parts << columnSql(key) + QStringLiteral(" IS NULL");
        } else {
            parts << columnSql(key) + QStringLiteral(" = ?");
            binds.push_back(toSqlValue(v, FieldDefs()[idx].DataType, d, key));
        }
    }
    return parts.join(QStringLiteral(" AND "));
}

// `original` is read only when updating, so an insert does not need it. In both cases values are
// bound in the order their "?" appear in the text.
void RQuery::InternalPost(TRecord &record, const TRecord *original, bool inserting)
{
    RDatabase &db = checkDatabase();
    const SqlDialect d = db.dialect();
    QSqlQuery q(db.connection());
    std::vector<QVariant> binds;
    QString sql;
    bool returning = false;
    if (inserting) {
        QStringList cols, marks;
        bool keyMissing = false;
        for (size_t i = 0; i < columnOf_.size(); ++i) {
            if (columnOf_[i].isEmpty())
                continue;
            const Variant &v = record[i];
            // Empty values are left out of the INSERT, so the database applies the column's
            // default or generates the key. An UPDATE does send them, because there they may be a
            // change.
            if (v.isNull() || v.isEmpty()) {
                if (keyColumns_.contains(columnOf_[i], Qt::CaseInsensitive))
                    keyMissing = true;
                continue;
            }
            cols << columnSql(columnOf_[i]);
            marks << QStringLiteral("?");
            binds.push_back(toSqlValue(v, FieldDefs()[static_cast<int>(i)].DataType, d, columnOf_[i]));
        }
        sql = cols.isEmpty()
                  ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(liveTable_)
                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(liveTable_, cols.join(u','), marks.join(u','));
        // A key the database fills (a serial, SQLite's rowid) comes back into the row.
        if (keyMissing && !keyColumns_.isEmpty() && (d == SqlDialect::SQLite || d == SqlDialect::PostgreSQL)) {
            QStringList keys;
            for (const QString &k : keyColumns_)
                keys << columnSql(k);
            sql += QStringLiteral(" RETURNING ") + keys.join(u',');
            returning = true;
        }
    } else {
        QStringList sets;
        for (size_t i = 0; i < columnOf_.size(); ++i) {
            if (columnOf_[i].isEmpty() || record[i].sameAs((*original)[i]))
                continue;
            sets << columnSql(columnOf_[i]) + QStringLiteral(" = ?");
            binds.push_back(toSqlValue(record[i], FieldDefs()[static_cast<int>(i)].DataType, d, columnOf_[i]));
        }
        // With nothing changed no statement runs, so a row deleted meanwhile goes unnoticed here.
        if (sets.isEmpty())
            return;
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE ").arg(liveTable_, sets.join(QStringLiteral(", ")));
        // The original key is used, so a row whose key was edited is still found under its old
        // one.
        sql += whereKey(*original, binds);
    }
    execBound(q, sql, binds);
    if (returning && q.next()) {
        // RETURNING lists the keys in the order of keyColumns_, so result column k belongs to
        // keyColumns_[k].
        for (int k = 0; k < keyColumns_.size(); ++k)
            for (size_t i = 0; i < columnOf_.size(); ++i)
                if (columnOf_[i].compare(keyColumns_[k], Qt::CaseInsensitive) == 0)
                    record[i] = fromSqlValue(q.value(k), FieldDefs()[static_cast<int>(i)].DataType, columnOf_[i]);
    }
    if (!inserting && q.numRowsAffected() != 1)
        throw EDatabaseError(
            QStringLiteral("No se encontró en %1 el registro que se iba a actualizar: otro usuario lo cambió o lo eliminó")
                .arg(liveTable_));
}

// The count is known only after the DELETE has run; zero means that no row has this key any more.
void RQuery::InternalDelete(const TRecord &record)
{
    RDatabase &db = checkDatabase();
    std::vector<QVariant> binds;
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE ").arg(liveTable_) + whereKey(record, binds);
    QSqlQuery q(db.connection());
    execBound(q, sql, binds);
    if (q.numRowsAffected() != 1)
        throw EDatabaseError(
            QStringLiteral("No se encontró en %1 el registro que se iba a eliminar: otro usuario lo cambió o lo eliminó")
                .arg(liveTable_));
}

} // namespace platform
