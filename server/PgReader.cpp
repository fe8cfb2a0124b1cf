#include "server/PgReader.h"

#include "server/ReaderAccess.h"
#include "server/SqlText.h"

#include <QSqlField>
#include <QTimeZone>

#include <libpq-fe.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vgn::server {

namespace {

QMetaType pgMetaType(Oid oid)
{
    switch (oid) {
    case 16:
        return QMetaType(QMetaType::Bool);
    case 20:
        return QMetaType(QMetaType::LongLong);
    case 21:
    case 23:
        return QMetaType(QMetaType::Int);
    case 26:
        return QMetaType(QMetaType::UInt);
    case 700:
    case 701:
    case 1700:
        return QMetaType(QMetaType::Double);
    case 1082:
        return QMetaType(QMetaType::QDate);
    case 1083:
    case 1266:
        return QMetaType(QMetaType::QTime);
    case 1114:
    case 1184:
        return QMetaType(QMetaType::QDateTime);
    case 17:
        return QMetaType(QMetaType::QByteArray);
    default:
        return QMetaType(QMetaType::QString);
    }
}

QVariant pgValue(const char *text, int len, Oid oid)
{
    const QByteArray raw = QByteArray::fromRawData(text, len);
    switch (oid) {
    case 16:
        return QVariant(raw == "t");
    case 20:
        return QVariant(raw.toLongLong());
    case 21:
    case 23:
        return QVariant(raw.toInt());
    case 26:
        return QVariant(raw.toUInt());
    case 700:
    case 701:
    case 1700:
        return QVariant(raw.toDouble());
    case 1082:
        return QVariant(QDate::fromString(QString::fromLatin1(raw), Qt::ISODate));
    case 1083:
    case 1266:
        return QVariant(QTime::fromString(QString::fromLatin1(raw.left(12)), Qt::ISODateWithMs));
    case 1114: {
        QDateTime dt = QDateTime::fromString(QString::fromLatin1(raw), Qt::ISODateWithMs);
        if (!dt.isValid())
            dt = QDateTime::fromString(QString::fromLatin1(raw), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return QVariant(dt);
    }
    case 1184: {
        QString s = QString::fromLatin1(raw);
        // "+05" is not ISO 8601; "+05:00" is.
        if (s.size() > 3 && (s[s.size() - 3] == u'+' || s[s.size() - 3] == u'-'))
            s += QStringLiteral(":00");
        return QVariant(QDateTime::fromString(s, Qt::ISODateWithMs).toLocalTime());
    }
    case 17: {
        if (raw.startsWith("\\x"))
            return QVariant(QByteArray::fromHex(raw.mid(2)));
        size_t n = 0;
        unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &n);
        QByteArray out(reinterpret_cast<const char *>(bytes), qsizetype(n));
        PQfreemem(bytes);
        return QVariant(out);
    }
    default:
        return QVariant(QString::fromUtf8(raw));
    }
}

// '?' placeholders become $1, $2...; the lexer knows literals and comments.
QString numberPlaceholders(const QString &sql)
{
    std::vector<SqlToken> tokens;
    try {
        tokens = tokenizeSql(sql);
    } catch (const SqlTextError &) {
        return sql; // the database reports the unterminated text itself
    }
    QString out;
    int last = 0, n = 0;
    for (const SqlToken &t : tokens) {
        if (t.kind != SqlToken::Symbol || t.text != u"?")
            continue;
        out += QStringView(sql).mid(last, t.pos - last);
        out += u'$' + QString::number(++n);
        last = t.pos + 1;
    }
    if (n == 0)
        return sql;
    out += QStringView(sql).mid(last);
    return out;
}

// What vgn_row_fits raises for a row past its bound.
constexpr const char *kRowTooLargeState = "VGR01";

// A client statement as the reader sends it: '?' placeholders numbered,
// and, where the statement is one query that can stand as a subquery, the
// database's own check of each row's size around it. libpq reads a row for
// as long as its bytes keep arriving, so a row of up to a gigabyte would be
// in this process before the size of what was read could be looked at: the
// database refuses the row before sending any of it instead. The text of
// the whole row bounds the bytes of its values from above (the quoting of a
// composite's text at most doubles them); the exact limit stays the
// server's own, on the values as they arrive. The outer query keeps the
// columns (names and types) and the order of the rows of the statement: a
// filter over a subquery scan reorders nothing, and a subquery with ORDER
// BY is never merged into the outer query. Anything else (FETCH of the
// server's cursor, a text of several statements, SELECT ... INTO) goes as
// it is, for the database to answer as before.
QByteArray readerStatementText(const QString &sql, const QString &rowCheck)
{
    std::vector<SqlToken> tokens;
    try {
        tokens = tokenizeSql(sql);
    } catch (const SqlTextError &) {
        return sql.toUtf8(); // the database reports the unterminated text itself
    }
    size_t used = tokens.size();
    while (used > 0 && tokens[used - 1].kind == SqlToken::Symbol && tokens[used - 1].text == u";")
        --used;
    bool wrap = !rowCheck.isEmpty() && used > 0;
    if (wrap) {
        const SqlToken &first = tokens.front();
        wrap = first.kind == SqlToken::Symbol ? first.text == u"("
               : first.kind == SqlToken::Word ? first.text.compare(u"SELECT", Qt::CaseInsensitive) == 0
                                                    || first.text.compare(u"WITH", Qt::CaseInsensitive) == 0
                                                    || first.text.compare(u"VALUES", Qt::CaseInsensitive) == 0
                                                    || first.text.compare(u"TABLE", Qt::CaseInsensitive) == 0
                                              : false;
    }
    for (size_t k = 0; wrap && k < used; ++k) {
        const SqlToken &t = tokens[k];
        if ((t.kind == SqlToken::Symbol && t.text == u";")
            || (t.kind == SqlToken::Word && t.text.compare(u"INTO", Qt::CaseInsensitive) == 0))
            wrap = false;
    }
    // A trailing ';' would not close inside the parentheses (a trailing
    // line comment ends at the line break put before them).
    const int end = wrap && used < tokens.size() ? tokens[used].pos : int(sql.size());
    QString out;
    // OFFSET 0 keeps the statement a plan of its own: the check is never
    // pushed into its scans, where it would change their estimates.
    if (wrap)
        out += QStringLiteral("SELECT vgn_row.* FROM (SELECT * FROM (");
    int last = 0, n = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const SqlToken &t = tokens[k];
        if (t.pos >= end)
            break;
        if (t.kind != SqlToken::Symbol || t.text != u"?")
            continue;
        out += QStringView(sql).mid(last, t.pos - last);
        out += u'$' + QString::number(++n);
        last = t.pos + 1;
    }
    out += QStringView(sql).mid(last, end - last);
    if (wrap)
        out += QStringLiteral("\n) vgn_stmt OFFSET 0) vgn_row WHERE ") + rowCheck;
    return out.toUtf8();
}

