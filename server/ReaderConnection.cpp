/*
 * Holds the helpers both readers share: the Spanish texts of refusals, the mapping of a database's
 * complaint to one of them, the quoting of identifiers, the time left to a statement and the test
 * for text that can be handed on uncopied. The functions keep no state between calls. What the
 * database said goes only into a ReaderError's detail, apart from a name picked out of it.
 */
#include "server/ReaderConnection.h"

#include <QByteArrayView>
#include <QRegularExpression>

#include <algorithm>

namespace vgn::server {

QString quoteIdent(const QString &name)
{
    // Inner quotes are doubled, so a"b becomes "a""b". A quoted name is not folded to lower case
    // by PostgreSQL, so it must come in as the catalog spells it.
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString deniedText()
{
    return QStringLiteral("La sentencia pide datos u operaciones que el servidor no permite a los clientes.");
}
QString syntaxText()
{
    return QStringLiteral("La sentencia no es válida: revise su escritura y los nombres de sus tablas, columnas y funciones.");
}
QString timeoutText()
{
    return QStringLiteral("La consulta superó el tiempo máximo permitido y fue detenida.");
}
QString cancelledText()
{
    return QStringLiteral("La consulta fue cancelada.");
}
QString failedText()
{
    return QStringLiteral("La base de datos no pudo ejecutar la consulta.");
}
QString oneStatementText()
{
    return QStringLiteral("Se admite una sola sentencia por llamada.");
}
QString rowTooLargeText(int maxRowBytes)
{
    return QStringLiteral("Una fila del resultado supera el tamaño máximo de %1 bytes que admite el servidor; "
                          "pida menos columnas o valores más cortos.")
        .arg(maxRowBytes);
}
QString resultTooLargeText(int maxResultBytes)
{
    return QStringLiteral("El resultado supera el tamaño máximo de %1 bytes que admite el servidor; acote la consulta.")
        .arg(maxResultBytes);
}
QString noMemoryText()
{
    return QStringLiteral(
        "El servidor no tiene memoria libre para más resultados en este momento; intente de nuevo en unos momentos.");
}

ReaderError syntaxError(const QString &primary, const QString &detail)
{
    static const QRegularExpression pg(
        QStringLiteral("^(relation|column|function) \"([^\"]+)\"( of relation \"[^\"]+\")? does not exist"));
    static const QRegularExpression lite(QStringLiteral("^no such (table|column|function): (\\S+)"));
    QRegularExpressionMatch m = pg.match(primary);
    if (!m.hasMatch())
        m = lite.match(primary);
    // Either pattern leaves the kind of object in group 1 and its name in group 2: "no such
    // column: precio" is answered with "La columna PRECIO no existe." Relations and tables share
    // the last return, and a message neither pattern knows gets the general text.
    if (m.hasMatch()) {
        const QString what = m.captured(1);
        QString name = m.captured(2).toUpper();
        const qsizetype paren = name.indexOf(u'(');
        if (paren > 0)
            name = name.left(paren);
        if (what == u"column")
            return ReaderError(ReaderError::Syntax, QStringLiteral("La columna %1 no existe.").arg(name), detail);
        if (what == u"function")
            return ReaderError(ReaderError::Syntax, QStringLiteral("La función %1 no existe o no está permitida.").arg(name),
                               detail);
        return ReaderError(ReaderError::Syntax, QStringLiteral("La tabla %1 no existe o no se puede consultar.").arg(name),
                           detail);
    }
    return ReaderError(ReaderError::Syntax, syntaxText(), detail);
}

int64_t budgetMs(const ReaderLimits &limits, int configuredMs)
{
    // With 30000 configured, no timeout of the call's own and a deadline 1200 ms away, the result
    // is 1200; a deadline already 50 ms past gives -50, raised to 1.
    int64_t ms = limits.timeoutMs > 0 ? limits.timeoutMs : configuredMs;
    if (limits.deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - Clock::now()).count();
        ms = std::min<int64_t>(ms, left);
    }
    return std::max<int64_t>(ms, 1);
}

bool plainUtf8(const unsigned char *p, size_t n)
{
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return false;
    return QByteArrayView(p, qsizetype(n)).isValidUtf8();
}

} // namespace vgn::server
