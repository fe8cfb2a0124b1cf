/*
 * Converts data packets to their XML text and back. When writing, each definition becomes a FIELD
 * element and each row a ROW element whose attributes are the encoded field names. When reading, a
 * pull parser walks the same structure, and METADATA has to come before ROWDATA because the table
 * that maps attribute names to row positions is built from it. The helpers work in pairs that must
 * change together: packetTypeOf() with fieldTypeFromPacket(), and valueText() with
 * Reader::parseValue(). Failures surface as EDatabaseError, and those found while reading carry a
 * line and column.
 */
#include "DataPacket.h"

#include "platform/core/Exceptions.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>

namespace platform {

// Row order counts. Comparing the widths first keeps the inner loop from reading past the end of a
// shorter row in b.
bool operator==(const TDataPacket &a, const TDataPacket &b)
{
    if (!(a.FieldDefs == b.FieldDefs) || a.Rows.size() != b.Rows.size())
        return false;
    for (size_t i = 0; i < a.Rows.size(); ++i) {
        if (a.Rows[i].size() != b.Rows[i].size())
            return false;
        for (size_t j = 0; j < a.Rows[i].size(); ++j)
            if (!a.Rows[i][j].sameAs(b.Rows[i][j]))
                return false;
    }
    return true;
}

namespace {

struct PacketType {
    QString fieldType;
    QString subType;
};

// Several field types share one fieldtype, and only the subtype tells them apart: ftFloat and
// ftCurrency are both "r8", but the second adds "Money". Dropping a subtype would make the field
// read back as the plain type.
PacketType packetTypeOf(TFieldType t)
{
    switch (t) {
    case ftString:
        return {QStringLiteral("string"), {}};
    case ftFixedChar:
        return {QStringLiteral("string"), QStringLiteral("FixedChar")};
    case ftWideString:
        return {QStringLiteral("string.uni"), {}};
    case ftSmallint:
        return {QStringLiteral("i2"), {}};
    case ftWord:
        return {QStringLiteral("ui2"), {}};
    case ftInteger:
        return {QStringLiteral("i4"), {}};
    case ftLargeint:
        return {QStringLiteral("i8"), {}};
    case ftFloat:
        return {QStringLiteral("r8"), {}};
    case ftCurrency:
        return {QStringLiteral("r8"), QStringLiteral("Money")};
    case ftDate:
        return {QStringLiteral("date"), {}};
    case ftTime:
        return {QStringLiteral("time"), {}};
    case ftDateTime:
        return {QStringLiteral("dateTime"), {}};
    case ftBoolean:
        return {QStringLiteral("boolean"), {}};
    case ftMemo:
        return {QStringLiteral("bin.hex"), QStringLiteral("Text")};
    case ftWideMemo:
        return {QStringLiteral("bin.hex"), QStringLiteral("WideText")};
    case ftBlob:
        return {QStringLiteral("bin.hex"), QStringLiteral("Binary")};
    // Leaves the switch for the throw below, so an untyped field stops the whole packet from being
    // written.
    case ftUnknown:
        break;
    }
    throw EDatabaseError(QStringLiteral("Un campo de tipo %1 no puede viajar en un paquete de datos").arg(fieldTypeName(t)));
}

// Accepts more than packetTypeOf() writes, ignoring case. Types without an exact counterpart go to
// one wide enough: "ui1" to ftSmallint, and "ui4" to ftLargeint because its upper half does not
// fit a signed 32-bit integer. An unknown subtype falls back to a default for its fieldtype, while
// an unknown fieldtype returns false and leaves out unset.
bool fieldTypeFromPacket(const QString &fieldType, const QString &subType, TFieldType &out)
{
    const QString ft = fieldType.toLower();
    const QString st = subType.toLower();
    if (ft == QLatin1String("string"))
        out = st == QLatin1String("fixedchar") ? ftFixedChar : ftString;
    else if (ft == QLatin1String("string.uni"))
        out = st == QLatin1String("fixedchar") ? ftFixedChar : ftWideString;
    else if (ft == QLatin1String("i1") || ft == QLatin1String("ui1") || ft == QLatin1String("i2"))
        out = ftSmallint;
    else if (ft == QLatin1String("ui2"))
        out = ftWord;
    else if (ft == QLatin1String("i4"))
        out = ftInteger;
    else if (ft == QLatin1String("ui4") || ft == QLatin1String("i8"))
        out = ftLargeint;
    else if (ft == QLatin1String("r8") || ft == QLatin1String("r4") || ft == QLatin1String("fixed")
             || ft == QLatin1String("fixedfmt"))
        out = st == QLatin1String("money") ? ftCurrency : ftFloat;
    else if (ft == QLatin1String("date"))
        out = ftDate;
    else if (ft == QLatin1String("time"))
        out = ftTime;
    else if (ft == QLatin1String("datetime") || ft == QLatin1String("sqldatetime"))
        out = ftDateTime;
    else if (ft == QLatin1String("boolean"))
        out = ftBoolean;
    else if (ft == QLatin1String("bin.hex"))
        out = st == QLatin1String("text") ? ftMemo : (st == QLatin1String("widetext") ? ftWideMemo : ftBlob);
    else
        return false;
    return true;
}

bool isNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}
bool isNameChar(QChar c)
{
    // Digits, '-' and '.' are allowed here but not by isNameStart(), so a leading digit is
    // escaped: "1A" becomes "_x0031_A".
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.';
}

// Field names become attribute names; what XML cannot hold in a name is
// written as _xHHHH_.
QString encodeName(const QString &name)
{
    // Finds text in the name that already looks like an escape. Its underscore is escaped too, so
    // the name "_x0041_" is written "_x005F_x0041_" and decodes to itself rather than to "A".
    static const QRegularExpression escapeLike(QStringLiteral("^_x[0-9A-Fa-f]{4}_"));
    QString out;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool ok = i == 0 ? isNameStart(c) : isNameChar(c);
        const bool looksEscaped = c == u'_' && escapeLike.match(name.mid(i)).hasMatch();
        if (ok && !looksEscaped)
            out += c;
        else
            out += QStringLiteral("_x%1_")
                       .arg(c.unicode(), 4, 16, QLatin1Char('0'))
                       .toUpper()
                       .replace(QLatin1String("_X"), QLatin1String("_x"));
    }
    return out;
}

