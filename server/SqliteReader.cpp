#include "server/SqliteReader.h"

#include "server/Log.h"

#include "platform/data/LetterCase.h"

#include <QFile>
#include <QSqlField>

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace vgn::server {

namespace {

// Functions a client statement may call: computations on values, nothing
// that reaches the process, the file or other statements.
const std::set<QByteArray> &allowedFunctions()
{
    static const std::set<QByteArray> f = {
        "abs",    "avg",   "char",    "coalesce",  "count",   "date",  "datetime",  "glob",        "group_concat", "hex",
        "ifnull", "iif",   "instr",   "julianday", "length",  "like",  "lower",     "ltrim",       "max",          "min",
        "nullif", "quote", "replace", "round",     "rtrim",   "sign",  "strftime",  "substr",      "substring",    "sum",
        "time",   "total", "trim",    "typeof",    "unicode", "upper", "unixepoch", "vgn_company", "vgn_user"};
    return f;
}

QMetaType sqliteDeclType(const char *decl)
{
    if (!decl)
        return QMetaType();
    const QString t = QString::fromUtf8(decl).toLower();
    if (t == u"integer" || t == u"int")
        return QMetaType(QMetaType::Int);
    if (t == u"double" || t == u"float" || t == u"real" || t.startsWith(u"numeric"))
        return QMetaType(QMetaType::Double);
    if (t == u"blob")
        return QMetaType(QMetaType::QByteArray);
    if (t == u"boolean" || t == u"bool")
        return QMetaType(QMetaType::Bool);
    return QMetaType(QMetaType::QString);
}

class SqliteReader;

// A prepared statement left unfinalized keeps its connection alive after
// sqlite3_close_v2: every statement is owned by one of these from the
// moment it is prepared.
struct SqliteStmtDeleter {
    void operator()(sqlite3_stmt *st) const { sqlite3_finalize(st); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtDeleter>;

class SqliteResult final : public ReaderResult {
public:
    // `record` is the layout kept with a reused statement; empty for a new one.
    SqliteResult(SqliteReader &c, QString sql, SqliteStmt st, QSqlRecord record);
    ~SqliteResult() override;
    const QSqlRecord &record() const override { return record_; }
    bool next() override;
    QVariant value(int column) const override;
    bool utf8Text(int column, std::string_view &text) const override;
    bool raw(int column, RawValue &out) const override;

private:
    bool step();
    SqliteReader &c_;
    ResultMeter meter_;
    QString sql_;
    SqliteStmt st_;
    QSqlRecord record_;
    bool pending_ = false;
    bool done_ = false;
    bool failed_ = false;
};

class SqliteReader final : public ReaderConnection {
public:
    SqliteReader(const QString &path, const ServerConfig &cfg, ResultMemory &memory) : cfg_(cfg), memory_(memory)
    {
        const int rc =
            sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString why = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("reader open: %1").arg(why));
        }
        sqlite3_busy_timeout(db_, cfg.busyTimeoutMs);
        sqlite3_extended_result_codes(db_, 1);
        QString caseError;
        if (!platform::installSqliteLetterCase(db_, &caseError)) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("reader letter case: %1").arg(caseError));
        }
        // Deterministic: SQLite then evaluates the scope once per run of a
        // statement, at its start, instead of once per row the views filter.
        // A kept statement reads the scope of the run, not of its prepare.
        sqlite3_create_function_v2(db_, "vgn_company", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, this, &SqliteReader::scopeCompany,
                                   nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(db_, "vgn_user", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, this, &SqliteReader::scopeUser,
                                   nullptr, nullptr, nullptr);
        // No value a statement builds may outgrow a row; each statement
        // narrows this to its share of the row (limitValues).
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, cfg.maxRowBytes);
        sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, std::max(cfg.maxStatementBytes * 2, 64 * 1024));
        sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
        {
            sqlite3_stmt *raw = nullptr;
            sqlite3_prepare_v3(db_, "PRAGMA main.schema_version", -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
            schemaVersionStmt_.reset(raw);
        }
        // Read before the tables: a change made in between is seen as a
        // change at the first call, never missed.
        schemaVersion_ = readSchemaVersion();
        loadTables();
        sqlite3_set_authorizer(db_, &SqliteReader::authorize, this);
        sqlite3_progress_handler(db_, 1000, &SqliteReader::progress, this);
    }
    ~SqliteReader() override
    {
        kept_.clear();
        schemaVersionStmt_.reset();
        if (db_)
            sqlite3_close_v2(db_);
    }

    void begin(const ReaderScope &scope, const ReaderLimits &limits, bool held) override
    {
        if (scope_.user != scope.user || scopeUser_.isEmpty())
            scopeUser_ = scope.user.toUtf8();
        scope_ = scope;
        limits_ = limits;
        end_ = Clock::now() + std::chrono::milliseconds(budgetMs(limits, cfg_.statementTimeoutMs));
        timedOut_ = cancelled_ = false;
        progressCalls_ = 0;
        // Another connection changed the schema (a table made, dropped or
        // given new columns): which tables are shadowed is learnt again and
        // no statement prepared against the old schema is run.
        const int version = readSchemaVersion();
        if (version != schemaVersion_) {
            schemaVersion_ = version;
            relearnTables();
        }
        // Outside a transaction each statement reads the database as it is
        // when it starts; inside one (WAL) all read the snapshot the first
        // of them took, however the owner writes meanwhile.
        if (held) {
            if (!internalExec("BEGIN"))
                throw ReaderError(ReaderError::Failed, failedText(),
                                  QStringLiteral("reader transaction: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_))));
            inTransaction_ = true;
        }
    }

    void restartClock() override
    {
        end_ = Clock::now() + std::chrono::milliseconds(budgetMs(limits_, cfg_.statementTimeoutMs));
        timedOut_ = cancelled_ = false;
        progressCalls_ = 0;
    }

    std::unique_ptr<ReaderResult> query(const QString &sql, const QVariantList &values) override
    {
        QSqlRecord record;
        SqliteStmt st = takeKept(sql, &record);
        if (!st) {
            st = prepareOne(sql);
            if (!st && unknownTable_) {
                // A table created after this connection was opened: learn it
                // and try once more.
                learnNewTables();
                st = prepareOne(sql);
            }
            if (!st)
                throw lastError_;
        }
        for (int i = 0; i < values.size(); ++i)
            bind(st.get(), i + 1, values[i]);
        return std::make_unique<SqliteResult>(*this, sql, std::move(st), std::move(record));
    }

    bool end() override
    {
        if (!inTransaction_)
            return true;
        inTransaction_ = false;
        return internalExec("ROLLBACK") && sqlite3_get_autocommit(db_);
    }

    // A statement whose run ended cleanly is kept for the next call with the
    // same text on this connection; the most recently used ones stay.
    void keep(const QString &sql, SqliteStmt st, const QSqlRecord &record)
    {
        sqlite3_reset(st.get());
        sqlite3_clear_bindings(st.get());
        if (kept_.size() >= kKeptStatements)
            kept_.pop_back();
        kept_.insert(kept_.begin(), Kept{sql, std::move(st), record});
    }

    ReaderError errorOf(int rc) const
    {
        const QString detail = QStringLiteral("[%1] %2").arg(rc).arg(QString::fromUtf8(sqlite3_errmsg(db_)));
        const int primary = rc & 0xff;
        if (primary == SQLITE_INTERRUPT) {
            if (cancelled_)
                return ReaderError(ReaderError::Cancelled, cancelledText(), detail);
            return ReaderError(ReaderError::Timeout, timeoutText(), detail);
        }
        if (primary == SQLITE_AUTH || primary == SQLITE_READONLY || primary == SQLITE_PERM)
            return ReaderError(ReaderError::Denied, deniedText(), detail);
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            return ReaderError(ReaderError::Timeout, timeoutText(), detail);
        if (primary == SQLITE_TOOBIG)
            return ReaderError(ReaderError::TooLong, rowTooLargeText(cfg_.maxRowBytes), detail);
        if (primary == SQLITE_NOMEM)
            return ReaderError(ReaderError::Busy, noMemoryText(), detail);
        if (primary == SQLITE_ERROR || primary == SQLITE_RANGE || primary == SQLITE_MISMATCH)
            return syntaxError(QString::fromUtf8(sqlite3_errmsg(db_)), detail);
        return ReaderError(ReaderError::Failed, failedText(), detail);
    }

    // The longest value the statement may build or read: a row's limit
    // shared among the columns it computes, so that a row of many computed
    // columns stays within the limit while SQLite builds it; columns read
    // as they are stored share nothing (their values were written by the
    // suite, not made by the statement).
    void limitValues(sqlite3_stmt *st)
    {
        const int n = sqlite3_column_count(st);
        int computed = 0;
        for (int i = 0; i < n; ++i)
            if (!sqlite3_column_table_name(st, i))
                ++computed;
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, std::max(1, cfg_.maxRowBytes / std::max(1, computed)));
    }
    void unlimitValues() { sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, cfg_.maxRowBytes); }

    const ServerConfig &config() const { return cfg_; }
    ResultMemory &memory() { return memory_; }
    const ReaderLimits &limits() const { return limits_; }

private:
    struct Kept {
        QString sql;
        SqliteStmt st;
        QSqlRecord record;
    };
    static constexpr size_t kKeptStatements = 32;

    SqliteStmt takeKept(const QString &sql, QSqlRecord *record)
    {
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->sql != sql)
                continue;
            SqliteStmt st = std::move(it->st);
            *record = std::move(it->record);
            kept_.erase(it);
            return st;
        }
        return nullptr;
    }

    // The reader's own transaction commands; the authorizer admits them
    // for no client.
    bool internalExec(const char *sql)
    {
        internal_ = true;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        internal_ = false;
        return rc == SQLITE_OK;
    }

    int readSchemaVersion()
    {
        if (!schemaVersionStmt_)
            return -1;
        // The authorizer refuses every pragma a client writes; this one is
        // the reader's own, also when SQLite prepares it again.
        internal_ = true;
        sqlite3_stmt *st = schemaVersionStmt_.get();
        const int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_reset(st);
        internal_ = false;
        return v;
    }

    void learnNewTables()
    {
        kept_.clear();
        sqlite3_set_authorizer(db_, nullptr, nullptr);
        loadTables();
        sqlite3_set_authorizer(db_, &SqliteReader::authorize, this);
    }

    void relearnTables()
    {
        kept_.clear();
        sqlite3_set_authorizer(db_, nullptr, nullptr);
        for (const QString &t : shadowed_) {
            const QByteArray drop = QStringLiteral("DROP VIEW IF EXISTS temp.%1").arg(quoteIdent(t)).toUtf8();
            sqlite3_exec(db_, drop.constData(), nullptr, nullptr, nullptr);
        }
        shadowed_.clear();
        plain_.clear();
        loadTables();
        sqlite3_set_authorizer(db_, &SqliteReader::authorize, this);
    }

    SqliteStmt prepareOne(const QString &sql)
    {
        const QByteArray text = sql.toUtf8();
        unknownTable_ = false;
        sqlite3_stmt *raw = nullptr;
        const char *tail = nullptr;
        const int rc = sqlite3_prepare_v3(db_, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
        SqliteStmt st(raw);
        if (rc != SQLITE_OK) {
            lastError_ = errorOf(rc);
            return nullptr;
        }
        if (!st) {
            lastError_ =
                ReaderError(ReaderError::Syntax, QStringLiteral("La sentencia está vacía."), QStringLiteral("empty statement"));
            return nullptr;
        }
        // Whatever follows the statement must be blank or comments.
        const char *endOfText = text.constData() + text.size();
        if (tail && tail < endOfText) {
            sqlite3_stmt *rawMore = nullptr;
            const char *tail2 = nullptr;
            const int rc2 = sqlite3_prepare_v3(db_, tail, int(endOfText - tail), 0, &rawMore, &tail2);
            const SqliteStmt more(rawMore);
            if (rc2 != SQLITE_OK || more) {
                lastError_ =
                    ReaderError(ReaderError::Denied, oneStatementText(), QStringLiteral("statement with a tail refused"));
                return nullptr;
            }
        }
        if (!sqlite3_stmt_readonly(st.get())) {
            lastError_ = ReaderError(ReaderError::Denied, deniedText(), QStringLiteral("statement that writes refused"));
            return nullptr;
        }
        return st;
    }

    static void bind(sqlite3_stmt *st, int i, const QVariant &v)
    {
        if (v.isNull()) {
            sqlite3_bind_null(st, i);
            return;
        }
        switch (v.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::ULongLong:
            sqlite3_bind_int64(st, i, v.toLongLong());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            sqlite3_bind_double(st, i, v.toDouble());
            return;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            sqlite3_bind_blob64(st, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            return;
        }
        case QMetaType::QDateTime: {
            const QByteArray t = v.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
            sqlite3_bind_text64(st, i, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            return;
        }
        case QMetaType::QTime: {
            const QByteArray t = v.toTime().toString(QStringLiteral("hh:mm:ss.zzz")).toUtf8();
            sqlite3_bind_text64(st, i, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            return;
        }
        case QMetaType::QDate: {
            const QByteArray t = v.toDate().toString(Qt::ISODate).toUtf8();
            sqlite3_bind_text64(st, i, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            return;
        }
        default: {
            const QByteArray t = v.toString().toUtf8();
            sqlite3_bind_text64(st, i, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            return;
        }
        }
    }

    // Tables that carry COD_EMPR are shadowed by temporary views of the
    // scope's rows; the authorizer lets the real table be read only from
    // inside its view, so "main.TABLE" finds nothing to bypass.
    void loadTables()
    {
        std::vector<QByteArray> names;
        {
            sqlite3_stmt *raw = nullptr;
            sqlite3_prepare_v2(db_, "SELECT name FROM main.sqlite_master WHERE type = 'table'", -1, &raw, nullptr);
            const SqliteStmt st(raw);
            while (st && sqlite3_step(st.get()) == SQLITE_ROW)
                names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
        }
        for (const QByteArray &name : names) {
            const QString upper = QString::fromUtf8(name).toUpper();
            if (isProtectedTable(upper) || plain_.count(upper) || shadowed_.count(upper))
                continue;
            bool company = false, user = false;
            const QByteArray info = "PRAGMA main.table_info(" + quoteIdent(QString::fromUtf8(name)).toUtf8() + ")";
            {
                sqlite3_stmt *raw = nullptr;
                sqlite3_prepare_v2(db_, info.constData(), -1, &raw, nullptr);
                const SqliteStmt st(raw);
                while (st && sqlite3_step(st.get()) == SQLITE_ROW) {
                    const QString col =
                        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1))).toUpper();
                    company = company || col == u"COD_EMPR";
                    user = user || col == u"COD_USUA";
                }
            }
            if (!company) {
                plain_.insert(upper);
                continue;
            }
            // The scope on the left: a client's own "COD_EMPR = 1" then
            // turns the view's term into the one-off check "vgn_company() = 1"
            // and is itself the index's bound. Written the other way round,
            // SQLite seeks by the scope and tests the client's term on every
            // row (two more steps a row for the same rows).
            QString where = QStringLiteral("vgn_company() = COD_EMPR");
            // Scope company 0 (a log asked for every company) opens a user's
            // own log rows of all companies, and nothing else.
            if (user && isUserLogTable(upper))
                where = QStringLiteral("(COD_EMPR = vgn_company() OR vgn_company() = 0) AND UPPER(RTRIM(COD_USUA)) = vgn_user()");
            const QString q = quoteIdent(QString::fromUtf8(name));
            const QByteArray view =
                QStringLiteral("CREATE TEMP VIEW %1 AS SELECT * FROM main.%1 WHERE %2").arg(q, where).toUtf8();
            char *err = nullptr;
            if (sqlite3_exec(db_, view.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
                // Without its view the table stays unreadable.
                logWarning("reader.view_failed", {{"table", upper}, {"error", QString::fromUtf8(err ? err : "")}});
                sqlite3_free(err);
                continue;
            }
            shadowed_.insert(upper);
        }
    }

    static int authorize(void *self, int action, const char *a, const char *b, const char *dbName, const char *view)
    {
        auto *r = static_cast<SqliteReader *>(self);
        if (r->internal_)
            return action == SQLITE_PRAGMA || action == SQLITE_READ || action == SQLITE_SELECT || action == SQLITE_TRANSACTION
                       ? SQLITE_OK
                       : SQLITE_DENY;
        switch (action) {
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            return b && allowedFunctions().count(QByteArray(b).toLower()) ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_READ: {
            if (!a)
                return SQLITE_DENY;
            const QString table = QString::fromUtf8(a).toUpper();
            if (isProtectedTable(table))
                return SQLITE_DENY;
            // No database: a WITH table or a subquery, or a table named
            // without its schema and read for no column (SELECT 1 FROM T).
            // An unqualified name finds the shadowing view first, and a
            // protected name was refused above.
            if (!dbName)
                return SQLITE_OK;
            const QByteArray db(dbName);
            if (db == "temp")
                return r->shadowed_.count(table) ? SQLITE_OK : SQLITE_DENY;
            if (db != "main")
                return SQLITE_DENY;
            if (r->shadowed_.count(table))
                return view && QString::fromUtf8(view).toUpper() == table ? SQLITE_OK : SQLITE_DENY;
            if (r->plain_.count(table))
                return SQLITE_OK;
            r->unknownTable_ = true;
            return SQLITE_DENY;
        }
        default:
            return SQLITE_DENY;
        }
    }

    static int progress(void *self)
    {
        auto *r = static_cast<SqliteReader *>(self);
        // Asking the call whether it was cancelled costs more than the
        // thousand steps between two calls here: it is asked every 32nd
        // time, some hundred microseconds apart.
        if ((++r->progressCalls_ & 31u) == 0 && r->limits_.cancelled && r->limits_.cancelled()) {
            r->cancelled_ = true;
            return 1;
        }
        if (Clock::now() > r->end_) {
            r->timedOut_ = true;
            return 1;
        }
        return 0;
    }

    static void scopeCompany(sqlite3_context *ctx, int, sqlite3_value **)
    {
        sqlite3_result_int(ctx, static_cast<SqliteReader *>(sqlite3_user_data(ctx))->scope_.company);
    }
    static void scopeUser(sqlite3_context *ctx, int, sqlite3_value **)
    {
        const QByteArray &u = static_cast<SqliteReader *>(sqlite3_user_data(ctx))->scopeUser_;
        sqlite3_result_text(ctx, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }

    const ServerConfig &cfg_;
    ResultMemory &memory_;
    sqlite3 *db_ = nullptr;
    ReaderScope scope_;
    QByteArray scopeUser_;
    ReaderLimits limits_;
    Clock::time_point end_{};
    bool timedOut_ = false, cancelled_ = false, unknownTable_ = false, internal_ = false, inTransaction_ = false;
    unsigned progressCalls_ = 0;
    std::set<QString> plain_, shadowed_;
    SqliteStmt schemaVersionStmt_;
    int schemaVersion_ = -1;
    std::vector<Kept> kept_; // most recently used first
    ReaderError lastError_{ReaderError::Failed, QString(), QString()};
};

SqliteResult::SqliteResult(SqliteReader &c, QString sql, SqliteStmt st, QSqlRecord record)
    : c_(c), meter_(c.config(), c.memory(), c.limits()), sql_(std::move(sql)), st_(std::move(st)), record_(std::move(record))
{
    // The first step runs the statement; the declared types are known
    // before it, the values of expression columns after it.
    const int n = sqlite3_column_count(st_.get());
    c_.limitValues(st_.get());
    const int prepares = sqlite3_stmt_status(st_.get(), SQLITE_STMTSTATUS_REPREPARE, 0);
    const bool row = step();
    // Prepared again by SQLite on its way (the schema moved): the kept
    // layout may no longer be the statement's.
    if (record_.count() != n || sqlite3_stmt_status(st_.get(), SQLITE_STMTSTATUS_REPREPARE, 0) != prepares) {
        record_.clear();
        for (int i = 0; i < n; ++i)
            record_.append(QSqlField(QString::fromUtf8(sqlite3_column_name(st_.get(), i)),
                                     sqliteDeclType(sqlite3_column_decltype(st_.get(), i))));
    }
    pending_ = row;
}

SqliteResult::~SqliteResult()
{
    meter_.end();
    c_.unlimitValues();
    // A statement that failed (a timeout, a refusal at its re-prepare) is
    // not kept: the next call prepares it afresh and meets the checks again.
    if (st_ && !failed_)
        c_.keep(sql_, std::move(st_), record_);
}

bool SqliteResult::step()
{
    const int rc = sqlite3_step(st_.get());
    if (rc == SQLITE_ROW) {
        sqlite3_stmt *st = st_.get();
        int64_t bytes = 0;
        for (int i = 0, n = sqlite3_column_count(st); i < n; ++i) {
            const int type = sqlite3_column_type(st, i);
            bytes += type == SQLITE_TEXT || type == SQLITE_BLOB ? sqlite3_column_bytes(st, i) : 8;
        }
        try {
            meter_.row(bytes);
        } catch (const ReaderError &) {
            done_ = true;
            failed_ = true;
            throw;
        }
        return true;
    }
    meter_.end();
    done_ = true;
    if (rc == SQLITE_DONE)
        return false;
    failed_ = true;
    throw c_.errorOf(sqlite3_errcode(sqlite3_db_handle(st_.get())) ? sqlite3_extended_errcode(sqlite3_db_handle(st_.get())) : rc);
}

bool SqliteResult::next()
{
    if (pending_) {
        pending_ = false;
        return true;
    }
    if (done_)
        return false;
    return step();
}

QVariant SqliteResult::value(int i) const
{
    switch (sqlite3_column_type(st_.get(), i)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(st_.get(), i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st_.get(), i));
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char *>(sqlite3_column_blob(st_.get(), i)), sqlite3_column_bytes(st_.get(), i)));
    case SQLITE_NULL:
        return QVariant(i < record_.count() ? record_.field(i).metaType() : QMetaType());
    default:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st_.get(), i)),
                                          sqlite3_column_bytes(st_.get(), i)));
    }
}

