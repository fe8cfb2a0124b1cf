#pragma once
// What the two readers (PgReader.h, SqliteReader.h) share: the connection
// the pool leases, the meter of the rows of a result and the texts of
// their refusals. Not for the readers' callers, who see Reader.h and
// ReaderPool.h.

#include "server/Config.h"
#include "server/Reader.h"
#include "server/ReaderPool.h"

#include <QString>
#include <QVariantList>

#include <chrono>
#include <cstddef>
#include <memory>

namespace vgn::server {

using Clock = std::chrono::steady_clock;

QString quoteIdent(const QString &name);

// The refusals of a client statement, as the client is told them.
QString deniedText();
QString syntaxText();
QString timeoutText();
QString cancelledText();
QString failedText();
QString oneStatementText();
QString rowTooLargeText(int maxRowBytes);
QString resultTooLargeText(int maxResultBytes);
QString noMemoryText();

// A name the client's statement got wrong is the client's own text: it is
// told back, in Spanish, without the rest of what the database said.
ReaderError syntaxError(const QString &primary, const QString &detail);

// Remaining milliseconds until the statement's end, bounded by the
// statement's timeout (the call's own, else the configured one); at least 1
// (0 would mean "no limit" to PostgreSQL).
int64_t budgetMs(const ReaderLimits &limits, int configuredMs);

// Text that QString::fromUtf8 reads back byte for byte: well-formed UTF-8
// (no overlong forms, surrogates or code points past U+10FFFF), and no
// byte-order mark at the start for its decoder to drop. Anything else goes
// the way of value(), which replaces what it cannot read.
bool plainUtf8(const unsigned char *p, size_t n);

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
        : cfg_(cfg), memory_(memory), deadline_(limits.deadline)
    {
    }
    ~ResultMeter() { end(); }
    ResultMeter(const ResultMeter &) = delete;
    ResultMeter &operator=(const ResultMeter &) = delete;

    void row(int64_t bytes)
    {
        end();
        if (bytes > cfg_.maxRowBytes)
            throw ReaderError(ReaderError::TooLong, rowTooLargeText(cfg_.maxRowBytes),
                              QStringLiteral("a row of %1 bytes refused").arg(bytes));
        total_ += bytes;
        if (total_ > cfg_.maxResultBytes)
            throw ReaderError(ReaderError::TooLong, resultTooLargeText(cfg_.maxResultBytes),
                              QStringLiteral("a result past %1 bytes refused").arg(total_));
        if (bytes < kCountedRowBytes)
            return;
        const Clock::time_point until =
            std::min(deadline_, Clock::now() + std::chrono::milliseconds(std::max(cfg_.lockTimeoutMs, 1000)));
        if (!memory_.take(bytes, until))
            throw ReaderError(ReaderError::Busy, noMemoryText(),
                              QStringLiteral("no result memory for a row of %1 bytes").arg(bytes));
        held_ = bytes;
    }
    // The rows are over: what the last one held is given back.
    void end()
    {
        if (held_)
            memory_.give(held_);
        held_ = 0;
    }

private:
    const ServerConfig &cfg_;
    ResultMemory &memory_;
    Clock::time_point deadline_;
    int64_t total_ = 0, held_ = 0;
};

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
    virtual int64_t command(const QString &sql, const QVariantList &values)
    {
        Q_UNUSED(sql);
        Q_UNUSED(values);
        throw ReaderError(ReaderError::Failed, failedText(), QStringLiteral("this reader runs no commands"));
    }
    // Ends what begin started; false when the connection cannot be reused.
    virtual bool end() = 0;
    // False for a connection the database server has dropped.
    virtual bool alive() { return true; }
};

} // namespace vgn::server
