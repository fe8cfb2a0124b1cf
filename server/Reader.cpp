#include "server/Reader.h"

#include "server/Log.h"
#include "server/SqlText.h"

#include "platform/data/LetterCase.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlField>
#include <QSqlQuery>
#include <QTimeZone>

#include <libpq-fe.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <cstddef>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string>

namespace vgn::server {

using Clock = std::chrono::steady_clock;

namespace {

QString quoteIdent(const QString &name) { return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"'; }

QString deniedText() { return QStringLiteral("La sentencia pide datos u operaciones que el servidor no permite a los clientes."); }
QString syntaxText() {
    return QStringLiteral("La sentencia no es válida: revise su escritura y los nombres de sus tablas, columnas y funciones.");
}
QString timeoutText() { return QStringLiteral("La consulta superó el tiempo máximo permitido y fue detenida."); }
QString cancelledText() { return QStringLiteral("La consulta fue cancelada."); }
QString failedText() { return QStringLiteral("La base de datos no pudo ejecutar la consulta."); }
QString oneStatementText() { return QStringLiteral("Se admite una sola sentencia por llamada."); }
QString rowTooLargeText(int maxRowBytes) {
    return QStringLiteral("Una fila del resultado supera el tamaño máximo de %1 bytes que admite el servidor; "
                          "pida menos columnas o valores más cortos.")
        .arg(maxRowBytes);
}
QString resultTooLargeText(int maxResultBytes) {
    return QStringLiteral("El resultado supera el tamaño máximo de %1 bytes que admite el servidor; acote la consulta.")
        .arg(maxResultBytes);
}
QString noMemoryText() {
    return QStringLiteral("El servidor no tiene memoria libre para más resultados en este momento; intente de nuevo en unos momentos.");
}

// A name the client's statement got wrong is the client's own text: it is
// told back, in Spanish, without the rest of what the database said.
ReaderError syntaxError(const QString &primary, const QString &detail) {
    static const QRegularExpression pg(QStringLiteral("^(relation|column|function) \"([^\"]+)\"( of relation \"[^\"]+\")? does not exist"));
    static const QRegularExpression lite(QStringLiteral("^no such (table|column|function): (\\S+)"));
    QRegularExpressionMatch m = pg.match(primary);
    if (!m.hasMatch()) m = lite.match(primary);
    if (m.hasMatch()) {
        const QString what = m.captured(1);
        QString name = m.captured(2).toUpper();
        const qsizetype paren = name.indexOf(u'(');
        if (paren > 0) name = name.left(paren);
        if (what == u"column") return ReaderError(ReaderError::Syntax, QStringLiteral("La columna %1 no existe.").arg(name), detail);
        if (what == u"function")
            return ReaderError(ReaderError::Syntax, QStringLiteral("La función %1 no existe o no está permitida.").arg(name), detail);
        return ReaderError(ReaderError::Syntax, QStringLiteral("La tabla %1 no existe o no se puede consultar.").arg(name), detail);
    }
    return ReaderError(ReaderError::Syntax, syntaxText(), detail);
}

// Remaining milliseconds until the statement's end, bounded by the
// statement's timeout (the call's own, else the configured one); at least 1
// (0 would mean "no limit" to PostgreSQL).
int64_t budgetMs(const ReaderLimits &limits, int configuredMs) {
    int64_t ms = limits.timeoutMs > 0 ? limits.timeoutMs : configuredMs;
    if (limits.deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - Clock::now()).count();
        ms = std::min<int64_t>(ms, left);
    }
    return std::max<int64_t>(ms, 1);
}

// Rows smaller than this are not counted against the server's result
// memory: a reader holds one row at a time, and the budget is there for
// the rows that can be large.
constexpr int64_t kCountedRowBytes = 64 * 1024;

// Measures the rows of one result as they arrive: refuses a row or a
// result past its limit, and holds the current row's bytes in the
// server's result memory until the next row comes or the result ends.
class ResultMeter {
public:
    ResultMeter(const ServerConfig &cfg, ResultMemory &memory, const ReaderLimits &limits)
        : cfg_(cfg), memory_(memory), deadline_(limits.deadline) {}
    ~ResultMeter() { end(); }
    ResultMeter(const ResultMeter &) = delete;
    ResultMeter &operator=(const ResultMeter &) = delete;

    void row(int64_t bytes) {
        end();
        if (bytes > cfg_.maxRowBytes)
            throw ReaderError(ReaderError::TooLong, rowTooLargeText(cfg_.maxRowBytes),
                              QStringLiteral("a row of %1 bytes refused").arg(bytes));
        total_ += bytes;
        if (total_ > cfg_.maxResultBytes)
            throw ReaderError(ReaderError::TooLong, resultTooLargeText(cfg_.maxResultBytes),
                              QStringLiteral("a result past %1 bytes refused").arg(total_));
        if (bytes < kCountedRowBytes) return;
        const Clock::time_point until =
            std::min(deadline_, Clock::now() + std::chrono::milliseconds(std::max(cfg_.lockTimeoutMs, 1000)));
        if (!memory_.take(bytes, until))
            throw ReaderError(ReaderError::Busy, noMemoryText(),
                              QStringLiteral("no result memory for a row of %1 bytes").arg(bytes));
        held_ = bytes;
    }
    // The rows are over: what the last one held is given back.
    void end() {
        if (held_) memory_.give(held_);
        held_ = 0;
    }

private:
    const ServerConfig &cfg_;
    ResultMemory &memory_;
    Clock::time_point deadline_;
    int64_t total_ = 0, held_ = 0;
};

} // namespace

bool ResultMemory::take(int64_t bytes, std::chrono::steady_clock::time_point until) {
    if (bytes > capacity_) return false;
    std::unique_lock lock(mutex_);
    if (!freed_.wait_until(lock, until, [&] { return used_ + bytes <= capacity_; })) return false;
    used_ += bytes;
    return true;
}

void ResultMemory::give(int64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    freed_.notify_all();
}

void checkStatementLength(const QString &sql, int maxBytes) {
    // UTF-16 units never outnumber the UTF-8 bytes, and a text of more
    // units than bytes allowed is refused without encoding it.
    if (sql.size() > maxBytes || sql.toUtf8().size() > maxBytes)
        throw ReaderError(ReaderError::TooLong,
                          QStringLiteral("La sentencia es demasiado larga: el servidor admite a lo sumo %1 bytes.").arg(maxBytes),
                          QStringLiteral("statement of %1 characters refused").arg(sql.size()));
}

bool isUserLogTable(const QString &table) {
    static const std::set<QString> logs = {QStringLiteral("GN_LOGPR"), QStringLiteral("GN_DLOGE"), QStringLiteral("GN_DLOGF"),
                                           QStringLiteral("GN_RGPRO")};
    return logs.count(table.toUpper()) > 0;
}

bool isProtectedTable(const QString &tableIn) {
    QString t = tableIn.trimmed().toUpper();
    if (t.contains(u'.')) return true; // a schema-qualified name reaches outside the suite's tables
    return t.startsWith(u"VGN_") || t.startsWith(u"SQLITE_") || t.startsWith(u"PG_") || t == u"INFORMATION_SCHEMA";
}

// ------------------------------------------------------------ connections

class ReaderConnection {
public:
    virtual ~ReaderConnection() = default;
    // `held`: every statement of the lease reads the one snapshot its
    // first statement took, instead of one of its own.
    virtual void begin(const ReaderScope &scope, const ReaderLimits &limits, bool held) = 0;
    // A later statement of a held lease gets the whole statement timeout
    // again, counted from now.
    virtual void restartClock() {}
    virtual std::unique_ptr<ReaderResult> query(const QString &sql, const QVariantList &values) = 0;
    // A statement of the server's own that answers no rows (a cursor's
    // DECLARE or MOVE): the rows its command tag counts.
    virtual int64_t command(const QString &sql, const QVariantList &values) {
        Q_UNUSED(sql);
        Q_UNUSED(values);
        throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("this reader runs no commands"));
    }
    // Ends what begin started; false when the connection cannot be reused.
    virtual bool end() = 0;
    // False for a connection the database server has dropped.
    virtual bool alive() { return true; }
};