// The condition on each row of a wrapped statement: the bare comparison
// for the rows that fit, the function (which raises kRowTooLargeState)
// only for the one that does not. Every name is qualified: nothing the
// reader's search_path finds first stands in for them.
QString rowCheckSql(const QString &schema, int maxRowBytes)
{
    const QString bound = QString::number(2 * int64_t(maxRowBytes) + 65536);
    return QStringLiteral("pg_catalog.octet_length((vgn_row.*)::text) <= %1 OR "
                          "%2.vgn_row_fits(pg_catalog.octet_length((vgn_row.*)::text), %1)")
        .arg(bound, quoteIdent(schema));
}

class PgReader;

class PgResult final : public ReaderResult {
public:
    explicit PgResult(PgReader &c);
    ~PgResult() override;
    const QSqlRecord &record() const override { return record_; }
    bool next() override;
    QVariant value(int column) const override;
    bool utf8Text(int column, std::string_view &text) const override;
    bool raw(int column, RawValue &out) const override;

private:
    void take(PGresult *r);
    PgReader &c_;
    ResultMeter meter_;
    PGresult *row_ = nullptr;
    QSqlRecord record_;
    std::vector<Oid> types_;
    bool pending_ = false;
    bool done_ = false;
};

// Parameter values as libpq takes them: texts, except byte arrays sent as
// binary bytea.
struct PgParams {
    std::vector<QByteArray> texts;
    std::vector<const char *> ptrs;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;

