// Client filter expressions. A malformed text is refused with
// EDatabaseError and its message; a text that parses is applied to a
// dataset with a field of each kind, where a name or literal that does not
// fit is refused the same way, and filtering never crashes.

#include "fuzz_check.h"
#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/FilterExpression.h"

#include <QString>

namespace vgn::fuzz {
namespace {

// Gives the dataset one field for each of eleven types and three rows: ordinary values, all Nulls,
// and edge values. Each AppendRecord lists its values in the order of the FieldDefs calls, so a
// new field needs a value at the same place in all three rows.
void fill(platform::TClientDataSet &ds)
{
    using namespace platform;
    ds.FieldDefs().Add(QStringLiteral("COD_EMPL"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("COD_EMPR"), ftSmallint);
    ds.FieldDefs().Add(QStringLiteral("NUM_LARG"), ftLargeint);
    ds.FieldDefs().Add(QStringLiteral("NOM_EMPL"), ftString, 25);
    ds.FieldDefs().Add(QStringLiteral("SAL_BASI"), ftFloat);
    ds.FieldDefs().Add(QStringLiteral("VAL_MONE"), ftCurrency);
    ds.FieldDefs().Add(QStringLiteral("FEC_INGR"), ftDate);
    ds.FieldDefs().Add(QStringLiteral("HOR_INGR"), ftTime);
    ds.FieldDefs().Add(QStringLiteral("ACT_HORA"), ftDateTime);
    ds.FieldDefs().Add(QStringLiteral("IND_ACTI"), ftBoolean);
    ds.FieldDefs().Add(QStringLiteral("TXT_NOTA"), ftMemo);
    ds.CreateDataSet();
    // The large integer is 1 << 40, which does not fit in 32 bits, so a comparison that narrowed
    // it would go wrong.
    ds.AppendRecord({Variant(int32_t(10)), Variant(int16_t(1)), Variant(int64_t(1) << 40), Variant(QStringLiteral("Ana")),
                     Variant(1500.5), Variant(Currency::fromDouble(12.34)), Variant(TDateTime(46037.0)), Variant(TDateTime(0.5)),
                     Variant(TDateTime(46037.25)), Variant(true), Variant(QStringLiteral("nota"))});
    ds.AppendRecord({Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(),
                     Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null()});
    // Edge values: the lowest 16-bit integer, negative zero, a negative date, an empty text that
    // is not Null, and a name holding a quote and the characters % _ *.
    ds.AppendRecord({Variant(int32_t(-7)), Variant(int16_t(-32768)), Variant(int64_t(-1)), Variant(QStringLiteral("O'Brien %_*")),
                     Variant(-0.0), Variant(Currency::fromDouble(-1)), Variant(TDateTime(-1.0)), Variant(TDateTime(0.0)),
                     Variant(TDateTime(2958465.99)), Variant(false), Variant(QString())});
}

} // namespace

int filter(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The low two bits give options 0 to 3, and the other six are ignored. An input of one byte is
    // valid and leaves an empty filter text.
    const unsigned options = data[0] & 3;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Parsing alone first lets malformed text return before a dataset is built.
    try {
        (void)platform::FilterExpression::parse(text);
    } catch (const platform::EDatabaseError &e) {
        check(!e.message().isEmpty(), "filter refused without a message");
        return 0;
    }

    // A new dataset for each input, so that no filter or option carries over from the one before.
    platform::TClientDataSet ds;
    fill(ds);
    ds.SetFilterOptions(options);
    int seen = 0;
    try {
        ds.SetFilter(text);
        ds.SetFiltered(true);
        for (ds.First(); !ds.Eof(); ds.Next())
            ++seen;
    } catch (const platform::EDatabaseError &e) {
        check(!e.message().isEmpty(), "filter refused on the fields without a message");
        return 0;
    }
    // The 3 is the number of rows that fill appends; change both together.
    check(seen <= 3, "the filter shows more rows than there are");
    return 0;
}

} // namespace vgn::fuzz
