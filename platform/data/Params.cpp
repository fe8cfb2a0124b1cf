#include "Params.h"

#include "platform/core/Exceptions.h"

namespace platform {

TParams::TParams(const TParams &other)
{
    for (const auto &p : other.items_)
        items_.push_back(std::make_unique<TParam>(*p));
}

TParams &TParams::operator=(const TParams &other)
{
    if (this != &other) {
        TParams copy(other);
        items_ = std::move(copy.items_);
    }
    return *this;
}

TParam *TParams::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return items_[static_cast<size_t>(index)].get();
}

TParam *TParams::FindParam(const QString &name) const
{
    for (const auto &p : items_)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

TParam *TParams::ParamByName(const QString &name) const
{
    TParam *p = FindParam(name);
    if (!p)
        throw EDatabaseError(QStringLiteral("No se encontró el parámetro '%1'").arg(name));
    return p;
}

TParam *TParams::CreateParam(TFieldType type, const QString &name, TParamType paramType)
{
    items_.push_back(std::make_unique<TParam>(name, type, paramType));
    return items_.back().get();
}

void TParams::Rebuild(const QStringList &names)
{
    std::vector<std::unique_ptr<TParam>> next;
    for (const QString &name : names) {
        std::unique_ptr<TParam> kept;
        for (auto &p : items_) {
            if (p && p->Name().compare(name, Qt::CaseInsensitive) == 0) {
                kept = std::move(p);
                break;
            }
        }
        if (!kept)
            kept = std::make_unique<TParam>(name);
        next.push_back(std::move(kept));
    }
    items_ = std::move(next);
}

namespace {
bool isIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }
} // namespace

TParsedStatement ParseSqlParams(const QString &sql)
{
    TParsedStatement out;
    const int n = static_cast<int>(sql.size());
    out.text.reserve(n);
    int i = 0;
    while (i < n) {
        const QChar c = sql[i];
        // Quoted literals and identifiers: copied as they stand; a doubled
        // quote is an escaped quote, not the end.
        if (c == u'\'' || c == u'"' || c == u'`') {
            const QChar q = c;
            out.text += c;
            ++i;
            while (i < n) {
                out.text += sql[i];
                if (sql[i] == q) {
                    if (i + 1 < n && sql[i + 1] == q) {
                        out.text += sql[i + 1];
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            continue;
        }
        if (c == u'[') { // bracketed identifiers
            const int close = sql.indexOf(u']', i + 1);
            const int end = close < 0 ? n : close + 1;
            out.text += sql.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            int end = sql.indexOf(u'\n', i);
            if (end < 0)
                end = n;
            out.text += sql.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            int end = sql.indexOf(QLatin1String("*/"), i + 2);
            end = end < 0 ? n : end + 2;
            out.text += sql.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == u':') {
            if (i + 1 < n && sql[i + 1] == u':') { // a cast: ::type
                out.text += QLatin1String("::");
                i += 2;
                continue;
            }
            if (i + 1 < n && isIdentStart(sql[i + 1])) {
                int j = i + 1;
                while (j < n && isIdentChar(sql[j]))
                    ++j;
                const QString name = sql.mid(i + 1, j - i - 1);
                out.markers << name;
                bool seen = false;
                for (const QString &u : std::as_const(out.uniqueNames))
                    if (u.compare(name, Qt::CaseInsensitive) == 0)
                        seen = true;
                if (!seen)
                    out.uniqueNames << name;
                out.text += u'?';
                i = j;
                continue;
            }
        }
        out.text += c;
        ++i;
    }
    return out;
}

} // namespace platform
