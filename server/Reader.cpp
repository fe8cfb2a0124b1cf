#include "server/Reader.h"

#include <set>

namespace vgn::server {

void checkStatementLength(const QString &sql, int maxBytes)
{
    // UTF-16 units never outnumber the UTF-8 bytes, and a text of more
    // units than bytes allowed is refused without encoding it.
    if (sql.size() > maxBytes || sql.toUtf8().size() > maxBytes)
        throw ReaderError(ReaderError::TooLong,
                          QStringLiteral("La sentencia es demasiado larga: el servidor admite a lo sumo %1 bytes.").arg(maxBytes),
                          QStringLiteral("statement of %1 characters refused").arg(sql.size()));
}

bool isUserLogTable(const QString &table)
{
    static const std::set<QString> logs = {QStringLiteral("GN_LOGPR"), QStringLiteral("GN_DLOGE"), QStringLiteral("GN_DLOGF"),
                                           QStringLiteral("GN_RGPRO")};
    return logs.count(table.toUpper()) > 0;
}

bool isProtectedTable(const QString &tableIn)
{
    QString t = tableIn.trimmed().toUpper();
    if (t.contains(u'.'))
        return true; // a schema-qualified name reaches outside the suite's tables
    return t.startsWith(u"VGN_") || t.startsWith(u"SQLITE_") || t.startsWith(u"PG_") || t == u"INFORMATION_SCHEMA";
}

} // namespace vgn::server
