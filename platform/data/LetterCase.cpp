/*
 * Maps letter case one code point at a time and puts the same mapping inside SQLite. The client
 * functions and the SQL callbacks share one mapper, so both sides agree; the callbacks take a
 * shorter path for pure ASCII, with the same result. Registration belongs to a single connection,
 * so it has to be repeated on each newly opened one.
 */
#include "LetterCase.h"

#include <QSqlDriver>
#include <QVariant>
#include <QVarLengthArray>

#include <sqlite3.h>

namespace platform {
namespace {

QString mapLetters(QStringView text, bool upper)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        // A character beyond U+FFFF arrives as two UTF-16 units, which must be joined before
        // mapping. A lone surrogate goes through as it is, and the bound check stops one at the
        // end from reading past the text.
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        out += QChar::fromUcs4(upper ? QChar::toUpper(c) : QChar::toLower(c));
    }
    return out;
}

void changeCase(sqlite3_context *ctx, int argc, sqlite3_value **argv, bool upper)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The text is fetched before its length, since converting the value to UTF-8 can change the
    // byte count.
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int bytes = sqlite3_value_bytes(argv[0]);
    if (!text) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    // Codes and names are mostly plain ASCII: those change byte by byte.
    bool ascii = true;
    for (int i = 0; i < bytes && ascii; ++i)
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii) {
        QVarLengthArray<char, 256> out(bytes);
        for (int i = 0; i < bytes; ++i) {
            const char c = text[i];
            if (upper)
                out[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
            else
                out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        }
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as the buffer is gone on return.
        sqlite3_result_text(ctx, out.constData(), bytes, SQLITE_TRANSIENT);
        return;
    }
    const QString s = QString::fromUtf8(text, bytes);
    const QByteArray out = (upper ? upperLetters(s) : lowerLetters(s)).toUtf8();
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

void sqliteUpper(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    changeCase(ctx, argc, argv, true);
}
void sqliteLower(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    changeCase(ctx, argc, argv, false);
}

} // namespace

QString upperLetters(QStringView text)
{
    return mapLetters(text, true);
}
QString lowerLetters(QStringView text)
{
    return mapLetters(text, false);
}

bool installSqliteLetterCase(const QSqlDatabase &db, QString *error)
{
    if (!db.isOpen() || !db.driver())
        return true;
    // Qt wraps the native handle in a QVariant whose type name tells the drivers apart; a handle
    // of another type counts as success.
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return true;
    sqlite3 *handle = *static_cast<sqlite3 *const *>(h.constData());
    if (!handle)
        return true;
    return installSqliteLetterCase(handle, error);
}

bool installSqliteLetterCase(sqlite3 *handle, QString *error)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // The chain stops at the first failure, so sqlite3_errmsg still describes the call that
    // failed.
    if (sqlite3_create_function_v2(handle, "upper", 1, flags, nullptr, sqliteUpper, nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_create_function_v2(handle, "lower", 1, flags, nullptr, sqliteLower, nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(handle, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(handle));
        return false;
    }
    return true;
}

} // namespace platform