namespace {

// Well-formed UTF-8 only: no overlong forms, surrogates or code points past
// U+10FFFF; anything else goes the way of value(), which replaces what it
// cannot read.
bool isValidUtf8(const unsigned char *p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) { ++i; continue; }
        size_t len = 0;
        unsigned cp = 0;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1Fu; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0Fu; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07u; }
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (p[i + k] & 0x3Fu);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// Text that QString::fromUtf8 reads back byte for byte: well-formed, and no
// byte-order mark at the start for its decoder to drop.
bool plainUtf8(const unsigned char *p, size_t n) {
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return false;
    return isValidUtf8(p, n);
}

// ---------------------------------------------------------- PostgreSQL

QMetaType pgMetaType(Oid oid) {
    switch (oid) {
    case 16: return QMetaType(QMetaType::Bool);
    case 20: return QMetaType(QMetaType::LongLong);
    case 21: case 23: return QMetaType(QMetaType::Int);
    case 26: return QMetaType(QMetaType::UInt);
    case 700: case 701: case 1700: return QMetaType(QMetaType::Double);
    case 1082: return QMetaType(QMetaType::QDate);
    case 1083: case 1266: return QMetaType(QMetaType::QTime);
    case 1114: case 1184: return QMetaType(QMetaType::QDateTime);
    case 17: return QMetaType(QMetaType::QByteArray);
    default: return QMetaType(QMetaType::QString);
    }
}

QVariant pgValue(const char *text, int len, Oid oid) {
    const QByteArray raw = QByteArray::fromRawData(text, len);
    switch (oid) {
    case 16: return QVariant(raw == "t");
    case 20: return QVariant(raw.toLongLong());
    case 21: case 23: return QVariant(raw.toInt());
    case 26: return QVariant(raw.toUInt());
    case 700: case 701: case 1700: return QVariant(raw.toDouble());
    case 1082: return QVariant(QDate::fromString(QString::fromLatin1(raw), Qt::ISODate));
    case 1083: case 1266: return QVariant(QTime::fromString(QString::fromLatin1(raw.left(12)), Qt::ISODateWithMs));
    case 1114: {
        QDateTime dt = QDateTime::fromString(QString::fromLatin1(raw), Qt::ISODateWithMs);
        if (!dt.isValid()) dt = QDateTime::fromString(QString::fromLatin1(raw), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return QVariant(dt);
    }
    case 1184: {
        QString s = QString::fromLatin1(raw);
        // "+05" is not ISO 8601; "+05:00" is.
        if (s.size() > 3 && (s[s.size() - 3] == u'+' || s[s.size() - 3] == u'-')) s += QStringLiteral(":00");
        return QVariant(QDateTime::fromString(s, Qt::ISODateWithMs).toLocalTime());
    }
    case 17: {
        if (raw.startsWith("\\x")) return QVariant(QByteArray::fromHex(raw.mid(2)));
        size_t n = 0;
        unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &n);
        QByteArray out(reinterpret_cast<const char *>(bytes), qsizetype(n));
        PQfreemem(bytes);
        return QVariant(out);
    }
    default: return QVariant(QString::fromUtf8(raw));
    }
}

// '?' placeholders become $1, $2...; the lexer knows literals and comments.
QString numberPlaceholders(const QString &sql) {
    std::vector<SqlToken> tokens;
    try {
        tokens = tokenizeSql(sql);
    } catch (const SqlTextError &) {
        return sql; // the database reports the unterminated text itself
    }
    QString out;
    int last = 0, n = 0;
    for (const SqlToken &t : tokens) {
        if (t.kind != SqlToken::Symbol || t.text != u"?") continue;
        out += QStringView(sql).mid(last, t.pos - last);
        out += u'$' + QString::number(++n);
        last = t.pos + 1;
    }
    if (n == 0) return sql;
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
QByteArray readerStatementText(const QString &sql, const QString &rowCheck) {
    std::vector<SqlToken> tokens;
    try {
        tokens = tokenizeSql(sql);
    } catch (const SqlTextError &) {
        return sql.toUtf8(); // the database reports the unterminated text itself
    }
    size_t used = tokens.size();
    while (used > 0 && tokens[used - 1].kind == SqlToken::Symbol && tokens[used - 1].text == u";") --used;
    bool wrap = !rowCheck.isEmpty() && used > 0;
    if (wrap) {
        const SqlToken &first = tokens.front();
        wrap = first.kind == SqlToken::Symbol ? first.text == u"("
               : first.kind == SqlToken::Word
                   ? first.text.compare(u"SELECT", Qt::CaseInsensitive) == 0 || first.text.compare(u"WITH", Qt::CaseInsensitive) == 0 ||
                         first.text.compare(u"VALUES", Qt::CaseInsensitive) == 0 ||
                         first.text.compare(u"TABLE", Qt::CaseInsensitive) == 0
                   : false;
    }
    for (size_t k = 0; wrap && k < used; ++k) {
        const SqlToken &t = tokens[k];
        if ((t.kind == SqlToken::Symbol && t.text == u";") || (t.kind == SqlToken::Word && t.text.compare(u"INTO", Qt::CaseInsensitive) == 0))
            wrap = false;
    }
    // A trailing ';' would not close inside the parentheses (a trailing
    // line comment ends at the line break put before them).
    const int end = wrap && used < tokens.size() ? tokens[used].pos : int(sql.size());
    QString out;
    // OFFSET 0 keeps the statement a plan of its own: the check is never
    // pushed into its scans, where it would change their estimates.
    if (wrap) out += QStringLiteral("SELECT vgn_row.* FROM (SELECT * FROM (");
    int last = 0, n = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const SqlToken &t = tokens[k];
        if (t.pos >= end) break;
        if (t.kind != SqlToken::Symbol || t.text != u"?") continue;
        out += QStringView(sql).mid(last, t.pos - last);
        out += u'$' + QString::number(++n);
        last = t.pos + 1;
    }
    out += QStringView(sql).mid(last, end - last);
    if (wrap) out += QStringLiteral("\n) vgn_stmt OFFSET 0) vgn_row WHERE ") + rowCheck;
    return out.toUtf8();
}