// Copies the text between escapes unchanged and turns each escape into one UTF-16 unit. It serves
// the error message for an unknown attribute; rows themselves are matched by encoded name.
QString decodeName(const QString &name)
{
    static const QRegularExpression esc(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    int last = 0;
    auto it = esc.globalMatch(name);
    while (it.hasNext()) {
        const auto m = it.next();
        out += name.mid(last, m.capturedStart() - last);
        out += QChar(static_cast<char16_t>(m.captured(1).toUShort(nullptr, 16)));
        last = static_cast<int>(m.capturedEnd());
    }
    out += name.mid(last);
    return out;
}

// Raises on characters XML 1.0 does not allow even when escaped: control characters other than
// tab, line feed and carriage return, U+FFFE, U+FFFF, and surrogates without their other half.
void checkXmlText(const QString &text, const QString &fieldName)
{
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        bool bad = (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
                ++i;
            else
                bad = true;
        } else if (QChar::isLowSurrogate(c)) {
            bad = true;
        }
        if (bad)
            throw EDatabaseError(
                QStringLiteral("El valor del campo '%1' contiene un carácter (código %2) que un paquete de datos no puede llevar")
                    .arg(fieldName)
                    .arg(static_cast<unsigned>(c)));
    }
}

QString two(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString dateText(TDateTime dt)
{
    uint16_t y, m, d;
    DecodeDate(dt, y, m, d);
    return QStringLiteral("%1%2%3").arg(y, 4, 10, QLatin1Char('0')).arg(two(m), two(d));
}

QString timeText(TDateTime dt)
{
    uint16_t h, n, s, ms;
    DecodeTime(dt, h, n, s, ms);
    // The milliseconds follow the seconds with no separator: 9:05:07 and 30 ms gives
    // "09:05:07030".
    return QStringLiteral("%1:%2:%3%4").arg(two(h), two(n), two(s)).arg(ms, 3, 10, QLatin1Char('0'));
}

// Works in integers on the scaled value, so no digit is lost to a double. For example, scaled
// -12500 has magnitude 12500, which splits into 1 and 2500, and comes out as "-1.25".
QString currencyText(Currency c)
{
    const bool neg = c.scaled < 0;
    // Adding 1 before negating and again afterwards avoids overflow for INT64_MIN, whose magnitude
    // does not fit in int64_t.
    const uint64_t mag = neg ? static_cast<uint64_t>(-(c.scaled + 1)) + 1 : static_cast<uint64_t>(c.scaled);
    QString s = QString::number(mag / 10000);
    const uint64_t frac = mag % 10000;
    if (frac) {
        // The padding must come before the zeros are trimmed: a fraction of 500 is "0500", then
        // "05", which means 0.05 and not 0.5.
        QString f = QStringLiteral("%1").arg(frac, 4, 10, QLatin1Char('0'));
        while (f.endsWith(u'0'))
            f.chop(1);
        s += u'.' + f;
    }
    return neg ? u'-' + s : s;
}

// Expects a value that is present; DataPacketToXml() leaves Null values out before calling this.
QString valueText(const TFieldDef &def, const Variant &v)
{
    switch (def.DataType) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint:
        return QString::number(v.toInt64());
    case ftFloat:
        // Seventeen significant digits are enough for any finite double to read back as exactly
        // the same value.
        return QString::number(v.toDouble(), 'g', 17);
    case ftCurrency:
        return currencyText(v.toCurrency());
    case ftDate:
        return dateText(v.toDateTime());
    case ftTime:
        return timeText(v.toDateTime());
    case ftDateTime:
        return dateText(v.toDateTime()) + u'T' + timeText(v.toDateTime());
    case ftBoolean:
        return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case ftBlob:
        // A blob is held in its Variant as text, so it is turned back into bytes before encoding.
        // Base64 output is plain ASCII and needs no character check.
        return QString::fromLatin1(TBlobField::textToBytes(v.toString()).toBase64());
    // Strings and memos both land here and are written as plain text. Memos are declared "bin.hex"
    // in the metadata, but their values are not encoded.
    default: {
        const QString s = v.toString();
        checkXmlText(s, def.Name);
        return s;
    }
    }
}