    explicit PgParams(const QVariantList &values)
        : texts(size_t(values.size())), ptrs(size_t(values.size()), nullptr), lengths(size_t(values.size()), 0),
          formats(size_t(values.size()), 0), types(size_t(values.size()), 0)
    {
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values[i];
            if (v.isNull())
                continue;
            QByteArray &t = texts[size_t(i)];
            switch (v.metaType().id()) {
            case QMetaType::Bool:
                t = v.toBool() ? "t" : "f";
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                t = QByteArray::number(v.toDouble(), 'g', 17);
                break;
            case QMetaType::QDateTime:
                t = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
                break;
            case QMetaType::QDate:
                t = v.toDate().toString(Qt::ISODate).toUtf8();
                break;
            case QMetaType::QTime:
                t = v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
                break;
            case QMetaType::QByteArray:
                t = v.toByteArray();
                formats[size_t(i)] = 1;
                types[size_t(i)] = 17;
                break;
            default:
                t = v.toString().toUtf8();
                break;
            }
            ptrs[size_t(i)] = t.constData();
            lengths[size_t(i)] = int(t.size());
        }
    }
};

class PgReader final : public ReaderConnection {
public:
    PgReader(Database &owner, const ServerConfig &cfg, ResultMemory &memory) : owner_(owner), cfg_(cfg), memory_(memory)
    {
        const DbUrl &u = owner.url();
        std::vector<QByteArray> keys = {"host", "port", "dbname", "user", "application_name"};
        std::vector<QByteArray> vals = {u.host.toUtf8(), QByteArray::number(u.port), u.database.toUtf8(), cfg.readerUser.toUtf8(),
                                        "vgnserver-reader"};
        if (!cfg.readerPassword.isEmpty()) {
            keys.push_back("password");
            vals.push_back(cfg.readerPassword.toUtf8());
        }
        for (const QString &opt : u.options.split(u';', Qt::SkipEmptyParts)) {
            const qsizetype eq = opt.indexOf(u'=');
            if (eq <= 0 || opt.left(eq) == u"application_name")
                continue;
            keys.push_back(opt.left(eq).trimmed().toUtf8());
            vals.push_back(opt.mid(eq + 1).trimmed().toUtf8());
        }
        std::vector<const char *> k, v;
        for (size_t i = 0; i < keys.size(); ++i) {
            k.push_back(keys[i].constData());
            v.push_back(vals[i].constData());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        conn_ = PQconnectdbParams(k.data(), v.data(), 0);
        if (PQstatus(conn_) != CONNECTION_OK) {
            const QString why = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
            PQfinish(conn_);
            conn_ = nullptr;
            throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("reader connection failed: %1").arg(why));
        }
        pid_ = PQbackendPID(conn_);
        rowCheck_ = rowCheckSql(scalar(owner.writer(), QStringLiteral("SELECT current_schema()")).toString(), cfg.maxRowBytes);
        // The socket's buffer is what one read may bring beyond the row
        // under way: kept small (the kernel would grow it to tens of
        // megabytes), so that a row too large is stopped close to the
        // limit, and a row within it is never taken for one past it.
        const int fd = PQsocket(conn_);
        int size = 512 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        socklen_t len = sizeof size;
        if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0)
            size = 4 << 20;
        rowSlack_ = 2 * int64_t(size) + (64 << 10);
    }
    ~PgReader() override
    {
        if (conn_)
            PQfinish(conn_);
    }

    void begin(const ReaderScope &scope, const ReaderLimits &limits, bool held) override
    {
        limits_ = limits;
        held_ = held;
        cancelSent_ = false;
        cancelledByCall_ = false;
        statementsInTransaction_ = 0;
        if (!published_ || !(*published_ == scope)) {
            // The row policies read the scope of this backend from a table
            // only the owner writes: a setting would be forgeable by the
            // client's own statement (set_config is open to every role).
            execSql(
                owner_.writer(),
                QStringLiteral("INSERT INTO VGN_READER_SCOPE (PID, COD_EMPR, USER_CODE) VALUES (?, ?, ?) "
                               "ON CONFLICT (PID) DO UPDATE SET COD_EMPR = EXCLUDED.COD_EMPR, USER_CODE = EXCLUDED.USER_CODE"),
                {pid_, scope.company, scope.user.left(8)});
            published_ = scope;
        }
        // A read-only transaction at REPEATABLE READ never fails to
        // serialize: it only keeps its first statement's snapshot.
        const QByteArray setup =
            QStringLiteral("BEGIN TRANSACTION %1READ ONLY; %2%3")
                .arg(held ? QStringLiteral("ISOLATION LEVEL REPEATABLE READ ") : QString())
                .arg(QString::fromLatin1(limitsSql()))
                .arg(limits.parallel ? QString() : QStringLiteral("; SET LOCAL max_parallel_workers_per_gather = 0"))
                .toUtf8();
        PGresult *r = PQexec(conn_, setup.constData());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        const QString why = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        PQclear(r);
        if (!ok) {
            broken_ = true;
            throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("reader transaction: %1").arg(why));
        }
        inTransaction_ = true;
    }

    std::unique_ptr<ReaderResult> query(const QString &sqlIn, const QVariantList &values) override
    {
        if (active_)
            throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("a reader result is still open"));
        const QByteArray sql = readerStatementText(sqlIn, limits_.storedColumns ? QString() : rowCheck_);
        const PgParams p(values);
        startStatement();
        // A statement without parameters runs on the plan made the first
        // time, whatever the settings since: one planned for workers and
        // one planned without are kept apart.
        QByteArray key = sql;
        key.append('\0').append(limits_.parallel ? 'p' : 's');
        key.append(reinterpret_cast<const char *>(p.types.data()), qsizetype(p.types.size() * sizeof(Oid)));
        try {
            return run(key, sql, p.types, p.ptrs, p.lengths, p.formats);
        } catch (const ReaderError &e) {
            // The statement kept under that name is gone (a client's
            // DEALLOCATE) or was prepared for another layout of its tables:
            // everything kept is let go and the call runs once more on a
            // transaction of its own.
            const bool stale =
                e.detail().startsWith(u"[26000]") || (e.detail().startsWith(u"[0A000]") && e.detail().contains(u"cached plan"));
            // A held snapshot cannot be taken again: the lease fails instead.
            if (!stale || !published_ || !inTransaction_ || held_)
                throw;
            forgetKept_ = true;
            if (!end())
                throw;
            begin(*published_, limits_, false);
            startStatement();
            return run(key, sql, p.types, p.ptrs, p.lengths, p.formats);
        }
    }

    // Cursor commands (DECLARE, MOVE) are not kept: each names a cursor of
    // the transaction it runs in.
    int64_t command(const QString &sqlIn, const QVariantList &values) override
    {
        if (active_)
            throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("a reader result is still open"));
        const QByteArray sql = numberPlaceholders(sqlIn).toUtf8();
        const PgParams p(values);
        startStatement();
        // The extended protocol carries exactly one statement: a text that
        // holds several is refused by the database itself.
        if (!PQsendQueryParams(conn_, sql.constData(), int(p.ptrs.size()), p.types.data(), p.ptrs.data(), p.lengths.data(),
                               p.formats.data(), 0))
            sendFailed();
        active_ = true;
        int64_t rows = -1;
        std::optional<ReaderError> failure;
        while (PGresult *r = nextResult()) {
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_COMMAND_OK)
                rows = QByteArray(PQcmdTuples(r)).toLongLong();
            else if (!failure)
                failure = st == PGRES_TUPLES_OK
                              ? ReaderError(ReaderError::Failed, failedText(), QStringLiteral("a command answered rows"))
                              : errorOf(r);
            PQclear(r);
        }
        if (failure)
            throw *failure;
        return rows;
    }

    // Waits for the next result, cancelling the statement on the server
    // when the call is cancelled, its deadline has passed or it has run
    // longer than its time limit (by the server's own clock as well as the
    // database's). A row that arrives larger than a row may be is not read
    // in full: the connection is dropped when its bytes pass the limit, and
    // the call told so (or, while draining, the rest left unread).
    PGresult *nextResult(bool draining = false)
    {
        while (PQisBusy(conn_)) {
            const int fd = PQsocket(conn_);
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 50);
            if (!cancelSent_) {
                const bool cancelled = limits_.cancelled && limits_.cancelled();
                const auto now = Clock::now();
                const bool late = (limits_.deadline != Clock::time_point::max() && now > limits_.deadline) || now > statementEnd_;
                if (cancelled || late) {
                    cancelledByCall_ = cancelled;
                    sendCancel();
                }
            }
            // Nothing is read from the socket between two results but here:
            // what it has read when the first read after a result begins is
            // what it had read at that result.
            if (markStale_) {
                resultMark_ = readSoFar();
                markStale_ = false;
            }
            if (!PQconsumeInput(conn_)) {
                broken_ = true;
                break;
            }
            // No complete result is buffered while the connection is busy:
            // what was read since the last result belongs to the row under
            // way, or follows it by at most one read (the socket's buffer).
            if (readSoFar() - resultMark_ > int64_t(cfg_.maxRowBytes) + rowSlack_) {
                if (!cancelSent_)
                    sendCancel();
                broken_ = true;
                active_ = false;
                if (draining)
                    return nullptr;
                throw ReaderError(ReaderError::TooLong, rowTooLargeText(cfg_.maxRowBytes),
                                  QStringLiteral("a row past %1 bytes was still arriving").arg(readSoFar() - resultMark_));
            }
        }
        PGresult *r = PQgetResult(conn_);
        markStale_ = true;
        if (!r)
            active_ = false;
        return r;
    }

    ReaderError errorOf(PGresult *r)
    {
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const QString code = state ? QString::fromLatin1(state) : QString();
        const QString detail = QStringLiteral("[%1] %2").arg(code, QString::fromUtf8(PQresultErrorMessage(r)).trimmed());
        if (code == u"57014") {
            if (cancelledByCall_)
                return ReaderError(ReaderError::Cancelled, cancelledText(), detail);
            return ReaderError(ReaderError::Timeout, timeoutText(), detail);
        }
        if (code == u"55P03")
            return ReaderError(ReaderError::Timeout, timeoutText(), detail);
        if (code == QLatin1String(kRowTooLargeState))
            return ReaderError(ReaderError::TooLong, rowTooLargeText(cfg_.maxRowBytes), detail);
        if (code == u"42501" || code == u"25006" || code == u"0A000" || code == u"42P18" || code.startsWith(u"28"))
            return ReaderError(ReaderError::Denied, deniedText(), detail);
        if (code == u"42601" && detail.contains(u"multiple commands"))
            return ReaderError(ReaderError::Denied, oneStatementText(), detail);
        if (code.startsWith(u"42") || code.startsWith(u"22")) {
            const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            return syntaxError(QString::fromUtf8(primary ? primary : ""), detail);
        }
        if (code == u"54000" || code == u"53200")
            return ReaderError(ReaderError::Failed, failedText(), detail);
        return ReaderError(ReaderError::Failed, failedText(), detail);
    }

    // Reads and drops whatever the statement still has to send.
    void drain()
    {
        // A few rows left are read; a long remainder is cancelled on the
        // server rather than carried over the network.
        int left = 256;
        while (active_) {
            PGresult *r = nextResult(true);
            if (!r)
                break;
            PQclear(r);
            if (--left == 0 && !cancelSent_)
                sendCancel();
        }
        active_ = false;
    }

    bool end() override
    {
        drain();
        if (broken_ || PQstatus(conn_) != CONNECTION_OK)
            return false;
        if (!inTransaction_)
            return true;
        inTransaction_ = false;
        // Rolling back also undoes whatever settings the statement changed;
        // advisory locks survive a rollback and are dropped by hand, so that
        // a client statement can never keep one. Prepared statements survive
        // it too: one a client's PREPARE made, or a kept one its DEALLOCATE
        // took away, could stand in for the server's own under a kept name,
        // so the connection's prepared statements are counted every time.
        QByteArray sql = "ROLLBACK; ";
        if (forgetKept_) {
            sql += "DEALLOCATE ALL; ";
            kept_.clear();
            forgetKept_ = false;
        }
        for (const std::string &name : evicted_)
            sql += "DEALLOCATE " + QByteArray::fromStdString(name) + "; ";
        evicted_.clear();
        sql += "SELECT pg_advisory_unlock_all(), (SELECT count(*) FROM pg_prepared_statements WHERE from_sql), "
               "(SELECT count(*) FROM pg_prepared_statements WHERE NOT from_sql)";
        PGresult *r = PQexec(conn_, sql.constData());
        bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        const bool foreign = ok
                             && (QByteArray(PQgetvalue(r, 0, 1)) != "0"
                                 || QByteArray(PQgetvalue(r, 0, 2)).toULongLong() != qulonglong(kept_.size()));
        PQclear(r);
        if (ok && foreign) {
            kept_.clear();
            PGresult *d = PQexec(conn_, "DEALLOCATE ALL");
            ok = PQresultStatus(d) == PGRES_COMMAND_OK;
            PQclear(d);
        }
        return ok;
    }

    bool alive() override
    {
        // The first read takes the server's farewell, the second finds the
        // closed socket; on a live connection both return at once.
        for (int i = 0; i < 2 && PQstatus(conn_) == CONNECTION_OK; ++i)
            PQconsumeInput(conn_);
        return PQstatus(conn_) == CONNECTION_OK && !broken_;
    }

