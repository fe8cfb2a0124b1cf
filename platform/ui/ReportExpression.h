#pragma once
// Expressions of report texts and highlight conditions.
//
//   [Link."FIELD"]   a field of a data link's current record
//   [name]           a variable of the report
//   [PAGE#] [TOTALPAGES#] [LINE#] [DATE] [TIME]   the report's own values
//   <LINE> <PAGE>    the same values inside conditions
//
// with numbers, 'texts', parentheses, + - * /, MOD, DIV, = <> < > <= >=, AND,
// OR, NOT. A text is expanded by replacing each [expression] with its value;
// values are never expanded again, so brackets inside data print as they are.

#include "platform/core/Variant.h"

#include <QString>

#include <functional>

namespace platform {

struct TReportScope {
    // The value of Link."FIELD"; `text` receives the field's own display text.
    std::function<Variant(const QString &link, const QString &field, QString &text)> field;
    // PAGE#, TOTALPAGES#, LINE#, DATE, TIME, PAGE, LINE (upper case); false
    // for a name the report does not own.
    std::function<bool(const QString &name, Variant &value)> system;
    // A variable's value; raises EReportError for an unknown one.
    std::function<Variant(const QString &name)> variable;
};

class TReportExpression {
public:
    explicit TReportExpression(const TReportScope &scope) : scope_(scope) {}

    // EReportError for a malformed expression; the data layer's errors pass.
    Variant evaluate(const QString &expression) const;
    bool condition(const QString &expression) const;
    QString expand(const QString &text) const;
    // The value of one bracketed expression as a text prints it.
    QString textOf(const QString &expression) const;

private:
    const TReportScope &scope_;
};

} // namespace platform