// The condition on each row of a wrapped statement: the bare comparison
// for the rows that fit, the function (which raises kRowTooLargeState)
// only for the one that does not. Every name is qualified: nothing the
// reader's search_path finds first stands in for them.
QString rowCheckSql(const QString &schema, int maxRowBytes) {
    const QString bound = QString::number(2 * int64_t(maxRowBytes) + 65536);
    return QStringLiteral("pg_catalog.octet_length((vgn_row.*)::text) <= %1 OR %2.vgn_row_fits(pg_catalog.octet_length((vgn_row.*)::text), %1)")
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
          formats(size_t(values.size()), 0), types(size_t(values.size()), 0) {
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values[i];
            if (v.isNull()) continue;
            QByteArray &t = texts[size_t(i)];
            switch (v.metaType().id()) {
            case QMetaType::Bool: t = v.toBool() ? "t" : "f"; break;
            case QMetaType::Double: case QMetaType::Float: t = QByteArray::number(v.toDouble(), 'g', 17); break;
            case QMetaType::QDateTime: t = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8(); break;
            case QMetaType::QDate: t = v.toDate().toString(Qt::ISODate).toUtf8(); break;
            case QMetaType::QTime: t = v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8(); break;
            case QMetaType::QByteArray:
                t = v.toByteArray();
                formats[size_t(i)] = 1;
                types[size_t(i)] = 17;
                break;
            default: t = v.toString().toUtf8(); break;
            }
            ptrs[size_t(i)] = t.constData();
            lengths[size_t(i)] = int(t.size());
        }
    }
};

class PgReader final : public ReaderConnection {
public:
    PgReader(Database &owner, const ServerConfig &cfg, ResultMemory &memory) : owner_(owner), cfg_(cfg), memory_(memory) {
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
            if (eq <= 0 || opt.left(eq) == u"application_name") continue;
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
        if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) size = 4 << 20;
        rowSlack_ = 2 * int64_t(size) + (64 << 10);
    }
    ~PgReader() override {
        if (conn_) PQfinish(conn_);
    }

    void begin(const ReaderScope &scope, const ReaderLimits &limits, bool held) override {
        limits_ = limits;
        held_ = held;
        cancelSent_ = false;
        cancelledByCall_ = false;
        statementsInTransaction_ = 0;
        if (!published_ || !(*published_ == scope)) {
            // The row policies read the scope of this backend from a table
            // only the owner writes: a setting would be forgeable by the
            // client's own statement (set_config is open to every role).
            execSql(owner_.writer(),
                    QStringLiteral("INSERT INTO VGN_READER_SCOPE (PID, COD_EMPR, USER_CODE) VALUES (?, ?, ?) "
                                   "ON CONFLICT (PID) DO UPDATE SET COD_EMPR = EXCLUDED.COD_EMPR, USER_CODE = EXCLUDED.USER_CODE"),
                    {pid_, scope.company, scope.user.left(8)});
            published_ = scope;
        }
        // A read-only transaction at REPEATABLE READ never fails to
        // serialize: it only keeps its first statement's snapshot.
        const QByteArray setup = QStringLiteral("BEGIN TRANSACTION %1READ ONLY; %2%3")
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

    std::unique_ptr<ReaderResult> query(const QString &sqlIn, const QVariantList &values) override {
        if (active_) throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("a reader result is still open"));
        const QByteArray sql = readerStatementText(sqlIn, rowCheck_);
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
            const bool stale = e.detail().startsWith(u"[26000]") ||
                               (e.detail().startsWith(u"[0A000]") && e.detail().contains(u"cached plan"));
            // A held snapshot cannot be taken again: the lease fails instead.
            if (!stale || !published_ || !inTransaction_ || held_) throw;
            forgetKept_ = true;
            if (!end()) throw;
            begin(*published_, limits_, false);
            startStatement();
            return run(key, sql, p.types, p.ptrs, p.lengths, p.formats);
        }
    }

    // Cursor commands (DECLARE, MOVE) are not kept: each names a cursor of
    // the transaction it runs in.
    int64_t command(const QString &sqlIn, const QVariantList &values) override {
        if (active_) throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("a reader result is still open"));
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
            if (st == PGRES_COMMAND_OK) rows = QByteArray(PQcmdTuples(r)).toLongLong();
            else if (!failure)
                failure = st == PGRES_TUPLES_OK ? ReaderError(ReaderError::Failed, failedText(), QStringLiteral("a command answered rows"))
                                                : errorOf(r);
            PQclear(r);
        }
        if (failure) throw *failure;
        return rows;
    }

    // Waits for the next result, cancelling the statement on the server
    // when the call is cancelled, its deadline has passed or it has run
    // longer than its time limit (by the server's own clock as well as the
    // database's). A row that arrives larger than a row may be is not read
    // in full: the connection is dropped when its bytes pass the limit, and
    // the call told so (or, while draining, the rest left unread).
    PGresult *nextResult(bool draining = false) {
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
                if (!cancelSent_) sendCancel();
                broken_ = true;
                active_ = false;
                if (draining) return nullptr;
                throw ReaderError(ReaderError::TooLong, rowTooLargeText(cfg_.maxRowBytes),
                                  QStringLiteral("a row past %1 bytes was still arriving").arg(readSoFar() - resultMark_));
            }
        }
        PGresult *r = PQgetResult(conn_);
        markStale_ = true;
        if (!r) active_ = false;
        return r;
    }

    ReaderError errorOf(PGresult *r) {
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const QString code = state ? QString::fromLatin1(state) : QString();
        const QString detail = QStringLiteral("[%1] %2").arg(code, QString::fromUtf8(PQresultErrorMessage(r)).trimmed());
        if (code == u"57014") {
            if (cancelledByCall_) return ReaderError(ReaderError::Cancelled, cancelledText(), detail);
            return ReaderError(ReaderError::Timeout, timeoutText(), detail);
        }
        if (code == u"55P03") return ReaderError(ReaderError::Timeout, timeoutText(), detail);
        if (code == QLatin1String(kRowTooLargeState)) return ReaderError(ReaderError::TooLong, rowTooLargeText(cfg_.maxRowBytes), detail);
        if (code == u"42501" || code == u"25006" || code == u"0A000" || code == u"42P18" || code.startsWith(u"28"))
            return ReaderError(ReaderError::Denied, deniedText(), detail);
        if (code == u"42601" && detail.contains(u"multiple commands"))
            return ReaderError(ReaderError::Denied, oneStatementText(), detail);
        if (code.startsWith(u"42") || code.startsWith(u"22")) {
            const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            return syntaxError(QString::fromUtf8(primary ? primary : ""), detail);
        }
        if (code == u"54000" || code == u"53200") return ReaderError(ReaderError::Failed, failedText(), detail);
        return ReaderError(ReaderError::Failed, failedText(), detail);
    }

    // Reads and drops whatever the statement still has to send.
    void drain() {
        // A few rows left are read; a long remainder is cancelled on the
        // server rather than carried over the network.
        int left = 256;
        while (active_) {
            PGresult *r = nextResult(true);
            if (!r) break;
            PQclear(r);
            if (--left == 0 && !cancelSent_) sendCancel();
        }
        active_ = false;
    }

    bool end() override {
        drain();
        if (broken_ || PQstatus(conn_) != CONNECTION_OK) return false;
        if (!inTransaction_) return true;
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
        for (const std::string &name : evicted_) sql += "DEALLOCATE " + QByteArray::fromStdString(name) + "; ";
        evicted_.clear();
        sql += "SELECT pg_advisory_unlock_all(), (SELECT count(*) FROM pg_prepared_statements WHERE from_sql), "
               "(SELECT count(*) FROM pg_prepared_statements WHERE NOT from_sql)";
        PGresult *r = PQexec(conn_, sql.constData());
        bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        const bool foreign = ok && (QByteArray(PQgetvalue(r, 0, 1)) != "0" ||
                                    QByteArray(PQgetvalue(r, 0, 2)).toULongLong() != qulonglong(kept_.size()));
        PQclear(r);
        if (ok && foreign) {
            kept_.clear();
            PGresult *d = PQexec(conn_, "DEALLOCATE ALL");
            ok = PQresultStatus(d) == PGRES_COMMAND_OK;
            PQclear(d);
        }
        return ok;
    }

    bool alive() override {
        // The first read takes the server's farewell, the second finds the
        // closed socket; on a live connection both return at once.
        for (int i = 0; i < 2 && PQstatus(conn_) == CONNECTION_OK; ++i) PQconsumeInput(conn_);
        return PQstatus(conn_) == CONNECTION_OK && !broken_;
    }

