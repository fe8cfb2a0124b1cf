// The query by example's criteria module. Input: one byte choosing the
// first field and the settings, then criteria separated by 0x1F, each for the
// next field in turn and going alternately to the criteria row and an "o"
// row. A criterion either is refused with ECriterioQbe, its message and a
// place inside the text, or gives a condition, and words, that SQLite's own
// parser reads, placed after WHERE, as exactly one read-only statement with
// nothing left over, that reads table t alone, has no query of its own and
// still parses in parentheses and under NOT: one condition, never more SQL.
// The rows joined as the button joins them pass the same checks.

#include "fuzz_check.h"
#include "host/QbeCriterios.h"

#include <sqlite3.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <cstring>

namespace vgn::fuzz {
namespace {

struct Column {
    const char *name;
    platform::TFieldType type;
    int size;
};

constexpr Column kColumns[] = {
    {"COD_EMPR", platform::ftSmallint, 0},
    {"COD_EMPL", platform::ftInteger, 0},
    {"NUM_LARG", platform::ftLargeint, 0},
    {"NUM_WORD", platform::ftWord, 0},
    {"NOM_EMPL", platform::ftString, 25},
    {"COD_FIJO", platform::ftFixedChar, 4},
    {"NOM_ANCH", platform::ftWideString, 40},
    {"SAL_BASI", platform::ftFloat, 0},
    {"VAL_MONE", platform::ftCurrency, 0},
    {"FEC_INGR", platform::ftDate, 0},
    {"HOR_INGR", platform::ftTime, 0},
    {"ACT_HORA", platform::ftDateTime, 0},
    {"IND_ACTI", platform::ftBoolean, 0},
    {"TXT_NOTA", platform::ftMemo, 0},
    {"TXT_ANCH", platform::ftWideMemo, 0},
    // A name that needs quoting.
    {"Nombre raro", platform::ftString, 10},
};
constexpr int kColumnCount = int(sizeof kColumns / sizeof kColumns[0]);

sqlite3 *database()
{
    static sqlite3 *db = [] {
        sqlite3 *n = nullptr;
        QString create = QStringLiteral("CREATE TABLE t (");
        for (int i = 0; i < kColumnCount; ++i)
            create += (i ? QStringLiteral(", \"") : QStringLiteral("\"")) + QString::fromUtf8(kColumns[i].name) + u'"';
        create += u')';
        sqlite3_open(":memory:", &n);
        sqlite3_exec(n, create.toUtf8().constData(), nullptr, nullptr, nullptr);
        sqlite3_exec(n, "CREATE TABLE other (secret)", nullptr, nullptr, nullptr);
        return n;
    }();
    return db;
}

struct Watch {
    int selects = 0;
    bool foreign = false;
    bool write = false;
};

int authorize(void *p, int action, const char *a, const char *, const char *, const char *)
{
    auto *w = static_cast<Watch *>(p);
    switch (action) {
    case SQLITE_SELECT:
        ++w->selects;
        break;
    case SQLITE_READ:
        if (!a || std::strcmp(a, "t") != 0)
            w->foreign = true;
        break;
    case SQLITE_FUNCTION:
        break;
    default:
        w->write = true;
    }
    return SQLITE_OK;
}

// Empty when the text is one read-only statement of one query on t alone.
std::string problemWith(sqlite3 *db, const QByteArray &sql)
{
    Watch watch;
    sqlite3_set_authorizer(db, authorize, &watch);
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, &tail);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    std::string problem;
    if (rc != SQLITE_OK || !stmt)
        problem = std::string("not valid SQL (") + sqlite3_errmsg(db) + ")";
    else if (tail != sql.constData() + sql.size())
        problem = "text left over after the statement";
    else if (!sqlite3_stmt_readonly(stmt) || watch.write)
        problem = "not read-only";
    else if (watch.selects != 1)
        problem = "a query of its own";
    else if (watch.foreign)
        problem = "reads beyond table t";
    sqlite3_finalize(stmt);
    return problem;
}

void checkCondition(const QString &condition, const std::string &what)
{
    const QByteArray cond = condition.toUtf8();
    for (const QByteArray &sql : {QByteArray("SELECT 1 FROM t WHERE ") + cond, QByteArray("SELECT 1 FROM t WHERE (") + cond + ")",
                                  QByteArray("SELECT 1 FROM t WHERE NOT (") + cond + ") AND 0"}) {
        const std::string problem = problemWith(database(), sql);
        check(problem.empty(), problem + ": " + sql.toStdString() + " from " + what);
    }
}

} // namespace

int qbe(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int pick = data[0] % kColumnCount;
    const unsigned bits = data[0] / kColumnCount;
    TOpcionesQbe options;
    options.Formato = platform::FormatSettings::spanishColombia();
    options.Mayusculas = bits & 1;
    options.Formato.ShortDateFormat = bits & 2 ? QStringLiteral("yyyy-mm-dd") : QStringLiteral("dd/mm/yyyy");
    options.Formato.DateSeparator = bits & 2 ? u'-' : u'/';
    // Both dialects SQLite's parser reads; the point as decimal separator
    // makes "1,5" a list on decimal fields.
    options.Dialecto = bits & 4 ? TDialectoQbe::SQLite : TDialectoQbe::Comun;
    if (bits & 8) {
        options.Formato.DecimalSeparator = u'.';
        options.Formato.ThousandSeparator = u',';
    }
    const QStringList criteria =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)).split(QChar(0x1F));

    QList<QStringList> rows(2);
    for (qsizetype i = 0; i < criteria.size(); ++i) {
        const QString &criterion = criteria[i];
        const Column &column = kColumns[(pick + i) % kColumnCount];
        const TCampoQbe field{QString::fromUtf8(column.name), QString(), column.type, QStringLiteral("Activo;Inactivo")};
        TCriterioQbe read;
        try {
            read = TCriterioQbe::Leer(field, criterion, options);
        } catch (const ECriterioQbe &e) {
            check(!e.message().isEmpty(), "criterion refused without a message");
            check(e.Posicion() >= -1 && e.Posicion() <= criterion.size(),
                  "refusal points outside the criterion: " + criterion.toStdString());
            return 0;
        }
        const QString condition = read.Sql();
        if (condition.isEmpty()) {
            check(criterion.trimmed().isEmpty(), "a criterion with text gave no condition: " + criterion.toStdString());
            continue;
        }
        check(!read.Descripcion().isEmpty(), "a condition without words: " + criterion.toStdString());
        // The filter's test takes any value without failing.
        read.Evaluar(platform::Variant::null());
        read.Evaluar(platform::Variant(criterion));
        read.Evaluar(platform::Variant(int64_t(7)));
        checkCondition(condition, criterion.toStdString());
        rows[i % 2] << condition;
    }
    checkCondition(UnirFilasQbe(rows).isEmpty() ? QStringLiteral("1=1") : UnirFilasQbe(rows), "the joined rows");
    return 0;
}

} // namespace vgn::fuzz