// [-+]digits[.digits], at most four decimals, within the 64-bit range of
// ten-thousandths; anything else (exponents, more decimals) is refused.
bool parseCurrencyText(const QString &t, Currency &out)
{
    qsizetype i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        neg = t[i++] == u'-';
    uint64_t whole = 0;
    int digits = 0;
    // isDigit() also accepts digits of other scripts, for which subtracting '0' would give
    // nonsense, so the text is limited to ASCII.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i, ++digits) {
        // Checked before multiplying, so that whole * 10 plus a digit of up to 9 still fits in 64
        // bits.
        if (whole > (UINT64_MAX - 9) / 10)
            return false;
        whole = whole * 10 + static_cast<uint64_t>(t[i].unicode() - u'0');
    }
    uint64_t frac = 0;
    int decimals = 0;
    if (i < t.size() && t[i] == u'.') {
        for (++i; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i, ++decimals) {
            if (decimals == 4)
                return false;
            frac = frac * 10 + static_cast<uint64_t>(t[i].unicode() - u'0');
        }
    }
    // The whole text must have been consumed and hold at least one digit: ".5" and "5." pass,
    // while "-", "." and "1e3" do not.
    if (i != t.size() || digits + decimals == 0)
        return false;
    // Scales the fraction to ten-thousandths: "1.5" has one decimal, so 5 becomes 5000.
    for (int k = decimals; k < 4; ++k)
        frac *= 10;
    // The negative range reaches one unit further than the positive one. The test below is
    // rearranged as a division so that it cannot overflow itself.
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (whole > (limit - frac) / 10000)
        return false;
    const uint64_t mag = whole * 10000 + frac;
    // Negating in unsigned arithmetic keeps the lowest value, whose magnitude is 2^63, free of
    // signed overflow.
    out.scaled = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    return true;
}

// Wraps the XML stream with the steps the packet parser repeats. Since fail() never returns,
// callers can carry on after a check as if the condition held.
struct Reader {
    QXmlStreamReader xml;

    [[noreturn]] void fail(const QString &what)
    {
        throw EDatabaseError(QStringLiteral("Paquete de datos no válido (línea %1, columna %2): %3")
                                 .arg(xml.lineNumber())
                                 .arg(xml.columnNumber())
                                 .arg(what));
    }