private:
    // Runs a statement under the name it was prepared with on this
    // connection, preparing it first when it has none yet.
    std::unique_ptr<ReaderResult> run(const QByteArray &key, const QByteArray &sql, const std::vector<Oid> &types,
                                      const std::vector<const char *> &ptrs, const std::vector<int> &lengths,
                                      const std::vector<int> &formats) {
        std::string name;
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->first != key) continue;
            name = it->second;
            if (it != kept_.begin()) std::rotate(kept_.begin(), it, it + 1);
            break;
        }
        if (name.empty()) {
            name = "vgn_reader_" + std::to_string(++prepared_);
            // The extended protocol carries exactly one statement: a text
            // that holds several is refused by the database itself.
            if (!PQsendPrepare(conn_, name.c_str(), sql.constData(), int(types.size()), types.data())) sendFailed();
            active_ = true;
            PGresult *failure = nullptr;
            while (PGresult *r = nextResult()) {
                if (PQresultStatus(r) != PGRES_COMMAND_OK && !failure) failure = r;
                else PQclear(r);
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
    QByteArray limitsSql() const {
        return QStringLiteral("SET LOCAL statement_timeout = %1; SET LOCAL lock_timeout = %2; "
                              "SET LOCAL idle_in_transaction_session_timeout = %3")
            .arg(budgetMs(limits_, cfg_.statementTimeoutMs))
            .arg(std::min<int64_t>(cfg_.lockTimeoutMs, budgetMs(limits_, cfg_.lockTimeoutMs)))
            .arg(std::max(cfg_.statementTimeoutMs, 60000))
            .toUtf8();
    }

    void startStatement() {
        // A little after the database's own limit: its error, which says
        // which limit it was, comes first when it works.
        statementEnd_ = Clock::now() + std::chrono::milliseconds(budgetMs(limits_, cfg_.statementTimeoutMs) + 250);
        markStale_ = true;
        if (!inTransaction_ || statementsInTransaction_++ == 0) return;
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
    int64_t readSoFar() const {
        const int fd = PQsocket(conn_);
        tcp_info info{};
        socklen_t len = sizeof info;
        if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
            len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            return 0;
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0) waiting = 0;
        return int64_t(info.tcpi_bytes_received) - waiting;
    }

    [[noreturn]] void sendFailed() {
        broken_ = true;
        throw ReaderError(ReaderError::Failed, failedText(),
                          QStringLiteral("reader send: %1").arg(QString::fromUtf8(PQerrorMessage(conn_)).trimmed()));
    }

    void sendCancel() {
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

PgResult::PgResult(PgReader &c) : c_(c), meter_(c.cfg_, c.memory_, c.limits_) {
    PGresult *r = c_.nextResult();
    if (!r) throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("no result from the reader"));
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

PgResult::~PgResult() {
    if (row_) PQclear(row_);
    c_.drain();
}

void PgResult::take(PGresult *r) {
    if (row_) PQclear(row_);
    row_ = nullptr;
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
        int64_t bytes = 0;
        for (int i = 0; i < PQnfields(r); ++i) bytes += PQgetlength(r, 0, i);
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

bool PgResult::next() {
    if (pending_) {
        pending_ = false;
        return true;
    }
    if (done_) return false;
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

QVariant PgResult::value(int column) const {
    if (!row_ || column < 0 || column >= int(types_.size())) return {};
    if (PQgetisnull(row_, 0, column)) return QVariant(record_.field(column).metaType());
    return pgValue(PQgetvalue(row_, 0, column), PQgetlength(row_, 0, column), types_[size_t(column)]);
}

bool PgResult::utf8Text(int column, std::string_view &text) const {
    if (!row_ || column < 0 || column >= int(types_.size()) || PQgetisnull(row_, 0, column)) return false;
    switch (types_[size_t(column)]) {
    case 16: case 17: case 20: case 21: case 23: case 26: case 700: case 701: case 1700: case 1082: case 1083: case 1266:
    case 1114: case 1184: return false; // values pgValue reads as something other than text
    default: break;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(PQgetvalue(row_, 0, column));
    const int n = PQgetlength(row_, 0, column);
    if (n < 0 || !plainUtf8(p, size_t(n))) return false;
    text = std::string_view(reinterpret_cast<const char *>(p), size_t(n));
    return true;
}

bool PgResult::raw(int column, RawValue &out) const {
    if (!row_ || column < 0 || column >= int(types_.size())) return false;
    if (PQgetisnull(row_, 0, column)) {
        out.kind = RawValue::Null;
        return true;
    }
    const char *p = PQgetvalue(row_, 0, column);
    const char *end = p + PQgetlength(row_, 0, column);
    switch (types_[size_t(column)]) {
    case 20: case 21: case 23: {
        const auto [at, ec] = std::from_chars(p, end, out.integer);
        if (ec != std::errc() || at != end || at == p) return false;
        out.kind = RawValue::Integer;
        return true;
    }
    case 700: case 701: case 1700: {
        // Plain decimal forms only: NaN and the infinities are pgValue's.
        for (const char *c = p; c != end; ++c)
            if (!((*c >= '0' && *c <= '9') || *c == '.' || *c == '-' || *c == '+' || *c == 'e' || *c == 'E')) return false;
        const auto [at, ec] = std::from_chars(p, end, out.real);
        if (ec != std::errc() || at != end || at == p) return false;
        out.kind = RawValue::Real;
        return true;
    }
    case 1082: case 1114:
        out.kind = RawValue::Text;
        out.text = std::string_view(p, size_t(end - p));
        return true;
    default: return false;
    }
}

// --------------------------------------------------------------- SQLite

// Functions a client statement may call: computations on values, nothing
// that reaches the process, the file or other statements.
const std::set<QByteArray> &allowedFunctions() {
    static const std::set<QByteArray> f = {
        "abs", "avg", "char", "coalesce", "count", "date", "datetime", "glob", "group_concat", "hex", "ifnull", "iif",
        "instr", "julianday", "length", "like", "lower", "ltrim", "max", "min", "nullif", "quote", "replace", "round",
        "rtrim", "sign", "strftime", "substr", "substring", "sum", "time", "total", "trim", "typeof", "unicode", "upper",
        "unixepoch", "vgn_company", "vgn_user"};
    return f;
}

QMetaType sqliteDeclType(const char *decl) {
    if (!decl) return QMetaType();
    const QString t = QString::fromUtf8(decl).toLower();
    if (t == u"integer" || t == u"int") return QMetaType(QMetaType::Int);
    if (t == u"double" || t == u"float" || t == u"real" || t.startsWith(u"numeric")) return QMetaType(QMetaType::Double);
    if (t == u"blob") return QMetaType(QMetaType::QByteArray);
    if (t == u"boolean" || t == u"bool") return QMetaType(QMetaType::Bool);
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
    SqliteReader(const QString &path, const ServerConfig &cfg, ResultMemory &memory) : cfg_(cfg), memory_(memory) {
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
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
        sqlite3_create_function_v2(db_, "vgn_user", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, this, &SqliteReader::scopeUser, nullptr,
                                   nullptr, nullptr);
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
    ~SqliteReader() override {
        kept_.clear();
        schemaVersionStmt_.reset();
        if (db_) sqlite3_close_v2(db_);
    }

    void begin(const ReaderScope &scope, const ReaderLimits &limits, bool held) override {
        if (scope_.user != scope.user || scopeUser_.isEmpty()) scopeUser_ = scope.user.toUtf8();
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

    void restartClock() override {
        end_ = Clock::now() + std::chrono::milliseconds(budgetMs(limits_, cfg_.statementTimeoutMs));
        timedOut_ = cancelled_ = false;
        progressCalls_ = 0;
    }

    std::unique_ptr<ReaderResult> query(const QString &sql, const QVariantList &values) override {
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
            if (!st) throw lastError_;
        }
        for (int i = 0; i < values.size(); ++i) bind(st.get(), i + 1, values[i]);
        return std::make_unique<SqliteResult>(*this, sql, std::move(st), std::move(record));
    }

    bool end() override {
        if (!inTransaction_) return true;
        inTransaction_ = false;
        return internalExec("ROLLBACK") && sqlite3_get_autocommit(db_);
    }

    // A statement whose run ended cleanly is kept for the next call with the
    // same text on this connection; the most recently used ones stay.
    void keep(const QString &sql, SqliteStmt st, const QSqlRecord &record) {
        sqlite3_reset(st.get());
        sqlite3_clear_bindings(st.get());
        if (kept_.size() >= kKeptStatements) kept_.pop_back();
        kept_.insert(kept_.begin(), Kept{sql, std::move(st), record});
    }

    ReaderError errorOf(int rc) const {
        const QString detail = QStringLiteral("[%1] %2").arg(rc).arg(QString::fromUtf8(sqlite3_errmsg(db_)));
        const int primary = rc & 0xff;
        if (primary == SQLITE_INTERRUPT) {
            if (cancelled_) return ReaderError(ReaderError::Cancelled, cancelledText(), detail);
            return ReaderError(ReaderError::Timeout, timeoutText(), detail);
        }
        if (primary == SQLITE_AUTH || primary == SQLITE_READONLY || primary == SQLITE_PERM)
            return ReaderError(ReaderError::Denied, deniedText(), detail);
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return ReaderError(ReaderError::Timeout, timeoutText(), detail);
        if (primary == SQLITE_TOOBIG) return ReaderError(ReaderError::TooLong, rowTooLargeText(cfg_.maxRowBytes), detail);
        if (primary == SQLITE_NOMEM) return ReaderError(ReaderError::Busy, noMemoryText(), detail);
        if (primary == SQLITE_ERROR || primary == SQLITE_RANGE || primary == SQLITE_MISMATCH)
            return syntaxError(QString::fromUtf8(sqlite3_errmsg(db_)), detail);
        return ReaderError(ReaderError::Failed, failedText(), detail);
    }

    // The longest value the statement may build or read: a row's limit
    // shared among the columns it computes, so that a row of many computed
    // columns stays within the limit while SQLite builds it; columns read
    // as they are stored share nothing (their values were written by the
    // suite, not made by the statement).
    void limitValues(sqlite3_stmt *st) {
        const int n = sqlite3_column_count(st);
        int computed = 0;
        for (int i = 0; i < n; ++i)
            if (!sqlite3_column_table_name(st, i)) ++computed;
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

    SqliteStmt takeKept(const QString &sql, QSqlRecord *record) {
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->sql != sql) continue;
            SqliteStmt st = std::move(it->st);
            *record = std::move(it->record);
            kept_.erase(it);
            return st;
        }
        return nullptr;
    }

    // The reader's own transaction commands; the authorizer admits them
    // for no client.
    bool internalExec(const char *sql) {
        internal_ = true;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        internal_ = false;
        return rc == SQLITE_OK;
    }

    int readSchemaVersion() {
        if (!schemaVersionStmt_) return -1;
        // The authorizer refuses every pragma a client writes; this one is
        // the reader's own, also when SQLite prepares it again.
        internal_ = true;
        sqlite3_stmt *st = schemaVersionStmt_.get();
        const int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_reset(st);
        internal_ = false;
        return v;
    }

    void learnNewTables() {
        kept_.clear();
        sqlite3_set_authorizer(db_, nullptr, nullptr);
        loadTables();
        sqlite3_set_authorizer(db_, &SqliteReader::authorize, this);
    }

    void relearnTables() {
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

    SqliteStmt prepareOne(const QString &sql) {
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
            lastError_ = ReaderError(ReaderError::Syntax, QStringLiteral("La sentencia está vacía."), QStringLiteral("empty statement"));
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
                lastError_ = ReaderError(ReaderError::Denied, oneStatementText(), QStringLiteral("statement with a tail refused"));
                return nullptr;
            }
        }
        if (!sqlite3_stmt_readonly(st.get())) {
            lastError_ = ReaderError(ReaderError::Denied, deniedText(), QStringLiteral("statement that writes refused"));
            return nullptr;
        }
        return st;
    }

    static void bind(sqlite3_stmt *st, int i, const QVariant &v) {
        if (v.isNull()) {
            sqlite3_bind_null(st, i);
            return;
        }
        switch (v.metaType().id()) {
        case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::Short:
        case QMetaType::UShort: case QMetaType::ULongLong: sqlite3_bind_int64(st, i, v.toLongLong()); return;
        case QMetaType::Double: case QMetaType::Float: sqlite3_bind_double(st, i, v.toDouble()); return;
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
    void loadTables() {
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
            if (isProtectedTable(upper) || plain_.count(upper) || shadowed_.count(upper)) continue;
            bool company = false, user = false;
            const QByteArray info = "PRAGMA main.table_info(" + quoteIdent(QString::fromUtf8(name)).toUtf8() + ")";
            {
                sqlite3_stmt *raw = nullptr;
                sqlite3_prepare_v2(db_, info.constData(), -1, &raw, nullptr);
                const SqliteStmt st(raw);
                while (st && sqlite3_step(st.get()) == SQLITE_ROW) {
                    const QString col = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1))).toUpper();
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
            const QByteArray view = QStringLiteral("CREATE TEMP VIEW %1 AS SELECT * FROM main.%1 WHERE %2").arg(q, where).toUtf8();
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

    static int authorize(void *self, int action, const char *a, const char *b, const char *dbName, const char *view) {
        auto *r = static_cast<SqliteReader *>(self);
        if (r->internal_)
            return action == SQLITE_PRAGMA || action == SQLITE_READ || action == SQLITE_SELECT || action == SQLITE_TRANSACTION
                       ? SQLITE_OK
                       : SQLITE_DENY;
        switch (action) {
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE: return SQLITE_OK;
        case SQLITE_FUNCTION: return b && allowedFunctions().count(QByteArray(b).toLower()) ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_READ: {
            if (!a) return SQLITE_DENY;
            const QString table = QString::fromUtf8(a).toUpper();
            if (isProtectedTable(table)) return SQLITE_DENY;
            // No database: a WITH table or a subquery, or a table named
            // without its schema and read for no column (SELECT 1 FROM T).
            // An unqualified name finds the shadowing view first, and a
            // protected name was refused above.
            if (!dbName) return SQLITE_OK;
            const QByteArray db(dbName);
            if (db == "temp") return r->shadowed_.count(table) ? SQLITE_OK : SQLITE_DENY;
            if (db != "main") return SQLITE_DENY;
            if (r->shadowed_.count(table)) return view && QString::fromUtf8(view).toUpper() == table ? SQLITE_OK : SQLITE_DENY;
            if (r->plain_.count(table)) return SQLITE_OK;
            r->unknownTable_ = true;
            return SQLITE_DENY;
        }
        default: return SQLITE_DENY;
        }
    }

    static int progress(void *self) {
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

    static void scopeCompany(sqlite3_context *ctx, int, sqlite3_value **) {
        sqlite3_result_int(ctx, static_cast<SqliteReader *>(sqlite3_user_data(ctx))->scope_.company);
    }
    static void scopeUser(sqlite3_context *ctx, int, sqlite3_value **) {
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
    : c_(c), meter_(c.config(), c.memory(), c.limits()), sql_(std::move(sql)), st_(std::move(st)), record_(std::move(record)) {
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
            record_.append(QSqlField(QString::fromUtf8(sqlite3_column_name(st_.get(), i)), sqliteDeclType(sqlite3_column_decltype(st_.get(), i))));
    }
    pending_ = row;
}

SqliteResult::~SqliteResult() {
    meter_.end();
    c_.unlimitValues();
    // A statement that failed (a timeout, a refusal at its re-prepare) is
    // not kept: the next call prepares it afresh and meets the checks again.
    if (st_ && !failed_) c_.keep(sql_, std::move(st_), record_);
}

bool SqliteResult::step() {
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
    if (rc == SQLITE_DONE) return false;
    failed_ = true;
    throw c_.errorOf(sqlite3_errcode(sqlite3_db_handle(st_.get())) ? sqlite3_extended_errcode(sqlite3_db_handle(st_.get())) : rc);
}

bool SqliteResult::next() {
    if (pending_) {
        pending_ = false;
        return true;
    }
    if (done_) return false;
    return step();
}

QVariant SqliteResult::value(int i) const {
    switch (sqlite3_column_type(st_.get(), i)) {
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(st_.get(), i)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(st_.get(), i));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(st_.get(), i)), sqlite3_column_bytes(st_.get(), i)));
    case SQLITE_NULL: return QVariant(i < record_.count() ? record_.field(i).metaType() : QMetaType());
    default:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st_.get(), i)), sqlite3_column_bytes(st_.get(), i)));
    }
}

bool SqliteResult::utf8Text(int i, std::string_view &text) const {
    if (sqlite3_column_type(st_.get(), i) != SQLITE_TEXT) return false;
    const auto *p = sqlite3_column_text(st_.get(), i);
    const int n = sqlite3_column_bytes(st_.get(), i);
    if (!p || n < 0 || !plainUtf8(p, size_t(n))) return false;
    text = std::string_view(reinterpret_cast<const char *>(p), size_t(n));
    return true;
}

bool SqliteResult::raw(int i, RawValue &out) const {
    switch (sqlite3_column_type(st_.get(), i)) {
    case SQLITE_INTEGER:
        out.kind = RawValue::Integer;
        out.integer = sqlite3_column_int64(st_.get(), i);
        return true;
    case SQLITE_FLOAT:
        out.kind = RawValue::Real;
        out.real = sqlite3_column_double(st_.get(), i);
        return true;
    case SQLITE_NULL: out.kind = RawValue::Null; return true;
    case SQLITE_TEXT: {
        const auto *p = sqlite3_column_text(st_.get(), i);
        const int n = sqlite3_column_bytes(st_.get(), i);
        if (!p || n < 0) return false;
        out.kind = RawValue::Text;
        out.text = std::string_view(reinterpret_cast<const char *>(p), size_t(n));
        return true;
    }
    default: return false;
    }
}

} // namespace

