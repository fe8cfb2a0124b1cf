/*
 * Keeps a statement's parameters and turns its :NAME markers into the positional ? the database
 * takes. ParseSqlParams yields the rewritten text, the name behind each ? and the distinct names;
 * Rebuild then fits a TParams list to those names. The list owns its parameters, and the pointers
 * handed out are borrowed from it.
 */
#include "Params.h"

#include "SqlLexer.h"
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
        // The copy is built first, so an exception while copying leaves this list as it was.
        // Pointers taken from the old list dangle afterwards.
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
        // A parameter that is kept is moved, not copied, so pointers to it stay valid. The move
        // leaves a null in items_, hence the test of p before its name is read.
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

TParsedStatement ParseSqlParams(const QString &sql)
{
    // Texts, quoted names and comments are copied as they stand; only the
    // :NAME parameters outside them become '?'.
    TParsedStatement out;
    out.text.reserve(sql.size());
    qsizetype last = 0;
    sql::Lexer lexer(sql);
    sql::Token t;
    while (lexer.next(t)) {
        // A skipped token does not move last, so its text is copied along with the next stretch.
        if (t.kind != sql::TokenKind::Param || !t.text.startsWith(u':'))
            continue;
        const QString name = t.body().toString();
        // "A = :X OR B = :x" gives "A = ? OR B = ?", markers X and x, and the single unique name
        // X.
        out.markers << name;
        bool seen = false;
        for (const QString &u : std::as_const(out.uniqueNames))
            if (u.compare(name, Qt::CaseInsensitive) == 0)
                seen = true;
        if (!seen)
            out.uniqueNames << name;
        out.text += QStringView(sql).mid(last, t.pos - last);
        out.text += u'?';
        last = t.end();
    }
    out.text += QStringView(sql).mid(last);
    return out;
}

} // namespace platform