private:
    // Runs a statement under the name it was prepared with on this
    // connection, preparing it first when it has none yet.
    std::unique_ptr<ReaderResult> run(const QByteArray &key, const QByteArray &sql, const std::vector<Oid> &types,
                                      const std::vector<const char *> &ptrs, const std::vector<int> &lengths,
                                      const std::vector<int> &formats)
    {
        std::string name;
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->first != key)
                continue;
            name = it->second;
            if (it != kept_.begin())
                std::rotate(kept_.begin(), it, it + 1);
            break;
        }
        if (name.empty()) {
            name = "vgn_reader_" + std::to_string(++prepared_);
            // The extended protocol carries exactly one statement: a text
            // that holds several is refused by the database itself.
            if (!PQsendPrepare(conn_, name.c_str(), sql.constData(), int(types.size()), types.data()))
                sendFailed();
            active_ = true;
            PGresult *failure = nullptr;
            while (PGresult *r = nextResult()) {
                if (PQresultStatus(r) != PGRES_COMMAND_OK && !failure)
                    failure = r;
                else
                    PQclear(r);
            }
            if (failure) {
                ReaderError e = errorOf(failure);
                PQclear(failure);
                throw e;
            }
            if (kept_.size() >= kKeptStatements) {
                evicted_.push_back(kept_.back().second);
                kept_.pop_back();
            }
            kept_.insert(kept_.begin(), {key, name});
        }
        if (!PQsendQueryPrepared(conn_, name.c_str(), int(ptrs.size()), ptrs.data(), lengths.data(), formats.data(), 0))
            sendFailed();
        PQsetSingleRowMode(conn_);
        active_ = true;
        return std::make_unique<PgResult>(*this);
    }

    // The limits of a statement: set with the transaction and again before
    // each later statement of it, so that none of them inherits a limit
    // that an earlier statement changed for the rest of the transaction.
    // An idle transaction (a held snapshot whose run went away) ends too.
    QByteArray limitsSql() const
    {
        return QStringLiteral("SET LOCAL statement_timeout = %1; SET LOCAL lock_timeout = %2; "
                              "SET LOCAL idle_in_transaction_session_timeout = %3")
            .arg(budgetMs(limits_, cfg_.statementTimeoutMs))
            .arg(std::min<int64_t>(cfg_.lockTimeoutMs, budgetMs(limits_, cfg_.lockTimeoutMs)))
            .arg(std::max(cfg_.statementTimeoutMs, 60000))
            .toUtf8();
    }

    void startStatement()
    {
        // A little after the database's own limit: its error, which says
        // which limit it was, comes first when it works.
        statementEnd_ = Clock::now() + std::chrono::milliseconds(budgetMs(limits_, cfg_.statementTimeoutMs) + 250);
        markStale_ = true;
        if (!inTransaction_ || statementsInTransaction_++ == 0)
            return;
        PGresult *r = PQexec(conn_, limitsSql().constData());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        const QString why = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        PQclear(r);
        if (!ok) {
            broken_ = true;
            throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("reader limits: %1").arg(why));
        }
    }

    // Bytes the connection has read from its socket: what the kernel
    // received less what still waits in the socket. 0 where the kernel
    // does not tell (the row is then measured once read, as a whole).
    int64_t readSoFar() const
    {
        const int fd = PQsocket(conn_);
        tcp_info info{};
        socklen_t len = sizeof info;
        if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0
            || len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            return 0;
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0)
            waiting = 0;
        return int64_t(info.tcpi_bytes_received) - waiting;
    }

    [[noreturn]] void sendFailed()
    {
        broken_ = true;
        throw ReaderError(ReaderError::Failed, failedText(),
                          QStringLiteral("reader send: %1").arg(QString::fromUtf8(PQerrorMessage(conn_)).trimmed()));
    }

    void sendCancel()
    {
        cancelSent_ = true;
        if (PGcancel *c = PQgetCancel(conn_)) {
            char buf[256];
            PQcancel(c, buf, sizeof buf);
            PQfreeCancel(c);
        }
    }

    Database &owner_;
    const ServerConfig &cfg_;
    ResultMemory &memory_;
    PGconn *conn_ = nullptr;
    int pid_ = 0;
    QString rowCheck_; // the condition readerStatementText puts on each row
    std::optional<ReaderScope> published_;
    ReaderLimits limits_;
    bool inTransaction_ = false;
    bool held_ = false;
    bool active_ = false;
    bool broken_ = false;
    bool cancelSent_ = false;
    bool cancelledByCall_ = false;
    int statementsInTransaction_ = 0;
    Clock::time_point statementEnd_ = Clock::time_point::max();
    int64_t resultMark_ = 0; // readSoFar() at the last result
    bool markStale_ = true;
    int64_t rowSlack_ = 0;
    // Statements prepared on this connection, by text and parameter types,
    // most recently used first; names evicted wait for the end of the call.
    static constexpr size_t kKeptStatements = 32;
    std::vector<std::pair<QByteArray, std::string>> kept_;
    std::vector<std::string> evicted_;
    uint64_t prepared_ = 0;
    bool forgetKept_ = false;
    friend class PgResult;
};