// ------------------------------------------------------------------ pool

void ReaderConnectionDeleter::operator()(ReaderConnection *c) const { delete c; }

ReaderPool::ReaderPool(Database &owner, const ServerConfig &cfg) : owner_(owner), cfg_(cfg), memory_(cfg.resultMemoryBytes) {
    if (owner.dialect() != Dialect::PostgreSQL) {
        // SQLite builds a statement's values in this process. Each is held
        // to its share of a row; over all of SQLite's memory (the owner's
        // connections too) the result memory and room for the page caches
        // are the ceiling, past which an allocation fails cleanly instead
        // of the process growing.
        const sqlite3_int64 ceiling = sqlite3_int64(cfg.resultMemoryBytes) + (sqlite3_int64(256) << 20);
        const sqlite3_int64 current = sqlite3_hard_heap_limit64(-1);
        if (current == 0 || current < ceiling) sqlite3_hard_heap_limit64(ceiling);
    }
}

ReaderPool::~ReaderPool() {
    std::unique_lock lock(mutex_);
    // Leases end with the calls that hold them, before the server goes.
    freed_.wait_for(lock, std::chrono::seconds(5), [this] { return int(idle_.size()) == open_; });
    idle_.clear();
}

ReaderConnectionPtr ReaderPool::open() {
    if (owner_.dialect() == Dialect::PostgreSQL) return ReaderConnectionPtr(new PgReader(owner_, cfg_, memory_));
    return ReaderConnectionPtr(new SqliteReader(owner_.url().path, cfg_, memory_));
}

