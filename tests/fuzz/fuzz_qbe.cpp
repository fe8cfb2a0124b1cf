// The criteria window's condition builder. Input: one byte choosing the
// field and the button's settings, then the criterion. A criterion either
// is refused with EConvertError and its message, or gives a condition that
// SQLite's own parser reads, placed after WHERE, as exactly one read-only
// statement with nothing left over, that reads table t alone, has no query of
// its own and still parses in parentheses: one condition, never more SQL.

#include "fuzz_check.h"
#include "host/TVSDBQbe.h"
#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"

#include <sqlite3.h>

#include <QApplication>
#include <QString>
#include <cstring>
#include <memory>

namespace vgn::fuzz {
namespace {

struct Column {
    const char *name;
    platform::TFieldType type;
    int size;
};

constexpr Column kColumns[] = {
    {"COD_EMPR", platform::ftSmallint, 0}, {"COD_EMPL", platform::ftInteger, 0},  {"NUM_LARG", platform::ftLargeint, 0},
    {"NUM_WORD", platform::ftWord, 0},     {"NOM_EMPL", platform::ftString, 25},  {"COD_FIJO", platform::ftFixedChar, 4},
    {"NOM_ANCH", platform::ftWideString, 40}, {"SAL_BASI", platform::ftFloat, 0}, {"VAL_MONE", platform::ftCurrency, 0},
    {"FEC_INGR", platform::ftDate, 0},     {"HOR_INGR", platform::ftTime, 0},     {"ACT_HORA", platform::ftDateTime, 0},
    {"IND_ACTI", platform::ftBoolean, 0},  {"TXT_NOTA", platform::ftMemo, 0},     {"TXT_ANCH", platform::ftWideMemo, 0},
    // A name that needs quoting.
    {"Nombre raro", platform::ftString, 10},
};
constexpr int kColumnCount = int(sizeof kColumns / sizeof kColumns[0]);

struct World {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<platform::TClientDataSet> ds;
    std::unique_ptr<TVSDBQbe> qbe;
    sqlite3 *db = nullptr;
};

World &world()
{
    static World w = [] {
        World n;
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "fuzz_qbe";
            static char *argv[] = {name, nullptr};
            qputenv("QT_QPA_PLATFORM", "offscreen");
            n.app = std::make_unique<QApplication>(argc, argv);
        }
        n.ds = std::make_unique<platform::TClientDataSet>();
        QString create = QStringLiteral("CREATE TABLE t (");
        for (int i = 0; i < kColumnCount; ++i) {
            n.ds->FieldDefs().Add(QString::fromUtf8(kColumns[i].name), kColumns[i].type, kColumns[i].size);
            create += (i ? QStringLiteral(", \"") : QStringLiteral("\"")) + QString::fromUtf8(kColumns[i].name) + u'"';
        }
        create += u')';
        n.ds->CreateDataSet();
        n.qbe = std::make_unique<TVSDBQbe>();
        sqlite3_open(":memory:", &n.db);
        sqlite3_exec(n.db, create.toUtf8().constData(), nullptr, nullptr, nullptr);
        sqlite3_exec(n.db, "CREATE TABLE other (secret)", nullptr, nullptr, nullptr);
        return n;
    }();
    return w;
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

} // namespace

int qbe(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    World &w = world();
    const int pick = data[0] % kColumnCount;
    const unsigned bits = data[0] / kColumnCount;
    w.qbe->SetSQLUpperCase(bits & 1);
    w.qbe->SetFormatoFecha(bits & 2 ? QStringLiteral("yyyy-mm-dd") : QStringLiteral("dd/mm/yyyy"));
    const QString criterion = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const platform::TField &field = *w.ds->FieldByName(QString::fromUtf8(kColumns[pick].name));

    QString condition;
    try {
        condition = w.qbe->CondicionCampo(field, criterion);
    } catch (const platform::EConvertError &e) {
        check(!e.message().isEmpty(), "criterion refused without a message");
        return 0;
    }
    if (condition.isEmpty()) {
        check(criterion.trimmed().isEmpty(), "a criterion with text gave no condition: " + criterion.toStdString());
        return 0;
    }
    const QByteArray cond = condition.toUtf8();
    for (const QByteArray &sql : {QByteArray("SELECT 1 FROM t WHERE ") + cond, QByteArray("SELECT 1 FROM t WHERE (") + cond + ")",
                                  QByteArray("SELECT 1 FROM t WHERE NOT (") + cond + ") AND 0"}) {
        const std::string problem = problemWith(w.db, sql);
        check(problem.empty(), problem + ": " + sql.toStdString());
    }
    return 0;
}

} // namespace vgn::fuzz