PgResult::PgResult(PgReader &c) : c_(c), meter_(c.cfg_, c.memory_, c.limits_)
{
    PGresult *r = c_.nextResult();
    if (!r)
        throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("no result from the reader"));
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
        ReaderError e = c_.errorOf(r);
        PQclear(r);
        c_.drain();
        throw e;
    }
    for (int i = 0; i < PQnfields(r); ++i) {
        types_.push_back(PQftype(r, i));
        record_.append(QSqlField(QString::fromUtf8(PQfname(r, i)), pgMetaType(types_.back())));
    }
    take(r);
}

PgResult::~PgResult()
{
    if (row_)
        PQclear(row_);
    c_.drain();
}

void PgResult::take(PGresult *r)
{
    if (row_)
        PQclear(row_);
    row_ = nullptr;
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
        int64_t bytes = 0;
        for (int i = 0; i < PQnfields(r); ++i)
            bytes += PQgetlength(r, 0, i);
        try {
            meter_.row(bytes);
        } catch (const ReaderError &) {
            PQclear(r);
            c_.drain();
            done_ = true;
            throw;
        }
        row_ = r;
        pending_ = true;
        return;
    }
    // The end of the rows: the statement's last result, then none.
    PQclear(r);
    meter_.end();
    c_.drain();
    done_ = true;
}