    // Moves to the next child of the current element and returns true, or returns false once that
    // element closes. The caller must consume each child to its end tag, with a nested nextChild()
    // loop or skipCurrentElement(); otherwise the child's end tag would be taken for the parent's.
    // Comments and white space are passed over, but other text is an error.
    bool nextChild()
    {
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement())
                return true;
            if (xml.isEndElement())
                return false;
            if (xml.isCharacters() && !xml.isWhitespace())
                fail(QStringLiteral("unexpected text"));
        }
        // The stream also stops on malformed XML, so its own message is preferred to the general
        // one about an unexpected end.
        if (xml.hasError())
            fail(xml.errorString());
        fail(QStringLiteral("fin inesperado del paquete"));
    }

    Variant parseValue(const TFieldDef &def, const QString &text)
    {
        // Never returns; the Variant result type only lets callers write "return bad()".
        auto bad = [&]() -> Variant {
            fail(QStringLiteral("'%1' no es un valor %2 válido para el campo '%3'")
                     .arg(text, fieldTypeName(def.DataType), def.Name));
        };
        switch (def.DataType) {
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftLargeint: {
            bool ok = false;
            const qlonglong v = text.trimmed().toLongLong(&ok);
            if (!ok)
                return bad();
            // Parsing covers the 64-bit range, and coercion then applies the rules of the field's
            // own type. An error from it is raised again through fail() so that it gains the line
            // and column.
            try {
                return coerceToFieldType(def.DataType, Variant(static_cast<int64_t>(v)), def.Name);
            } catch (const EDatabaseError &e) {
                fail(e.message());
            }
        }
        case ftCurrency: {
            // Read digit by digit: the written text holds all four decimals
            // of values that a double cannot carry (above some 900 billion).
            Currency c;
            if (!parseCurrencyText(text.trimmed(), c))
                return bad();
            return Variant(c);
        }
        case ftFloat: {
            bool ok = false;
            const double d = text.trimmed().toDouble(&ok);
            // Infinities and NaN are refused even when the conversion itself reports success.
            if (!ok || !std::isfinite(d))
                return bad();
            return Variant(d);
        }
        case ftDate:
        case ftTime:
        case ftDateTime: {
            // Date and time are both optional, as are the hyphens, the 'T' and the milliseconds,
            // so "20240305", "2024-03-05T09:05:07" and "09:05:07030" all match. Empty text matches
            // as well, hence the separate test below.
            static const QRegularExpression re(
                QStringLiteral("^(?:(\\d{4})-?(\\d{2})-?(\\d{2}))?(?:T?(\\d{2}):(\\d{2}):(\\d{2})(?:\\.?(\\d{3}))?)?$"));
            const auto m = re.match(text.trimmed());
            if (!m.hasMatch() || text.trimmed().isEmpty())
                return bad();
            double value = 0.0;
            if (m.capturedLength(1)) {
                TDateTime d;
                if (!TryEncodeDate(static_cast<uint16_t>(m.captured(1).toUInt()), static_cast<uint16_t>(m.captured(2).toUInt()),
                                   static_cast<uint16_t>(m.captured(3).toUInt()), d))
                    return bad();
                value = d.value;
            } else if (def.DataType != ftTime) {
                return bad();
            }
            if (m.capturedLength(4)) {
                TDateTime t;
                if (!TryEncodeTime(static_cast<uint16_t>(m.captured(4).toUInt()), static_cast<uint16_t>(m.captured(5).toUInt()),
                                   static_cast<uint16_t>(m.captured(6).toUInt()), static_cast<uint16_t>(m.captured(7).toUInt()),
                                   t))
                    return bad();
                // In a TDateTime the fraction counts away from zero even for negative days. Day -1
                // at 06:00 is -1.25, so the 0.25 has to be subtracted; adding it would give -0.75,
                // a different day.
                value = value < 0 ? value - t.value : value + t.value;
            }
            return coerceToFieldType(def.DataType, Variant(TDateTime(value)), def.Name);
        }
        case ftBoolean: {
            const QString t = text.trimmed().toUpper();
            if (t == QLatin1String("TRUE") || t == QLatin1String("1"))
                return Variant(true);
            if (t == QLatin1String("FALSE") || t == QLatin1String("0"))
                return Variant(false);
            return bad();
        }
        case ftBlob: {
            // Without the abort option, Qt skips invalid characters and returns damaged bytes
            // instead of reporting an error.
            const auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!r)
                return bad();
            return Variant(TBlobField::bytesToText(*r));
        }
        default:
            // Text is kept exactly as written, without the trimming the other types get, because
            // spaces at either end belong to the value.
            return Variant(text);
        }
    }
};

} // namespace