int ReaderPool::perUser() const {
    return cfg_.readerPerUser > 0 ? cfg_.readerPerUser : std::max(1, cfg_.readerPoolSize / 2);
}

int ReaderPool::perSession() const {
    return cfg_.readerPerSession > 0 ? cfg_.readerPerSession : std::max(1, cfg_.readerPoolSize / 4);
}

ReaderPool::Lease ReaderPool::acquire(const ReaderScope &scope, const ReaderLimits &limits, bool held) {
    ReaderConnectionPtr conn;
    const QString user = scope.user.trimmed().toUpper();
    {
        std::unique_lock lock(mutex_);
        const Clock::time_point until =
            std::min(limits.deadline, Clock::now() + std::chrono::milliseconds(std::max(cfg_.lockTimeoutMs, 1000)));
        // One user, or one session, holding its whole share waits for one
        // of its own leases to end, whatever else is free: nobody takes
        // every reader of the server.
        auto userFull = [&] {
            const auto u = user.isEmpty() ? byUser_.end() : byUser_.find(user);
            return u != byUser_.end() && u->second >= perUser();
        };
        auto sessionFull = [&] {
            const auto s = scope.session == 0 ? bySession_.end() : bySession_.find(scope.session);
            return s != bySession_.end() && s->second >= perSession();
        };
        auto ownShareFull = [&] { return userFull() || sessionFull(); };
        auto poolFull = [&] { return idle_.empty() && open_ >= std::max(1, cfg_.readerPoolSize); };
        while (ownShareFull() || poolFull()) {
            if (freed_.wait_until(lock, until) == std::cv_status::timeout && (ownShareFull() || poolFull())) {
                if (ownShareFull()) {
                    const bool byUser = userFull();
                    throw ReaderError(ReaderError::Busy,
                                      QStringLiteral("Ya tiene %1 consultas en curso, las que el servidor admite a la vez por %2; "
                                                     "espere a que terminen e intente de nuevo.")
                                          .arg(byUser ? perUser() : perSession())
                                          .arg(byUser ? QStringLiteral("usuario") : QStringLiteral("sesión")),
                                      QStringLiteral("the %1 %2 holds its share of the readers")
                                          .arg(byUser ? QStringLiteral("user") : QStringLiteral("session"),
                                               byUser ? user : QString::number(scope.session)));
                }
                throw ReaderError(ReaderError::Busy, QStringLiteral("El servidor está ocupado; intente de nuevo en unos momentos."),
                                  QStringLiteral("no reader connection free within the wait"));
            }
        }
        if (!user.isEmpty()) ++byUser_[user];
        if (scope.session != 0) ++bySession_[scope.session];
        if (!idle_.empty()) {
            conn = std::move(idle_.back());
            idle_.pop_back();
        } else {
            ++open_;
        }
    }
    if (conn && !conn->alive()) {
        // Dropped by the database (a restart): replaced by a new one.
        conn.reset();
    }
    if (!conn) {
        try {
            conn = open();
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                --open_;
            }
            release(nullptr, scope);
            throw;
        }
    }
    Lease lease(this, std::move(conn), scope, limits, held);
    lease.conn_->begin(scope, limits, held);
    return lease;
}