bool PgResult::next()
{
    if (pending_) {
        pending_ = false;
        return true;
    }
    if (done_)
        return false;
    PGresult *r = c_.nextResult();
    if (!r) {
        done_ = true;
        return false;
    }
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
        ReaderError e = c_.errorOf(r);
        PQclear(r);
        c_.drain();
        done_ = true;
        throw e;
    }
    take(r);
    if (pending_) {
        pending_ = false;
        return true;
    }
    return false;
}

QVariant PgResult::value(int column) const
{
    if (!row_ || column < 0 || column >= int(types_.size()))
        return {};
    if (PQgetisnull(row_, 0, column))
        return QVariant(record_.field(column).metaType());
    return pgValue(PQgetvalue(row_, 0, column), PQgetlength(row_, 0, column), types_[size_t(column)]);
}

bool PgResult::utf8Text(int column, std::string_view &text) const
{
    if (!row_ || column < 0 || column >= int(types_.size()) || PQgetisnull(row_, 0, column))
        return false;
    switch (types_[size_t(column)]) {
    case 16:
    case 17:
    case 20:
    case 21:
    case 23:
    case 26:
    case 700:
    case 701:
    case 1700:
    case 1082:
    case 1083:
    case 1266:
    case 1114:
    case 1184:
        return false; // values pgValue reads as something other than text
    default:
        break;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(PQgetvalue(row_, 0, column));
    const int n = PQgetlength(row_, 0, column);
    if (n < 0 || !plainUtf8(p, size_t(n)))
        return false;
    text = std::string_view(reinterpret_cast<const char *>(p), size_t(n));
    return true;
}

bool PgResult::raw(int column, RawValue &out) const
{
    if (!row_ || column < 0 || column >= int(types_.size()))
        return false;
    if (PQgetisnull(row_, 0, column)) {
        out.kind = RawValue::Null;
        return true;
    }
    const char *p = PQgetvalue(row_, 0, column);
    const char *end = p + PQgetlength(row_, 0, column);
    switch (types_[size_t(column)]) {
    case 20:
    case 21:
    case 23: {
        const auto [at, ec] = std::from_chars(p, end, out.integer);
        if (ec != std::errc() || at != end || at == p)
            return false;
        out.kind = RawValue::Integer;
        return true;
    }
    case 700:
    case 701:
    case 1700: {
        // Plain decimal forms only: NaN and the infinities are pgValue's.
        for (const char *c = p; c != end; ++c)
            if (!((*c >= '0' && *c <= '9') || *c == '.' || *c == '-' || *c == '+' || *c == 'e' || *c == 'E'))
                return false;
        const auto [at, ec] = std::from_chars(p, end, out.real);
        if (ec != std::errc() || at != end || at == p)
            return false;
        out.kind = RawValue::Real;
        return true;
    }
    case 1082:
    case 1114:
        out.kind = RawValue::Text;
        out.text = std::string_view(p, size_t(end - p));
        return true;
    default:
        return false;
    }
}

} // namespace

ReaderConnectionPtr openPgReader(Database &owner, const ServerConfig &cfg, ResultMemory &memory)
{
    return ReaderConnectionPtr(new PgReader(owner, cfg, memory));
}

} // namespace vgn::server
