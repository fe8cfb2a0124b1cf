/*
 * Turns SQL text and variant values into executed Qt queries and turns the result back into field
 * definitions and records. A Statement applies conditional text and parses markers when built,
 * then one of its exec methods prepares, binds and runs; fieldDefs and readRow read the query that
 * run left behind, so they come after it. toSqlValue and fromSqlValue are the two directions of
 * value conversion; both go by the field type, the first also by the SQL dialect. Free functions
 * that touch no connection read declared column types and find a statement's single table.
 */
#include "SqlSupport.h"

#include "SqlLexer.h"

#include "platform/core/Exceptions.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSqlField>
#include <QTime>
#include <cmath>

namespace platform::sqlsupport {

QString messageOf(const QSqlError &error)
{
    const QString db = error.databaseText().trimmed();
    if (!db.isEmpty())
        return db;
    const QString driver = error.driverText().trimmed();
    return driver.isEmpty() ? error.text().trimmed() : driver;
}

void raise(const QSqlError &error, const QString &prefix)
{
    throw EDatabaseError(prefix + messageOf(error));
}

// Only a parenthesis holding one or two whole numbers counts as arguments. "VARCHAR(MAX)" has
// none, so its base stays "VARCHAR(MAX)" and hasArguments is false, while "DECIMAL( 12 , 3 )"
// gives 12 and 3.
DeclaredType parseDeclaredType(const QString &declared)
{
    DeclaredType t;
    const QString d = declared.trimmed().toUpper();
    static const QRegularExpression args(QStringLiteral("\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\)"));
    const auto m = args.match(d);
    t.hasArguments = m.hasMatch();
    t.precision = t.hasArguments ? m.captured(1).toInt() : 0;
    t.scale = t.hasArguments && m.capturedLength(2) ? m.captured(2).toInt() : 0;
    QString base = d;
    if (t.hasArguments)
        base = d.left(m.capturedStart()).trimmed() + d.mid(m.capturedEnd());
    t.base = base.simplified();
    return t;
}

// The first test that fits decides, so the order carries meaning: TIMESTAMP is tried before TIME
// because it starts with the same letters, and a name containing CHAR is settled before the rest.
// size is set only for character types and is 0 for the others.
TFieldType typeFromDeclared(const QString &declared, int &size, SqlDialect dialect)
{
    size = 0;
    const DeclaredType parsed = parseDeclaredType(declared);
    const QString &base = parsed.base;
    const int p = parsed.precision;
    const int s = parsed.scale;
    if (base.isEmpty())
        return ftUnknown;
    if (base.contains(QLatin1String("CHAR"))) {
        const bool varying = base.contains(QLatin1String("VAR")) || base.contains(QLatin1String("VARYING"));
        size = p > 0 ? p : (varying ? 0 : 1);
        if (base.startsWith(QLatin1String("N")) && !varying)
            return ftFixedChar;
        return varying ? ftString : ftFixedChar;
    }
    if (base == QLatin1String("TEXT") || base.contains(QLatin1String("CLOB")) || base == QLatin1String("NTEXT")
        || base == QLatin1String("MEMO") || base == QLatin1String("LONG") || base == QLatin1String("CITEXT"))
        return ftMemo;
    if (base == QLatin1String("SMALLINT") || base == QLatin1String("INT2") || base == QLatin1String("TINYINT"))
        return ftSmallint;
    if (base == QLatin1String("BIGINT") || base == QLatin1String("INT8") || base == QLatin1String("BIGSERIAL"))
        return ftLargeint;
    if (base == QLatin1String("INTEGER") || base == QLatin1String("INT") || base == QLatin1String("INT4")
        || base == QLatin1String("MEDIUMINT") || base == QLatin1String("SERIAL"))
        return ftInteger;
    if (base == QLatin1String("REAL") || base.startsWith(QLatin1String("DOUBLE")) || base.startsWith(QLatin1String("FLOAT")))
        return ftFloat;
    if (base == QLatin1String("MONEY") || base == QLatin1String("SMALLMONEY"))
        return ftCurrency;
    if (base == QLatin1String("NUMERIC") || base == QLatin1String("DECIMAL") || base == QLatin1String("NUMBER")) {
        // Scale 0 picks the smallest integer type that holds every value of that many digits: 4
        // digits reach 9999 within 16 bits, 9 reach 999999999 within 32, and 18 fit 64.
        // NUMERIC(10,0) becomes ftLargeint; NUMERIC(10,2), NUMERIC(20,0) and a bare NUMERIC fall
        // through to ftFloat.
        if (parsed.hasArguments && s == 0) {
            if (p <= 4)
                return ftSmallint;
            if (p <= 9)
                return ftInteger;
            if (p <= 18)
                return ftLargeint;
        }
        return ftFloat;
    }
    if (base == QLatin1String("BOOLEAN") || base == QLatin1String("BOOL") || base == QLatin1String("BIT"))
        return ftBoolean;
    // Oracle's DATE carries a time of day as well, so ftDate would drop it.
    if (base == QLatin1String("DATE"))
        return dialect == SqlDialect::Oracle ? ftDateTime : ftDate;
    if (base.startsWith(QLatin1String("TIMESTAMP")) || base.startsWith(QLatin1String("DATETIME"))
        || base == QLatin1String("SMALLDATETIME"))
        return ftDateTime;
    if (base.startsWith(QLatin1String("TIME")))
        return ftTime;
    if (base.contains(QLatin1String("BLOB")) || base == QLatin1String("BYTEA") || base.contains(QLatin1String("BINARY"))
        || base == QLatin1String("IMAGE") || base == QLatin1String("RAW"))
        return ftBlob;
    return ftUnknown;
}

namespace {

QString isoDate(TDateTime v)
{
    return v.toQDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// With keepZeroMs the text has three decimals even at .000, which gives time values one fixed
// width; without it 08:30:00 stays "08:30:00" and only a moment with milliseconds gets a fraction.
QString isoTime(TDateTime v, bool keepZeroMs = true)
{
    uint16_t h, n, s, ms;
    DecodeTime(v, h, n, s, ms);
    return QTime(h, n, s, ms).toString(keepZeroMs || ms ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
}

// One text per moment whatever the declared type, so that a value written as
// a date and one written as a date-time at midnight compare equal in SQLite.
QString isoDateTime(TDateTime v)
{
    if (v.value == std::trunc(v.value))
        return isoDate(v);
    return isoDate(v) + u' ' + isoTime(v, false);
}

bool textDialect(SqlDialect d)
{
    return d == SqlDialect::SQLite || d == SqlDialect::PostgreSQL;
}

QVariant dateValue(TFieldType type, TDateTime v, SqlDialect d)
{
    if (textDialect(d)) {
        // Text in ISO form: SQLite's date functions read it, PostgreSQL casts it.
        switch (type) {
        case ftDate:
            return isoDate(v);
        case ftTime:
            return isoTime(v);
        default:
            return isoDateTime(v);
        }
    }
    switch (type) {
    case ftDate:
        return v.toQDate();
    case ftTime:
        return v.toQDateTime().time();
    default:
        return v.toQDateTime();
    }
}

QMetaType metaFor(TFieldType t)
{
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
        return QMetaType(QMetaType::Int);
    case ftLargeint:
        return QMetaType(QMetaType::LongLong);
    case ftFloat:
    case ftCurrency:
        return QMetaType(QMetaType::Double);
    case ftBoolean:
        return QMetaType(QMetaType::Bool);
    case ftBlob:
        return QMetaType(QMetaType::QByteArray);
    default:
        return QMetaType(QMetaType::QString);
    }
}

} // namespace

// Converts a parameter value for binding. With a known type the value is first coerced to it, so a
// text given for an integer field is bound as a number; with ftUnknown the variant's own type
// decides.
QVariant toSqlValue(const Variant &value, TFieldType type, SqlDialect dialect, const QString &name)
{
    if (value.isNull() || value.isEmpty())
        return QVariant(metaFor(type));
    if (type == ftUnknown) {
        switch (value.type()) {
        case VarType::Boolean:
            return value.toBool();
        case VarType::SmallInt:
        case VarType::Integer:
        case VarType::ShortInt:
        case VarType::Byte:
        case VarType::Word:
            return value.toInt32();
        // LongWord goes out as 64 bits because its upper half, from 2147483648 on, does not fit a
        // signed 32-bit integer.
        case VarType::LongWord:
        case VarType::Int64:
        case VarType::UInt64:
            return static_cast<qlonglong>(value.toInt64());
        case VarType::Single:
        case VarType::Double:
        case VarType::Currency:
            return value.toDouble();
        case VarType::Date:
            return dateValue(ftDateTime, value.toDateTime(), dialect);
        default:
            return value.toString();
        }
    }
    const Variant v = coerceToFieldType(type, value, name);
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
        return v.toInt32();
    case ftLargeint:
        return static_cast<qlonglong>(v.toInt64());
    case ftFloat:
    case ftCurrency:
        return v.toDouble();
    case ftDate:
    case ftTime:
    case ftDateTime:
        return dateValue(type, v.toDateTime(), dialect);
    case ftBoolean:
        return v.toBool();
    case ftBlob:
        return TBlobField::textToBytes(v.toString());
    default:
        return v.toString();
    }
}

namespace {

// Reads ISO text with the date, the time or both: "2024-03-05", "08:30" and
// "2024-03-05T08:30:15.25" all pass. A zone suffix such as Z or +02:00 is accepted and not
// applied, so the clock time stays as written. Returns false on blank text, on a form that does
// not match and on impossible dates or times, and then leaves out untouched.
bool parseDateText(const QString &text, TDateTime &out)
{
    const QString t = text.trimmed();
    static const QRegularExpression re(
        QStringLiteral("^(?:(\\d{4})-(\\d{2})-(\\d{2}))?(?:[T "
                       "]?(\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,9}))?)?)?(?:Z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    const auto m = re.match(t);
    if (t.isEmpty() || !m.hasMatch())
        return false;
    double value = 0.0;
    if (m.capturedLength(1)) {
        TDateTime d;
        if (!TryEncodeDate(static_cast<uint16_t>(m.captured(1).toUInt()), static_cast<uint16_t>(m.captured(2).toUInt()),
                           static_cast<uint16_t>(m.captured(3).toUInt()), d))
            return false;
        value = d.value;
    }
    if (m.capturedLength(4)) {
        // Pads and cuts to milliseconds: "5" becomes 500, "123456" becomes 123, and no fraction
        // becomes 000.
        const QString frac = (m.captured(7) + QStringLiteral("000")).left(3);
        TDateTime tm;
        if (!TryEncodeTime(static_cast<uint16_t>(m.captured(4).toUInt()), static_cast<uint16_t>(m.captured(5).toUInt()),
                           static_cast<uint16_t>(m.captured(6).toUInt()), static_cast<uint16_t>(frac.toUInt()), tm))
            return false;
        // In a TDateTime the fraction counts away from zero, also for days before the epoch: day
        // -2 at 06:00 is -2.25, not -1.75.
        value = value < 0 ? value - tm.value : value + tm.value;
    }
    out = TDateTime(value);
    return true;
}

} // namespace

// The way back from the driver: the column's field type decides the result, not the type the
// driver delivered, because SQLite may hand out text or numbers for a date or a flag. A value that
// cannot be read as that type raises EDatabaseError naming the column.
Variant fromSqlValue(const QVariant &value, TFieldType type, const QString &column)
{
    if (!value.isValid() || value.isNull())
        return Variant::null();
    const int id = value.metaType().id();
    auto bad = [&]() -> Variant {
        throw EDatabaseError(QStringLiteral("El valor '%1' de la columna %2 no es un %3 válido")
                                 .arg(value.toString(), column, fieldTypeName(type)));
    };
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: {
        bool ok = false;
        qlonglong n = value.toLongLong(&ok);
        // A text like "12.0" is no integer to Qt but is a whole double, so it passes as 12; the
        // text "12.5" is refused instead of rounded.
        if (!ok) {
            const double d = value.toDouble(&ok);
            if (!ok || d != std::trunc(d))
                return bad();
            n = static_cast<qlonglong>(d);
        }
        return coerceToFieldType(type, Variant(static_cast<int64_t>(n)), column);
    }
    case ftFloat:
    case ftCurrency: {
        bool ok = false;
        const double d = value.toDouble(&ok);
        if (!ok)
            return bad();
        return type == ftCurrency ? Variant(Currency::fromDouble(d)) : Variant(d);
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        TDateTime dt;
        if (id == QMetaType::QDateTime)
            dt = TDateTime::fromQDateTime(value.toDateTime());
        else if (id == QMetaType::QDate)
            dt = TDateTime::fromQDate(value.toDate());
        else if (id == QMetaType::QTime) {
            const QTime t = value.toTime();
            dt = EncodeTime(static_cast<uint16_t>(t.hour()), static_cast<uint16_t>(t.minute()), static_cast<uint16_t>(t.second()),
                            static_cast<uint16_t>(t.msec()));
        } else if (id == QMetaType::Double || id == QMetaType::Int || id == QMetaType::LongLong) {
            // A number is taken as days in TDateTime's own count, with the time of day as the
            // fraction: 45000.25 is 06:00 on day 45000.
            dt = TDateTime(value.toDouble());
        } else if (!parseDateText(value.toString(), dt)) {
            return bad();
        }
        return coerceToFieldType(type, Variant(dt), column);
    }
    case ftBoolean: {
        if (id == QMetaType::Bool)
            return Variant(value.toBool());
        // Drivers without a boolean type may deliver 1/0, t/f or y/n; case and outer blanks are
        // ignored, and any other text is an error, never a silent false.
        const QString t = value.toString().trimmed().toLower();
        if (t == QLatin1String("1") || t == QLatin1String("t") || t == QLatin1String("true") || t == QLatin1String("y"))
            return Variant(true);
        if (t == QLatin1String("0") || t == QLatin1String("f") || t == QLatin1String("false") || t == QLatin1String("n"))
            return Variant(false);
        return bad();
    }
    case ftBlob:
        return Variant(TBlobField::bytesToText(value.toByteArray()));
    default:
        return Variant(value.toString());
    }
}

// ---- Statement ----

Statement::Statement(RDatabase &db, const QString &sql, bool parseParams) : db_(db)
{
    // The markers are looked for in the text that conditional handling leaves, so the parameters
    // asked for are those of the text that will be sent.
    const QString text = db.ApplyConditionalText(sql);
    if (parseParams) {
        parsed_ = ParseSqlParams(text);
    } else {
        parsed_.text = text;
    }
}

bool Statement::forwardOnly() const
{
    // PostgreSQL's row-by-row mode loses the result as soon as another
    // statement runs on the connection, and reading the catalogue for the
    // column types is such a statement: there the result is fetched whole.
    return db_.dialect() != SqlDialect::PostgreSQL;
}

QSqlQuery &keptQuery(std::unique_ptr<QSqlQuery> &kept, RDatabase &db, const QString &sql, bool forwardOnly)
{
    const QSqlDatabase connection = db.connection();
    // All of these must agree for a reuse. The driver comparison matters after a reconnect: the
    // same SQL prepared on a connection with another driver object has to be prepared anew.
    if (kept && kept->driver() && kept->driver() == connection.driver() && kept->lastQuery() == sql
        && kept->isForwardOnly() == forwardOnly)
        return *kept;
    // The old query goes first and the new one is stored only once prepare has succeeded, so a
    // failure leaves kept empty rather than holding a query that cannot run.
    kept.reset();
    auto q = std::make_unique<QSqlQuery>(connection);
    q->setForwardOnly(forwardOnly);
    if (!q->prepare(sql))
        raise(q->lastError());
    kept = std::move(q);
    return *kept;
}

void Statement::prepare(std::unique_ptr<QSqlQuery> *kept)
{
    if (kept) {
        query_ = &keptQuery(*kept, db_, parsed_.text, forwardOnly());
        return;
    }
    own_ = QSqlQuery(db_.connection());
    query_ = &own_;
    query_->setForwardOnly(forwardOnly());
    if (!query_->prepare(parsed_.text))
        raise(query_->lastError());
}

void Statement::exec(TParams &params, std::unique_ptr<QSqlQuery> &kept)
{
    if (parsed_.markers.isEmpty()) {
        exec(params);
        return;
    }
    prepare(&kept);
    bindAndRun(params);
}

void Statement::exec(TParams &params)
{
    if (parsed_.markers.isEmpty()) {
        // Nothing to bind: run the text as it is (PostgreSQL cannot prepare DDL).
        own_ = QSqlQuery(db_.connection());
        query_ = &own_;
        query_->setForwardOnly(forwardOnly());
        if (!query_->exec(parsed_.text))
            raise(query_->lastError());
        return;
    }
    prepare();
    bindAndRun(params);
}

// Binds by position, one per marker occurrence, and looks each value up by name: for "A = :X OR B
// = :X" positions 0 and 1 both get the value of X. After the run a second pass over the same
// positions copies output values back into params.
void Statement::bindAndRun(TParams &params)
{
    const SqlDialect d = db_.dialect();
    for (int i = 0; i < parsed_.markers.size(); ++i) {
        TParam *p = params.ParamByName(parsed_.markers[i]);
        // A parameter that sends a value, or whose direction was never stated, must have been
        // assigned; otherwise the run stops here with its name. Pure outputs and results are
        // exempt.
        if ((p->ParamType() == ptInput || p->ParamType() == ptUnknown || p->ParamType() == ptInputOutput) && !p->IsAssigned())
            throw EDatabaseError(QStringLiteral("Falta el valor del parámetro '%1'").arg(p->Name()));
        QSql::ParamType pt = QSql::In;
        if (p->ParamType() == ptOutput || p->ParamType() == ptResult)
            pt = QSql::Out;
        else if (p->ParamType() == ptInputOutput)
            pt = QSql::InOut;
        query_->bindValue(i, toSqlValue(p->Value(), p->DataType(), d, p->Name()), pt);
    }
    if (!query_->exec())
        raise(query_->lastError());
    for (int i = 0; i < parsed_.markers.size(); ++i) {
        TParam *p = params.ParamByName(parsed_.markers[i]);
        if (p->ParamType() == ptOutput || p->ParamType() == ptResult || p->ParamType() == ptInputOutput)
            p->SetValue(fromSqlValue(query_->boundValue(i), p->DataType() == ftUnknown ? ftString : p->DataType(), p->Name()));
    }
}

// Builds a throwaway parameter list, one entry per distinct name. A text with :A, :B and :A again
// takes two values, the first of them for both uses of :A; missing values raise an error and
// surplus ones are ignored. The types stay ftUnknown, so each variant's own type decides how it is
// bound.
void Statement::execWith(const std::vector<Variant> &values)
{
    if (values.size() < static_cast<size_t>(parsed_.uniqueNames.size()))
        throw EDatabaseError(QStringLiteral("La sentencia tiene %1 parámetros y se dieron %2 valores")
                                 .arg(parsed_.uniqueNames.size())
                                 .arg(values.size()));
    TParams params;
    for (int i = 0; i < parsed_.uniqueNames.size(); ++i)
        params.CreateParam(ftUnknown, parsed_.uniqueNames[i])->SetValue(values[static_cast<size_t>(i)]);
    exec(params);
}

namespace {

// The fallback for computed columns and for those the catalogue cannot place. On PostgreSQL typeID
// is the type's OID, which tells text from varchar and char, a difference the Qt type alone loses;
// an OID without a case goes on to the Qt type.
TFieldType typeFromDriver(const QSqlField &f, SqlDialect d, int &size)
{
    size = 0;
    if (d == SqlDialect::PostgreSQL) {
        switch (f.typeID()) {
        case 16:
            return ftBoolean;
        case 17:
            return ftBlob;
        case 20:
            return ftLargeint;
        case 21:
            return ftSmallint;
        case 23:
            return ftInteger;
        case 25:
            return ftMemo;
        case 700:
        case 701:
        case 1700:
            return ftFloat;
        case 790:
            return ftCurrency;
        case 1042:
            size = std::max(0, f.length());
            return ftFixedChar;
        case 1043:
            size = std::max(0, f.length());
            return ftString;
        case 1082:
            return ftDate;
        case 1083:
        case 1266:
            return ftTime;
        case 1114:
        case 1184:
            return ftDateTime;
        default:
            break;
        }
    }
    switch (f.metaType().id()) {
    case QMetaType::Bool:
        return ftBoolean;
    case QMetaType::Short:
        return ftSmallint;
    case QMetaType::Int:
        // SQLite integers are 64-bit whatever the expression.
        return d == SqlDialect::SQLite ? ftLargeint : ftInteger;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return ftFloat;
    case QMetaType::QDate:
        return ftDate;
    case QMetaType::QTime:
        return ftTime;
    case QMetaType::QDateTime:
        return ftDateTime;
    case QMetaType::QByteArray:
        return ftBlob;
    default:
        size = std::max(0, f.length());
        return ftString;
    }
}

} // namespace

// Describes the columns of the query just run, in result order. A column that the driver ties to a
// table takes type, size and required flag from the catalogue when that knows its type; the rest
// go by typeFromDriver.
TFieldDefs Statement::fieldDefs()
{
    const QSqlRecord rec = query_->record();
    TFieldDefs defs;
    const SqlDialect d = db_.dialect();
    for (int i = 0; i < rec.count(); ++i) {
        const QSqlField f = rec.field(i);
        QString name = f.name();
        if (name.isEmpty())
            name = QStringLiteral("COLUMN%1").arg(i + 1);
        // Repeated names (a join of two tables with the same column) stay apart.
        QString unique = name;
        // The second ID becomes ID_1 and the third ID_2; the loop also steps over a name that an
        // earlier column already uses.
        for (int n = 1; defs.IndexOf(unique) >= 0; ++n)
            unique = QStringLiteral("%1_%2").arg(name).arg(n);
        TFieldDef def(unique, ftUnknown);
        const TableColumn *col = nullptr;
        if (!f.tableName().isEmpty()) {
            if (const TableInfo *t = db_.tableInfo(f.tableName(), d == SqlDialect::PostgreSQL))
                col = t->find(f.name());
        }
        if (col && col->DataType != ftUnknown) {
            def.DataType = col->DataType;
            def.Size = col->Size;
            // A NOT NULL column with a default may be left without a value, because the database
            // fills it in.
            def.Required = col->NotNull && !col->HasDefault;
        } else {
            def.DataType = typeFromDriver(f, d, def.Size);
        }
        if (!isTextType(def.DataType) || def.DataType == ftMemo || def.DataType == ftWideMemo)
            def.Size = 0;
        defs.Add(def);
    }
    return defs;
}

// Reads the row the query currently stands on, so a successful next() must come first. Values are
// matched to defs by position, and defs must therefore come from fieldDefs of the same result.
TRecord Statement::readRow(const TFieldDefs &defs) const
{
    TRecord row;
    row.reserve(static_cast<size_t>(defs.Count()));
    for (int i = 0; i < defs.Count(); ++i)
        row.push_back(fromSqlValue(query_->value(i), defs[i].DataType, defs[i].Name));
    return row;
}

// ---- base table ----

namespace {

struct SqlToken {
    QString text; // upper-cased words; identifiers as written
    bool word = false;
    int depth = 0;
};

// Splits a statement into words and symbols without comments, each with its parenthesis depth, so
// that a caller can skip whatever lies inside parentheses. The text keeps its source spelling, so
// keywords need a comparison that ignores case.
std::vector<SqlToken> sqlTokens(const QString &sql)
{
    std::vector<SqlToken> out;
    int depth = 0;
    sql::LexOptions options;
    options.hashInWords = true; // #temporary tables
    sql::Lexer lexer(sql, options);
    sql::Token t;
    // A dotted name (schema.table, T.COL) is one word: its parts and dots
    // follow each other without a gap.
    auto namePart = [](const sql::Token &x) {
        return x.kind == sql::TokenKind::Word || x.kind == sql::TokenKind::Number || x.isSymbol(u".")
               || (x.kind == sql::TokenKind::Param && x.text.startsWith(u'$'));
    };
    qsizetype wordEnd = -1;
    while (lexer.next(t)) {
        if (t.kind == sql::TokenKind::Comment)
            continue;
        if (namePart(t)) {
            // Glues a piece to the word before it only when it starts exactly where that one
            // ended: S, . and T of "S.T" become one word, while "S T" stays two.
            if (t.pos == wordEnd && !out.empty() && out.back().word) {
                out.back().text += t.text;
            } else {
                SqlToken w;
                w.text = t.text.toString();
                w.word = true;
                w.depth = depth;
                out.push_back(w);
            }
            wordEnd = t.end();
            continue;
        }
        wordEnd = -1;
        // The depth rises before an opening parenthesis is stored and falls after a closing one,
        // so both count as inside. In "COUNT(*) FROM T" the three tokens of "(*)" have depth 1 and
        // FROM has 0.
        if (t.isSymbol(u"("))
            ++depth;
        SqlToken x;
        x.text = t.text.toString();
        x.word = t.kind == sql::TokenKind::QuotedName;
        x.depth = depth;
        out.push_back(x);
        if (t.isSymbol(u")"))
            --depth;
    }
    return out;
}

} // namespace

// Gives up with an empty text when a keyword at the outer level rules out a plain read of one
// table. The same keyword inside a subquery does no harm: "SELECT * FROM T WHERE ID IN (SELECT ID
// FROM U GROUP BY ID)" still answers T.
QString singleBaseTable(const QString &sql)
{
    const auto toks = sqlTokens(sql);
    if (toks.empty() || toks[0].text.toUpper() != QLatin1String("SELECT"))
        return {};
    // Index 0 is the word SELECT, so 0 can stand for no FROM found.
    size_t from = 0;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].depth != 0)
            continue;
        const QString up = toks[i].text.toUpper();
        if (up == QLatin1String("DISTINCT") || up == QLatin1String("UNION") || up == QLatin1String("JOIN")
            || up == QLatin1String("GROUP") || up == QLatin1String("INTERSECT") || up == QLatin1String("EXCEPT")
            || up == QLatin1String("HAVING"))
            return {};
        if (up == QLatin1String("FROM") && from == 0)
            from = i;
    }
    if (from == 0 || from + 1 >= toks.size() || !toks[from + 1].word)
        return {};
    QString table = toks[from + 1].text;
    size_t next = from + 2;
    static const QStringList enders = {QStringLiteral("WHERE"), QStringLiteral("ORDER"), QStringLiteral("WITH"),
                                       QStringLiteral("FOR"),   QStringLiteral("LIMIT"), QStringLiteral(";")};
    // Steps over an alias to see what follows. For "FROM T AS A WHERE" next moves from AS to A to
    // WHERE, which is allowed; for "FROM A, B" it rests on the comma, and the check below returns
    // empty.
    if (next < toks.size() && !enders.contains(toks[next].text.toUpper())) {
        // An alias: "T A" or "T AS A".
        if (toks[next].text.toUpper() == QLatin1String("AS"))
            ++next;
        if (next < toks.size() && toks[next].word && !enders.contains(toks[next].text.toUpper()))
            ++next;
    }
    if (next < toks.size() && toks[next].depth == 0 && !enders.contains(toks[next].text.toUpper()))
        return {};
    if (table.startsWith(u'"') || table.startsWith(u'[') || table.startsWith(u'`'))
        table = sql::unquote(sql::quotedAt(table, 0));
    return table;
}

} // namespace platform::sqlsupport