void ReaderPool::release(ReaderConnectionPtr conn, const ReaderScope &scope) {
    bool reusable = false;
    if (conn) {
        try {
            reusable = conn->end();
        } catch (...) {
            reusable = false;
        }
    }
    std::lock_guard lock(mutex_);
    if (conn) {
        if (reusable) idle_.push_back(std::move(conn));
        else {
            conn.reset();
            --open_;
        }
    }
    const QString user = scope.user.trimmed().toUpper();
    if (!user.isEmpty()) {
        const auto u = byUser_.find(user);
        if (u != byUser_.end() && --u->second <= 0) byUser_.erase(u);
    }
    if (scope.session != 0) {
        const auto s = bySession_.find(scope.session);
        if (s != bySession_.end() && --s->second <= 0) bySession_.erase(s);
    }
    // A waiter may be waiting for its own share or for any connection.
    freed_.notify_all();
}

ReaderPool::Lease::~Lease() {
    if (conn_) pool_->release(std::move(conn_), scope_);
}

void ReaderPool::Lease::restartClock() { conn_->restartClock(); }

int64_t ReaderPool::Lease::command(const QString &sql, const QVariantList &values) {
    checkStatementLength(sql, pool_->maxStatementBytes());
    return conn_->command(sql, values);
}

std::unique_ptr<ReaderResult> ReaderPool::Lease::query(const QString &sql, const QVariantList &values) {
    checkStatementLength(sql, pool_->maxStatementBytes());
    try {
        return conn_->query(sql, values);
    } catch (const ReaderError &e) {
        // A table made since the server started has no grant for the
        // reader yet: the set-up runs again and the statement once more.
        if (held_ || e.kind() != ReaderError::Denied || !e.detail().contains(u"permission denied for table") ||
            !pool_->refreshAccess())
            throw;
        if (!conn_->end()) throw;
        conn_->begin(scope_, limits_, false);
        return conn_->query(sql, values);
    }
}

bool ReaderPool::refreshAccess() {
    if (owner_.dialect() != Dialect::PostgreSQL) return false;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (lastRefresh_ != Clock::time_point() && now - lastRefresh_ < std::chrono::seconds(2)) return false;
        lastRefresh_ = now;
    }
    try {
        prepareReaderAccess(owner_, cfg_);
        return true;
    } catch (const DbError &e) {
        logWarning("reader.access_failed", {{"error", e.message()}});
        return false;
    }
}

// ------------------------------------------------------- PostgreSQL set-up

