#pragma once
// The compiled form of a dataset's filter text. Parsing checks the syntax
// only, so a filter can be set before the dataset has fields; resolving binds
// the names to the open fields and turns literals into the fields' types.

#include "Fields.h"

#include <memory>

namespace platform {

class FilterExpression {
public:
    struct Node;
    // EDatabaseError naming the position when the text is malformed.
    static std::shared_ptr<FilterExpression> parse(const QString &text);
    ~FilterExpression();

    // A resolved copy; EDatabaseError for an unknown field or a literal that
    // does not fit its field.
    std::shared_ptr<FilterExpression> resolved(const TFields &fields, int (*slotOf)(const TField *)) const;
    bool evaluate(const TRecord &record, unsigned options) const;
    const QString &text() const { return text_; }

private:
    FilterExpression() = default;
    QString text_;
    std::shared_ptr<Node> root_;
};

} // namespace platform
