/*
 * Fills the company and audit columns of a record just before the inherited post receives it. The
 * values come from company_, from the clock and from the session of the connection the dataset is
 * bound to.
 */
#include "host/RClientDataSet.h"

#include "platform/core/DateTime.h"
#include "platform/data/Fields.h"

using namespace platform;

RClientDataSet::RClientDataSet(QObject *owner) : RRemoteDataSet(owner) {}
RClientDataSet::~RClientDataSet() = default;

void RClientDataSet::stampRecord(TRecord &record, bool inserting) const
{
    // Null when the dataset has no such column or the record is too short for it; set then does
    // nothing, so tables without these columns post unchanged.
    const auto slot = [&](const char *name) -> Variant * {
        const int i = FieldDefs().IndexOf(QString::fromLatin1(name));
        return i >= 0 && static_cast<size_t>(i) < record.size() ? &record[static_cast<size_t>(i)] : nullptr;
    };
    const auto set = [&](const char *name, const Variant &v) {
        const int i = FieldDefs().IndexOf(QString::fromLatin1(name));
        if (Variant *s = slot(name))
            *s = coerceToFieldType(FieldDefs()[i].DataType, v, FieldDefs()[i].Name);
    };
    // Only the suite's own connection knows who is logged in.
    const auto *suite = qobject_cast<const RDCOMConnection *>(RemoteServer());
    const bool session = suite && suite->LoggedIn();
    if (inserting) {
        // A company already in the row is kept. Otherwise a nonzero company_ goes before the
        // session's, and with neither the column stays empty.
        if (Variant *s = slot("COD_EMPR"); s && (s->isNull() || s->isEmpty())) {
            if (company_ != 0)
                set("COD_EMPR", Variant(company_));
            else if (session)
                set("COD_EMPR", Variant(suite->Session().Company));
        }
    }
    if (auditFields_) {
        // Without a session ACT_USUA keeps what it held, while the time and state are still
        // written.
        if (session)
            set("ACT_USUA", Variant(suite->Session().UserCode));
        set("ACT_HORA", Variant(Now()));
        set("ACT_ESTA", Variant(inserting ? QStringLiteral("A") : QStringLiteral("M")));
    }
}

void RClientDataSet::InternalPost(TRecord &record, const TRecord *original, bool inserting)
{
    stampRecord(record, inserting);
    RRemoteDataSet::InternalPost(record, original, inserting);
}
