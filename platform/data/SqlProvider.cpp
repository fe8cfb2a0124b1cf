/*
 * Runs one SQL statement at a time and reads its result one row ahead of the caller. Open builds a
 * Statement, takes the field definitions from it and steps onto the first row; Fetch hands out
 * rows from that position, and GetDataPacket opens when needed and joins rows and definitions.
 * Changing the connection or the text closes the statement, and Open and Execute close it too
 * before they run anything.
 */
#include "SqlProvider.h"

#include "SqlSupport.h"
#include "platform/core/Exceptions.h"

namespace platform {

using namespace sqlsupport;

RSqlProvider::RSqlProvider(RDatabase *database) : database_(database) {}
RSqlProvider::~RSqlProvider() = default;

void RSqlProvider::SetDatabase(RDatabase *database)
{
    Close();
    database_ = database;
}

void RSqlProvider::SetCommandText(const QString &sql)
{
    Close();
    commandText_ = sql;
    QString text = sql;
    if (database_ && !database_->DriverName().isEmpty())
        text = database_->ApplyConditionalText(text);
    params_.Rebuild(ParseSqlParams(text).uniqueNames);
}

RDatabase &RSqlProvider::checkDatabase()
{
    if (!database_)
        throw EDatabaseError(QStringLiteral("El proveedor no tiene conexión con la base de datos"));
    if (!database_->Connected())
        database_->Open();
    return *database_;
}

void RSqlProvider::Open()
{
    Close();
    RDatabase &db = checkDatabase();
    auto st = std::make_unique<Statement>(db, commandText_);
    st->exec(params_);
    if (!st->query().isSelect())
        throw EDatabaseError(QStringLiteral("La sentencia no devolvió un conjunto de resultados"));
    defs_ = st->fieldDefs();
    if (const QString table = singleBaseTable(st->text()); !table.isEmpty()) {
        if (const TableInfo *info = db.tableInfo(table))
            for (int i = 0; i < defs_.Count(); ++i)
                if (const TableColumn *c = info->find(defs_[i].Name))
                    defs_.Items(i).InKey = c->InKey;
    }
    // The member is set after the run, the result check and the key lookup have passed, so an
    // exception before this point leaves the provider closed.
    statement_ = std::move(st);
    havePending_ = statement_->query().next();
    eof_ = !havePending_;
    if (eof_ && statement_->query().lastError().isValid()) {
        // next() answers false both at the end and on failure. The error is copied first because
        // Close destroys the query that holds it.
        const QSqlError e = statement_->query().lastError();
        Close();
        raise(e);
    }
}

void RSqlProvider::Close()
{
    statement_.reset();
    eof_ = true;
    havePending_ = false;
}

std::vector<TRecord> RSqlProvider::Fetch(int maxRows)
{
    if (!statement_)
        throw EDatabaseError(QStringLiteral("El proveedor no está abierto"));
    std::vector<TRecord> rows;
    while (havePending_ && (maxRows < 0 || static_cast<int>(rows.size()) < maxRows)) {
        rows.push_back(statement_->readRow(defs_));
        // The cursor moves on to the row after the one just read, so Eof turns true together with
        // the last row: 500 rows fetched by 500 need no empty extra packet.
        havePending_ = statement_->query().next();
    }
    if (!havePending_) {
        eof_ = true;
        if (statement_->query().lastError().isValid())
            raise(statement_->query().lastError());
    }
    return rows;
}

TDataPacket RSqlProvider::GetDataPacket(int maxRows)
{
    if (!statement_)
        Open();
    TDataPacket p;
    p.FieldDefs = defs_;
    p.Rows = Fetch(maxRows);
    return p;
}

int RSqlProvider::Execute()
{
    Close();
    RDatabase &db = checkDatabase();
    Statement st(db, commandText_);
    st.exec(params_);
    db.forgetTables();
    return st.query().numRowsAffected();
}

} // namespace platform