void refuseSuperusers(Database &owner, const ServerConfig &cfg) {
    if (owner.dialect() != Dialect::PostgreSQL) return;
    QSqlDatabase db = owner.writer();
    const QString me = scalar(db, QStringLiteral("SELECT current_user")).toString();
    if (me == cfg.readerUser)
        throw DbError(QStringLiteral("the reader role %1 is the server's own role: client statements need a role of their own")
                          .arg(cfg.readerUser));
    const QVariant reader = scalar(db, QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = ?"), {cfg.readerUser});
    if (!reader.isValid())
        throw DbError(QStringLiteral("the reader role %1 does not exist (create it as the set-up in the README shows)").arg(cfg.readerUser));
    if (cfg.allowSuperuser) return;
    if (scalar(db, QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = current_user")).toBool())
        throw DbError(QStringLiteral("the server's role %1 is a superuser; give it an ordinary role or start with --allow-superuser").arg(me));
    if (reader.toBool())
        throw DbError(QStringLiteral("the reader role %1 is a superuser; give it an ordinary role or start with --allow-superuser")
                          .arg(cfg.readerUser));
}

void prepareReaderAccess(Database &owner, const ServerConfig &cfg) {
    if (owner.dialect() != Dialect::PostgreSQL) return;
    QSqlDatabase db = owner.writer();
    const QString reader = quoteIdent(cfg.readerUser);
    const QString schema = scalar(db, QStringLiteral("SELECT current_schema()")).toString();
    const QString qs = quoteIdent(schema);
    Transaction tx(db);
    // Several servers may start at once; the set-up is done by one at a time.
    execPlain(db, QStringLiteral("SELECT pg_advisory_xact_lock(7236110451)"));
    execPlain(db, QStringLiteral("CREATE TABLE IF NOT EXISTS VGN_READER_SCOPE (PID INTEGER PRIMARY KEY, "
                                 "COD_EMPR SMALLINT NOT NULL, USER_CODE VARCHAR(8) NOT NULL)"));
    // Scopes of backends that are gone: a new backend given the same
    // process id must not start with a scope it was never given.
    execPlain(db, QStringLiteral("DELETE FROM VGN_READER_SCOPE WHERE PID NOT IN (SELECT pid FROM pg_stat_activity)"));
    // The scope functions there are, and those of them an older set-up left
    // unsafe in parallel plans.
    QSqlQuery functions = execSql(db, QStringLiteral("SELECT COUNT(*), COUNT(*) FILTER (WHERE p.proparallel <> 'r') FROM pg_proc p "
                                                     "JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = current_schema() "
                                                     "AND p.proname IN ('vgn_scope_company', 'vgn_scope_user')"));
    if (!functions.next()) throw DbError(QStringLiteral("the scope functions could not be looked up"));
    const bool haveFunctions = functions.value(0).toInt() == 2;
    const bool unmarked = functions.value(1).toInt() > 0;
    functions.finish();
    if (!haveFunctions) {
        execPlain(db, QStringLiteral("CREATE OR REPLACE FUNCTION %1.vgn_scope_company() RETURNS integer LANGUAGE sql STABLE "
                                     "PARALLEL RESTRICTED SECURITY DEFINER SET search_path = pg_catalog, %1 AS "
                                     "$$ SELECT COD_EMPR::integer FROM %1.VGN_READER_SCOPE WHERE PID = pg_backend_pid() $$")
                          .arg(qs));
        execPlain(db, QStringLiteral("CREATE OR REPLACE FUNCTION %1.vgn_scope_user() RETURNS text LANGUAGE sql STABLE "
                                     "PARALLEL RESTRICTED SECURITY DEFINER SET search_path = pg_catalog, %1 AS "
                                     "$$ SELECT USER_CODE::text FROM %1.VGN_READER_SCOPE WHERE PID = pg_backend_pid() $$")
                          .arg(qs));
        execPlain(db, QStringLiteral("REVOKE ALL ON FUNCTION %1.vgn_scope_company(), %1.vgn_scope_user() FROM PUBLIC").arg(qs));
    }
    // The scope is that of the backend the statement came to, so the
    // functions run in it alone; the rest of a statement may still go to
    // parallel workers where the reader allows them (a count over a large
    // origin).
    if (haveFunctions && unmarked) {
        execPlain(db, QStringLiteral("ALTER FUNCTION %1.vgn_scope_company() PARALLEL RESTRICTED").arg(qs));
        execPlain(db, QStringLiteral("ALTER FUNCTION %1.vgn_scope_user() PARALLEL RESTRICTED").arg(qs));
    }
    execPlain(db, QStringLiteral("GRANT EXECUTE ON FUNCTION %1.vgn_scope_company(), %1.vgn_scope_user() TO %2").arg(qs, reader));
    // The row check the readers put around client statements. It reads
    // nothing but its arguments, so parallel workers may run it.
    if (!scalar(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                                   "WHERE n.nspname = current_schema() AND p.proname = 'vgn_row_fits')"))
             .toBool()) {
        execPlain(db, QStringLiteral("CREATE FUNCTION %1.vgn_row_fits(row_bytes bigint, max_bytes bigint) RETURNS boolean "
                                     "LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog AS $$ BEGIN "
                                     "IF row_bytes > max_bytes THEN RAISE EXCEPTION 'a row of % bytes passes the bound of % bytes', "
                                     "row_bytes, max_bytes USING ERRCODE = '%2'; END IF; RETURN true; END $$")
                          .arg(qs, QLatin1String(kRowTooLargeState)));
        execPlain(db, QStringLiteral("REVOKE ALL ON FUNCTION %1.vgn_row_fits(bigint, bigint) FROM PUBLIC").arg(qs));
    }
    execPlain(db, QStringLiteral("GRANT EXECUTE ON FUNCTION %1.vgn_row_fits(bigint, bigint) TO %2").arg(qs, reader));

    struct Table {
        QString name;
        bool company, user, rls, granted, policy, policyPerRow;
    };
    std::vector<Table> tables;
    {
        QSqlQuery q = execSql(
            db,
            QStringLiteral(
                "SELECT c.relname, "
                "EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'cod_empr' AND NOT a.attisdropped), "
                "EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'cod_usua' AND NOT a.attisdropped), "
                "c.relrowsecurity, has_table_privilege(?, c.oid, 'SELECT'), "
                "EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = c.oid AND p.polname = 'vgn_scope'), "
                "EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = c.oid AND p.polname = 'vgn_scope' "
                "AND pg_get_expr(p.polqual, p.polrelid) NOT LIKE '%SELECT%') "
                "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') ORDER BY c.relname"),
            {cfg.readerUser});
        while (q.next())
            tables.push_back({q.value(0).toString(), q.value(1).toBool(), q.value(2).toBool(), q.value(3).toBool(),
                              q.value(4).toBool(), q.value(5).toBool(), q.value(6).toBool()});
    }
    for (const Table &t : tables) {
        const QString qt = qs + u'.' + quoteIdent(t.name);
        if (isProtectedTable(t.name)) {
            // A blanket grant by hand must not open the login tables.
            if (t.granted) execPlain(db, QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(qt, reader));
            continue;
        }
        if (t.company && (!t.policy || t.policyPerRow)) {
            // The scope is read once per statement, as an initial plan: a
            // bare call of the functions is made again for every row, each
            // time with its own change of search_path.
            const QString company = QStringLiteral("(SELECT %1.vgn_scope_company())").arg(qs);
            QString using_ = QStringLiteral("cod_empr = %1").arg(company);
            if (t.user && isUserLogTable(t.name))
                using_ = QStringLiteral("(cod_empr = %1 OR %1 = 0) AND upper(rtrim(cod_usua)) = (SELECT %2.vgn_scope_user())")
                             .arg(company, qs);
            // A policy of the per-row form, from before, is brought to this one.
            if (t.policy) execPlain(db, QStringLiteral("ALTER POLICY vgn_scope ON %1 TO %2 USING (%3)").arg(qt, reader, using_));
            else execPlain(db, QStringLiteral("CREATE POLICY vgn_scope ON %1 FOR SELECT TO %2 USING (%3)").arg(qt, reader, using_));
        }
        if (t.company && !t.rls) execPlain(db, QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(qt));
        if (!t.granted) execPlain(db, QStringLiteral("GRANT SELECT ON %1 TO %2").arg(qt, reader));
    }
    tx.commit();

    // The set-up in the README takes these from every ordinary role; a
    // database where the reader still has them gets a word in the log:
    // set_config would let a statement lift the limits of its transaction,
    // txid_current and pg_current_xact_id use up a transaction id in a
    // read-only transaction, and the activity views show the statements of
    // the other readers (one role), literals included.
    const QVariant open = scalar(db,
                                 QStringLiteral("SELECT string_agg(p.proname, ', ' ORDER BY p.proname) FROM pg_proc p JOIN pg_namespace n ON "
                                                "n.oid = p.pronamespace WHERE n.nspname = 'pg_catalog' AND p.proname IN "
                                                "('pg_terminate_backend', 'pg_cancel_backend', 'pg_sleep', 'pg_advisory_lock', "
                                                "'set_config', 'txid_current', 'pg_current_xact_id', 'pg_stat_get_activity', "
                                                "'pg_stat_get_backend_activity') "
                                                "AND has_function_privilege(?, p.oid, 'EXECUTE')"),
                                 {cfg.readerUser});
    if (!open.toString().isEmpty())
        logWarning("reader.functions", {{"role", cfg.readerUser}, {"functions", open.toString()},
                                        {"note", QStringLiteral("the reader role may still call these; revoke them as the README shows")}});
    if (scalar(db, QStringLiteral("SELECT has_table_privilege(?, 'pg_catalog.pg_stat_activity', 'SELECT')"), {cfg.readerUser}).toBool())
        logWarning("reader.activity", {{"role", cfg.readerUser},
                                       {"note", QStringLiteral("the reader role may read pg_stat_activity, where the readers see each "
                                                               "other's statements; revoke it as the README shows")}});
}

} // namespace vgn::server