QString DataPacketToXml(const TDataPacket &packet)
{
    QString out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeStartElement(QStringLiteral("DATAPACKET"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    w.writeStartElement(QStringLiteral("METADATA"));
    w.writeStartElement(QStringLiteral("FIELDS"));
    // Encoded names, parallel to FieldDefs by index, worked out once here rather than again for
    // every row.
    std::vector<QString> names;
    for (const TFieldDef &def : packet.FieldDefs) {
        checkXmlText(def.Name, def.Name);
        const PacketType pt = packetTypeOf(def.DataType);
        w.writeEmptyElement(QStringLiteral("FIELD"));
        w.writeAttribute(QStringLiteral("attrname"), def.Name);
        w.writeAttribute(QStringLiteral("fieldtype"), pt.fieldType);
        if (def.Required)
            w.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
        if (!pt.subType.isEmpty())
            w.writeAttribute(QStringLiteral("SUBTYPE"), pt.subType);
        // Wide strings are written with their size doubled, and the reader halves it: Size 20
        // travels as WIDTH 40. Memos carry no WIDTH.
        if (def.Size > 0 && isTextType(def.DataType) && def.DataType != ftMemo && def.DataType != ftWideMemo)
            w.writeAttribute(QStringLiteral("WIDTH"), QString::number(def.DataType == ftWideString ? def.Size * 2 : def.Size));
        if (def.InKey)
            w.writeAttribute(QStringLiteral("PROVFLAGS"), QStringLiteral("7"));
        names.push_back(encodeName(def.Name));
    }
    w.writeEndElement(); // FIELDS
    w.writeEmptyElement(QStringLiteral("PARAMS"));
    w.writeEndElement(); // METADATA
    w.writeStartElement(QStringLiteral("ROWDATA"));
    for (const TRecord &row : packet.Rows) {
        w.writeEmptyElement(QStringLiteral("ROW"));
        for (int i = 0; i < packet.FieldDefs.Count(); ++i) {
            // A row shorter than the definitions is treated as having no value in the remaining
            // fields. The const reference keeps the temporary alive through the loop body.
            const Variant &v = static_cast<size_t>(i) < row.size() ? row[static_cast<size_t>(i)] : Variant();
            // Leaving out the attribute is how Null is written, and a value for which isEmpty()
            // holds also reads back as Null.
            if (v.isNull() || v.isEmpty())
                continue;
            w.writeAttribute(names[static_cast<size_t>(i)], valueText(packet.FieldDefs[i], v));
        }
    }
    w.writeEndElement(); // ROWDATA
    w.writeEndElement(); // DATAPACKET
    w.writeEndDocument();
    return out;
}

// Builds the packet in a local variable, so a failure at any depth raises without handing the
// caller a partial result.
TDataPacket DataPacketFromXml(const QString &xml)
{
    Reader r;
    r.xml.addData(xml);
    TDataPacket packet;
    if (!r.nextChild())
        r.fail(QStringLiteral("no DATAPACKET element"));
    if (r.xml.name() != QLatin1String("DATAPACKET"))
        r.fail(QStringLiteral("el elemento raíz es <%1>, no <DATAPACKET>").arg(r.xml.name().toString()));
    bool haveMeta = false;
    bool haveRows = false;
    // Maps an encoded attribute name to its field's position. Keys go through the same
    // encodeName() as when writing, so row attributes can be looked up as they stand.
    QHash<QString, int> slotOfAttr;
    while (r.nextChild()) {
        const QString el = r.xml.name().toString();
        if (el == QLatin1String("METADATA")) {
            if (haveMeta)
                r.fail(QStringLiteral("a second METADATA element"));
            haveMeta = true;
            while (r.nextChild()) {
                if (r.xml.name() != QLatin1String("FIELDS")) {
                    // Other children of METADATA, such as PARAMS, are skipped whole, end tag
                    // included, as nextChild() requires.
                    r.xml.skipCurrentElement();
                    continue;
                }
                while (r.nextChild()) {
                    if (r.xml.name() != QLatin1String("FIELD"))
                        r.fail(QStringLiteral("<%1> inside FIELDS").arg(r.xml.name().toString()));
                    const auto a = r.xml.attributes();
                    const QString name = a.value(QStringLiteral("attrname")).toString();
                    if (name.isEmpty())
                        r.fail(QStringLiteral("a FIELD without attrname"));
                    // A repeated name is refused because both fields would claim the same row
                    // attribute.
                    if (packet.FieldDefs.IndexOf(name) >= 0)
                        r.fail(QStringLiteral("field '%1' appears twice").arg(name));
                    TFieldType type;
                    if (!fieldTypeFromPacket(a.value(QStringLiteral("fieldtype")).toString(),
                                             a.value(QStringLiteral("SUBTYPE")).toString(), type))
                        r.fail(QStringLiteral("el campo '%1' tiene el tipo desconocido '%2'")
                                   .arg(name, a.value(QStringLiteral("fieldtype")).toString()));
                    int size = 0;
                    if (a.hasAttribute(QStringLiteral("WIDTH"))) {
                        bool ok = false;
                        size = a.value(QStringLiteral("WIDTH")).toInt(&ok);
                        if (!ok || size < 0)
                            r.fail(QStringLiteral("el campo '%1' tiene un WIDTH no válido").arg(name));
                        if (type == ftWideString)
                            size /= 2;
                        // WIDTH is checked even where it has no meaning, then dropped for memos
                        // and non-text types so that their Size stays 0.
                        if (!isTextType(type) || type == ftMemo || type == ftWideMemo)
                            size = 0;
                    }
                    TFieldDef &def = packet.FieldDefs.Add(
                        name, type, size,
                        a.value(QStringLiteral("required")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
                    const QString flags = a.value(QStringLiteral("PROVFLAGS")).toString();
                    // A missing or non-numeric PROVFLAGS counts as no key. "7" gives 7 & 4 = 4 and
                    // marks the field, while "3" gives 0.
                    def.InKey = !flags.isEmpty() && (flags.toInt() & 4);
                    slotOfAttr.insert(encodeName(name), packet.FieldDefs.Count() - 1);
                    // Moves past the FIELD's end tag and anything nested in it, so the loop can go
                    // on to the next one.
                    r.xml.skipCurrentElement();
                }
            }
        } else if (el == QLatin1String("ROWDATA")) {
            // Without the definitions there would be no positions or types to read the rows with.
            if (!haveMeta)
                r.fail(QStringLiteral("ROWDATA before METADATA"));
            if (haveRows)
                r.fail(QStringLiteral("a second ROWDATA element"));
            haveRows = true;
            while (r.nextChild()) {
                if (r.xml.name() != QLatin1String("ROW"))
                    r.fail(QStringLiteral("<%1> inside ROWDATA").arg(r.xml.name().toString()));
                // Each row starts out all Null at full width, so fields whose attribute is absent
                // need no further handling.
                TRecord row(static_cast<size_t>(packet.FieldDefs.Count()), Variant::null());
                for (const QXmlStreamAttribute &attr : r.xml.attributes()) {
                    const QString an = attr.name().toString();
                    // Accepted but not stored; without this exception it would be refused below as
                    // an unknown field.
                    if (an == QLatin1String("RowState"))
                        continue;
                    auto it = slotOfAttr.constFind(an);
                    if (it == slotOfAttr.constEnd())
                        r.fail(QStringLiteral("valor de fila para el campo desconocido '%1'").arg(decodeName(an)));
                    row[static_cast<size_t>(*it)] = r.parseValue(packet.FieldDefs[*it], attr.value().toString());
                }
                packet.Rows.push_back(std::move(row));
                r.xml.skipCurrentElement();
            }
        } else {
            r.fail(QStringLiteral("unexpected <%1>").arg(el));
        }
    }
    // Reads on to the end of the document, so that malformed or extra content after the root
    // element is reported rather than ignored.
    while (!r.xml.atEnd()) {
        r.xml.readNext();
        if (r.xml.isStartElement())
            r.fail(QStringLiteral("content after </DATAPACKET>"));
    }
    if (r.xml.hasError())
        r.fail(r.xml.errorString());
    // METADATA is required but ROWDATA is not: a packet without it yields the definitions and no
    // rows.
    if (!haveMeta)
        r.fail(QStringLiteral("no METADATA element"));
    return packet;
}

} // namespace platform