bool SqliteResult::utf8Text(int i, std::string_view &text) const
{
    if (sqlite3_column_type(st_.get(), i) != SQLITE_TEXT)
        return false;
    const auto *p = sqlite3_column_text(st_.get(), i);
    const int n = sqlite3_column_bytes(st_.get(), i);
    if (!p || n < 0 || !plainUtf8(p, size_t(n)))
        return false;
    text = std::string_view(reinterpret_cast<const char *>(p), size_t(n));
    return true;
}

bool SqliteResult::raw(int i, RawValue &out) const
{
    switch (sqlite3_column_type(st_.get(), i)) {
    case SQLITE_INTEGER:
        out.kind = RawValue::Integer;
        out.integer = sqlite3_column_int64(st_.get(), i);
        return true;
    case SQLITE_FLOAT:
        out.kind = RawValue::Real;
        out.real = sqlite3_column_double(st_.get(), i);
        return true;
    case SQLITE_NULL:
        out.kind = RawValue::Null;
        return true;
    case SQLITE_TEXT: {
        const auto *p = sqlite3_column_text(st_.get(), i);
        const int n = sqlite3_column_bytes(st_.get(), i);
        if (!p || n < 0)
            return false;
        out.kind = RawValue::Text;
        out.text = std::string_view(reinterpret_cast<const char *>(p), size_t(n));
        return true;
    }
    default:
        return false;
    }
}

} // namespace

ReaderConnectionPtr openSqliteReader(const QString &path, const ServerConfig &cfg, ResultMemory &memory)
{
    return ReaderConnectionPtr(new SqliteReader(path, cfg, memory));
}

} // namespace vgn::server
