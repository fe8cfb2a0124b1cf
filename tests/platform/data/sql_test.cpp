// The direct connection, query and provider against real databases. The same
// typed suite runs on SQLite files and on the run's PostgreSQL cluster, its
// cases named SqlTest.X<...SQLite> and SqlTest.X<...PostgreSQL> (CTest ties
// the latter to the cluster by that name).

#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/LetterCase.h"
#include "platform/data/RDatabase.h"
#include "platform/data/RQuery.h"
#include "platform/data/SqlProvider.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <memory>

using namespace platform;

namespace {

// Both backend structs meet the same unwritten interface that SqlTest needs: constructing one
// provides a database, configure() points an RDatabase at it, and driver names it. Because
// configure() takes the connection as an argument, a test can point a second RDatabase at the same
// database and see the same tables.
struct SQLite {
    // Must stay equal to the name passed to SetDriverName below: tests compare it with
    // DriverName() and splice it into an {IF ...} marker.
    static constexpr const char *driver = "SQLITE";
    vgn::test::SqliteFile file;
    void configure(RDatabase &db) const
    {
        db.SetDriverName(QStringLiteral("SQLITE"));
        db.SetParam(QStringLiteral("DATABASE"), file.path());
    }
};

struct PostgreSQL {
    static constexpr const char *driver = "PG";
    vgn::test::PgDatabase pg; // fails the test when the cluster does not answer
    void configure(RDatabase &db) const
    {
        db.SetDriverName(QStringLiteral("PG"));
        // These entries are added to the parameter list rather than replacing it, so configure()
        // expects an RDatabase that has not been configured before.
        db.Params() << QStringLiteral("SERVER=%1").arg(pg.server().host) << QStringLiteral("PORT=%1").arg(pg.server().port)
                    << QStringLiteral("DATABASE=%1").arg(pg.name()) << QStringLiteral("USER_NAME=%1").arg(pg.server().user);
    }
};

// One text has to create the table on both databases. TXT_ERRO is the only column that accepts
// NULL, so an inserted row must give a value for each of the others. Several tests insert with a
// bare VALUES list, which ties them to this column order: adding or moving a column here breaks
// those inserts.
const char *const kCreateLog =
    "CREATE TABLE GN_DLOGE (ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA TIMESTAMP NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL, COD_PROG CHAR(8) NOT NULL,"
    " FEC_PROC TIMESTAMP NOT NULL, RMT_ERRO INTEGER NOT NULL, RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT,"
    " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD))";

// GoogleTest builds a new fixture object for each test, so each one gets its own Backend and its
// own connection. The CREATE TABLE in SetUp has no IF NOT EXISTS and would fail if a table were
// left over, so tests may count rows from zero.
template <class Backend> class SqlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the Backend has to exist before it can describe itself, the
        // parameters have to be set before Open uses them, and the table needs an open connection.
        backend = std::make_unique<Backend>();
        backend->configure(db);
        db.Open();
        db.ExecSQL(QString::fromLatin1(kCreateLog));
    }

    // The log-row query of the general library, line by line.
    void prepareLogQuery(RQuery &q)
    {
        q.SetName(QStringLiteral("QryInsGnDloge"));
        q.SetDatabase(&db);
        // Neither backend is MSSQL, so the text between {IF MSSQL} and {fi} is dropped before the
        // statement runs. User and program codes are trimmed and upper-cased on both sides, so '
        // Admin ' finds 'ADMIN' and the blank padding of a CHAR(8) column does not count. The key
        // column RMT_ERRO is not part of the condition.
        q.SQL() << QStringLiteral("SELECT *") << QStringLiteral("FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}")
                << QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR") << QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP")
                << QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(RTRIM(LTRIM(:PST_COD_USUA)))")
                << QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(RTRIM(LTRIM(:PST_COD_PROG)))")
                << QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD");
        // The parameters come into being with the text, so their types can be declared before any
        // value is known. They are declared once and hold through later openings, where setLogKey
        // changes only the values. ParamByName throws for a name the text lacks, so a marker
        // renamed above fails here at once.
        q.ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetDataType(ftSmallint);
        q.ParamByName(QStringLiteral("PIN_RMT_LOGP"))->SetDataType(ftInteger);
        q.ParamByName(QStringLiteral("PST_COD_USUA"))->SetDataType(ftString);
        q.ParamByName(QStringLiteral("PST_COD_PROG"))->SetDataType(ftString);
        q.ParamByName(QStringLiteral("PIN_RMT_THRD"))->SetDataType(ftInteger);
    }

    void setLogKey(RQuery &q, int empresa, int logp, const QString &usua, const QString &prog, int thrd)
    {
        // Closing first makes Open run the statement again with the new values. Field pointers
        // taken before this call must not be used after it, because each opening makes new fields.
        q.Close();
        // Indexes follow the order of the markers in the text of prepareLogQuery: 0 is
        // PSM_COD_EMPR and 4 is PIN_RMT_THRD. Reordering the conditions there moves the values to
        // other parameters without any error.
        q.Params()[0]->SetValue(Variant(empresa));
        q.Params()[1]->SetValue(Variant(logp));
        q.Params()[2]->SetValue(Variant(usua));
        q.Params()[3]->SetValue(Variant(prog));
        q.Params()[4]->SetValue(Variant(thrd));
        q.Open();
    }

    QString scalar(const QString &sql)
    {
        // A query of its own on the same connection checks what the database holds without
        // disturbing the query under test. It goes through the normal opening, so {IF ...} markers
        // in the text are applied too.
        RQuery q;
        q.SetDatabase(&db);
        q.SQL() << sql;
        q.Open();
        // Reads the first column of the first row, so the statement has to return at least one
        // row. Comparing as text spares the tests the difference between the integer types the two
        // databases give to COUNT(*).
        return q.Fields()[0]->AsString();
    }

    // Declared before db on purpose: members are destroyed in reverse order, so the connection
    // object goes away before the file or database it was opened on.
    std::unique_ptr<Backend> backend;
    RDatabase db;
};

using Backends = ::testing::Types<SQLite, PostgreSQL>;
// In a TYPED_TEST body the fixture is a dependent base class, so its members are reached through
// this->, and TypeParam is the backend being run.
TYPED_TEST_SUITE(SqlTest, Backends);

// Follows one log row through its life: the lookup misses, the row is appended through the empty
// result, found again under differently written codes, and its memo is extended by an edit.
TYPED_TEST(SqlTest, LiveResultInsertsThenExtendsTheMemoRowByItsKey)
{
    RQuery q;
    this->prepareLogQuery(q);
    this->setLogKey(q, 1, 77, QStringLiteral("admin"), QStringLiteral("vgnpmtab"), 0);
    // The result is empty, yet it must already be live and know its fields. Types, sizes and key
    // membership therefore cannot come from stored values, which matters on SQLite, where a date
    // column is known only by its declared type.
    ASSERT_EQ(q.RecordCount(), 0);
    EXPECT_TRUE(q.IsLive());
    EXPECT_EQ(q.FieldByName(QStringLiteral("COD_EMPR"))->DataType(), ftSmallint);
    EXPECT_EQ(q.FieldByName(QStringLiteral("COD_USUA"))->DataType(), ftFixedChar);
    EXPECT_EQ(q.FieldByName(QStringLiteral("COD_USUA"))->Size(), 8);
    EXPECT_EQ(q.FieldByName(QStringLiteral("ACT_HORA"))->DataType(), ftDateTime);
    EXPECT_EQ(q.FieldByName(QStringLiteral("TXT_ERRO"))->DataType(), ftMemo);
    EXPECT_TRUE(q.FieldByName(QStringLiteral("RMT_LOGP"))->InKey());
    EXPECT_FALSE(q.FieldByName(QStringLiteral("TXT_ERRO"))->InKey());

    // The 250 milliseconds are there to be lost: the value read back below is compared exactly, so
    // a backend that stored whole seconds would fail.
    const TDateTime fecha = EncodeDateTime(2026, 12, 19, 10, 30, 15, 250);
    q.Append();
    // Each NOT NULL column gets a value before Post. The codes are written in another letter case
    // than the lookup above used, to show that they are stored as given and that only the
    // comparison ignores case.
    q.FieldByName(QStringLiteral("ACT_USUA"))->SetAsString(QStringLiteral("ADMIN"));
    q.FieldByName(QStringLiteral("ACT_HORA"))->SetAsDateTime(fecha);
    q.FieldByName(QStringLiteral("ACT_ESTA"))->SetAsString(QStringLiteral("A"));
    q.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    q.FieldByName(QStringLiteral("RMT_LOGP"))->SetAsInteger(77);
    q.FieldByName(QStringLiteral("COD_USUA"))->SetAsString(QStringLiteral("ADMIN"));
    q.FieldByName(QStringLiteral("COD_PROG"))->SetAsString(QStringLiteral("VGnPmtab"));
    q.FieldByName(QStringLiteral("FEC_PROC"))->SetAsDateTime(EncodeDate(2026, 12, 19));
    q.FieldByName(QStringLiteral("RMT_THRD"))->SetAsInteger(0);
    q.FieldByName(QStringLiteral("RMT_ERRO"))->SetAsInteger(0);
    q.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(QStringLiteral("<b>12</b>  primera"));
    q.Post();

    // Read back through the same statement: one row, matched without regard
    // to case and blanks, values as written.
    this->setLogKey(q, 1, 77, QStringLiteral(" Admin "), QStringLiteral("VGNPMTAB"), 0);
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName(QStringLiteral("ACT_HORA"))->AsDateTime().value, fecha.value);
    // The trim allows for CHAR(8) padding, which PostgreSQL returns with the value. This code
    // fills all eight characters, but a shorter one such as ADMIN comes back with three blanks
    // after it.
    EXPECT_EQ(q.FieldByName(QStringLiteral("COD_PROG"))->AsString().trimmed(), QStringLiteral("VGnPmtab"));
    q.Edit();
    // The field is fetched again after the reopening. The old text is read and joined with the new
    // line on the client, and Post writes the whole memo back. The apostrophes and the accented
    // letter would expose a value pasted into the statement or sent in the wrong encoding.
    TField *memo = q.FieldByName(QStringLiteral("TXT_ERRO"));
    memo->SetAsString(memo->AsString() + QStringLiteral("\r\n") + QStringLiteral("segunda línea 'con comillas'"));
    q.Post();

    // Another thread number of the same log is a row of its own.
    this->setLogKey(q, 1, 77, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"), 3);
    EXPECT_EQ(q.RecordCount(), 0);

    // A count of 1 shows that the second Post updated the stored row instead of inserting another,
    // and that the lookup for thread 3 added nothing.
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), QStringLiteral("1"));
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = 77")),
              QStringLiteral("<b>12</b>  primera\r\nsegunda línea 'con comillas'"));
}

TYPED_TEST(SqlTest, CancelDropsThePendingChangeAndDeleteRemovesByKey)
{
    // In the bare VALUES list the 1 and the 5 land in COD_EMPR and RMT_LOGP. The two rows differ
    // only in RMT_LOGP and the memo, so a delete that ignored part of the key would take both.
    this->db.ExecSQL(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('U', '2026-01-01 00:00:00', 'A', 1, 5, 'U', 'P', "
                                    "'2026-01-01 00:00:00', 0, 0, 'texto')"));
    this->db.ExecSQL(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('U', '2026-01-01 00:00:00', 'A', 1, 6, 'U', 'P', "
                                    "'2026-01-01 00:00:00', 0, 0, 'otro')"));
    RQuery q;
    q.SetDatabase(&this->db);
    // All six key columns are selected, which lets a change be aimed at exactly one row. The ORDER
    // BY puts row 5 first, and the delete below counts on that.
    q.SQL() << QStringLiteral(
        "SELECT RMT_LOGP, COD_EMPR, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD, TXT_ERRO FROM GN_DLOGE ORDER BY RMT_LOGP");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    q.Edit();
    q.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(QStringLiteral("cambiado"));
    q.Cancel();
    // Only one of the NOT NULL columns is filled in. That is fine because Cancel discards the new
    // row before anything is sent to the database.
    q.Append();
    q.FieldByName(QStringLiteral("RMT_LOGP"))->SetAsInteger(9);
    q.Cancel();
    // Checked through scalar, not through q, since q could show the old text even if the change
    // had reached the table.
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = 5")), QStringLiteral("texto"));
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), QStringLiteral("2"));
    // Moves to row 5 explicitly, so the delete does not depend on where the cancelled append left
    // the cursor.
    q.First();
    q.Delete();
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = 5")), QStringLiteral("0"));
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = 6")), QStringLiteral("1"));
}

TYPED_TEST(SqlTest, AnUpdateOfARowDeletedMeanwhileFailsAndKeepsTheEdit)
{
    this->db.ExecSQL(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('U', '2026-01-01 00:00:00', 'A', 1, 5, 'U', 'P', "
                                    "'2026-01-01 00:00:00', 0, 0, 'texto')"));
    RQuery q;
    q.SetDatabase(&this->db);
    q.SQL() << QStringLiteral("SELECT * FROM GN_DLOGE");
    q.Open();
    // The row disappears behind the open query's back. q still holds the copy it fetched, so Edit
    // succeeds and the loss is only noticed when Post finds no row to update.
    this->db.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
    q.Edit();
    q.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(QStringLiteral("nuevo"));
    EXPECT_THROW(q.Post(), EDatabaseError);
    // A failed Post must not throw away what was typed: the query stays in edit state, and the
    // caller decides whether to try again or cancel.
    EXPECT_EQ(q.State(), dsEdit);
    q.Cancel();
}

// A re-read that leaves the memo out reads it when a field asks for it: a
// change made on the database after the opening shows. Appends are made by
// the database, Null counting as empty text, and an edit of other columns
// leaves the unread memo as it is.
TYPED_TEST(SqlTest, DeferredMemosAreReadOnDemandAndAppendedWhereTheRowLives)
{
    this->db.ExecSQL(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('U', '2026-01-01 00:00:00', 'A', 1, 5, 'ADMIN', "
                                    "'VGNPMTAB', '2026-01-01 00:00:00', 0, 0, 'texto')"));
    this->db.ExecSQL(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('U', '2026-01-01 00:00:00', 'A', 1, 6, 'ADMIN', "
                                    "'VGNPMTAB', '2026-01-01 00:00:00', 0, 0, NULL)"));
    // COALESCE makes a memo that stayed NULL visible as '<null>', so it cannot be mistaken for an
    // empty text.
    const auto memoInDb = [this](int logp) {
        return this->scalar(QStringLiteral("SELECT COALESCE(TXT_ERRO, '<null>') FROM GN_DLOGE WHERE RMT_LOGP = %1").arg(logp));
    };
    RQuery q;
    this->prepareLogQuery(q);
    // Set before the first opening. The flag stays on the query, so each later setLogKey call
    // leaves the memo out as well.
    q.SetDeferMemos(true);
    this->setLogKey(q, 1, 5, QStringLiteral("ADMIN"), QStringLiteral("VGNPMTAB"), 0);
    ASSERT_EQ(q.RecordCount(), 1);
    // The query makes its fields afresh on every opening.
    const auto memo = [&q] { return q.FieldByName(QStringLiteral("TXT_ERRO")); };
    EXPECT_EQ(memo()->AsString(), QStringLiteral("texto"));

    this->setLogKey(q, 1, 5, QStringLiteral("ADMIN"), QStringLiteral("VGNPMTAB"), 0);
    // The update falls between the opening and the first read of the memo. If the opening had
    // fetched the memo, the check below would still see 'texto'. The other columns and the memo's
    // type are read first, to show that they are available without its text.
    this->db.ExecSQL(QStringLiteral("UPDATE GN_DLOGE SET TXT_ERRO = 'cambiado' WHERE RMT_LOGP = 5"));
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName(QStringLiteral("RMT_LOGP"))->AsInteger(), 5);
    EXPECT_EQ(q.FieldByName(QStringLiteral("COD_USUA"))->AsString().trimmed(), QStringLiteral("ADMIN"));
    EXPECT_EQ(memo()->DataType(), ftMemo);
    EXPECT_EQ(memo()->AsString(), QStringLiteral("cambiado"));

    // AppendToMemo writes straight to the database, with no Edit or Post around it. This memo has
    // already been read, so the loaded copy has to gain the line too; the next two checks compare
    // the table and the field.
    q.AppendToMemo(memo(), QStringLiteral("\r\nsegunda 'línea'"));
    EXPECT_EQ(memoInDb(5), QStringLiteral("cambiado\r\nsegunda 'línea'"));
    EXPECT_EQ(memo()->AsString(), QStringLiteral("cambiado\r\nsegunda 'línea'"));

    // Appended before anyone read it: read afterwards with the line.
    this->setLogKey(q, 1, 5, QStringLiteral("ADMIN"), QStringLiteral("VGNPMTAB"), 0);
    // Nothing has read the memo since the reopening. The later read has to show the new line
    // exactly once: it would be missing if the field gave an older text, and doubled if the line
    // were added again to a text that already contains it.
    q.AppendToMemo(memo(), QStringLiteral("\r\ntercera"));
    EXPECT_EQ(memo()->AsString(), QStringLiteral("cambiado\r\nsegunda 'línea'\r\ntercera"));

    this->setLogKey(q, 1, 6, QStringLiteral("ADMIN"), QStringLiteral("VGNPMTAB"), 0);
    // Row 6 holds NULL, and in SQL joining a text to NULL gives NULL, so a plain concatenation
    // would lose the line. The leading line break is kept as passed, even though nothing stands
    // before it.
    q.AppendToMemo(memo(), QStringLiteral("\r\nuno"));
    EXPECT_EQ(memoInDb(6), QStringLiteral("\r\nuno"));

    // Editing another column writes that column only.
    this->setLogKey(q, 1, 5, QStringLiteral("ADMIN"), QStringLiteral("VGNPMTAB"), 0);
    // The memo is still unread when Post runs. Writing all columns back would overwrite the stored
    // text with whatever the unread field holds.
    q.Edit();
    q.FieldByName(QStringLiteral("ACT_ESTA"))->SetAsString(QStringLiteral("B"));
    q.Post();
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT ACT_ESTA FROM GN_DLOGE WHERE RMT_LOGP = 5")), QStringLiteral("B"));
    EXPECT_EQ(memoInDb(5), QStringLiteral("cambiado\r\nsegunda 'línea'\r\ntercera"));

    // Two refusals: RMT_THRD is an integer column and not a memo, and after the delete the append
    // has no row to reach. The second must be an error, since otherwise the line would vanish
    // unnoticed. Only row 6 is left at the end.
    EXPECT_THROW(q.AppendToMemo(q.FieldByName(QStringLiteral("RMT_THRD")), QStringLiteral("x")), EDatabaseError);
    this->db.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE WHERE RMT_LOGP = 5"));
    EXPECT_THROW(q.AppendToMemo(memo(), QStringLiteral("\r\nperdida")), EDatabaseError);
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), QStringLiteral("1"));
}

// The re-read and the append are prepared once and run again: between calls
// they hold nothing that keeps another connection from writing the row, and
// once the connection closes and opens again they run on the new one.
TYPED_TEST(SqlTest, RepeatedReReadsAndAppendsFollowTheirConnection)
{
    this->db.ExecSQL(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('U', '2026-01-01 00:00:00', 'A', 1, 5, 'ADMIN', "
                                    "'VGNPMTAB', '2026-01-01 00:00:00', 0, 0, 'texto')"));
    RQuery q;
    this->prepareLogQuery(q);
    q.SetDeferMemos(true);
    // One full round as a caller would do it: re-read the row by its key, then append. ASSERT_EQ
    // returns from the lambda only, which is why the lambda returns nothing and why a failure
    // inside does not stop the rest of the test.
    const auto appendLine = [&](const QString &line) {
        this->setLogKey(q, 1, 5, QStringLiteral("ADMIN"), QStringLiteral("VGNPMTAB"), 0);
        ASSERT_EQ(q.RecordCount(), 1);
        q.AppendToMemo(q.FieldByName(QStringLiteral("TXT_ERRO")), line);
    };
    appendLine(QStringLiteral("\r\nuno"));
    appendLine(QStringLiteral("\r\ndos"));

    // A second connection to the same database. On SQLite, a read statement left unfinished by q
    // would keep its lock and make this write fail; on PostgreSQL, a transaction left open after
    // the append would keep the row locked and the update waiting.
    RDatabase other;
    this->backend->configure(other);
    other.Open();
    other.ExecSQL(QStringLiteral("UPDATE GN_DLOGE SET TXT_ERRO = TXT_ERRO || '|otra' WHERE RMT_LOGP = 5"));
    other.Close();

    // Closing the connection also closes the queries that use it, so q is inactive here. The next
    // appendLine opens it again, and its statements have to be prepared anew on the reopened
    // connection.
    this->db.Close();
    EXPECT_FALSE(q.Active());
    this->db.Open();
    appendLine(QStringLiteral("\r\ntres"));
    // '|otra' stands between the second and third line because the append extends the text stored
    // at that moment, not one that q remembered.
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = 5")),
              QStringLiteral("texto\r\nuno\r\ndos|otra\r\ntres"));
}

TYPED_TEST(SqlTest, DatabaseErrorsCarryTheDatabaseMessage)
{
    RQuery q;
    q.SetDatabase(&this->db);
    q.SQL() << QStringLiteral("SELECT * FROM NO_SUCH_TABLE");
    try {
        q.Open();
        FAIL() << "opened a missing table";
    } catch (const EDatabaseError &e) {
        // Each database words the error in its own way: SQLite says 'no such table', PostgreSQL
        // says 'does not exist'. Lower-casing makes the check independent of capitals, and the
        // full message is printed if neither phrase is found.
        const QString m = e.message().toLower();
        EXPECT_TRUE(m.contains(QLatin1String("no such table")) || m.contains(QLatin1String("does not exist")))
            << e.message().toStdString();
    }
    EXPECT_FALSE(q.Active());
    // A key that is already there: the database refuses the insert, the row stays in insert state.
    this->db.ExecSQL(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('U', '2026-01-01 00:00:00', 'A', 1, 5, 'U', 'P', "
                                    "'2026-01-01 00:00:00', 0, 0, NULL)"));
    RQuery live;
    live.SetDatabase(&this->db);
    live.SQL() << QStringLiteral("SELECT * FROM GN_DLOGE");
    live.Open();
    live.Append();
    // Copies the stored row 5 into the pending one field by field, so all six key columns repeat.
    // Lookup has to find the stored row while the new one is still being filled in. The memo may
    // stay NULL and is skipped; its name is compared without regard to case because PostgreSQL
    // folds unquoted names to lower case.
    for (TField *f : live.Fields())
        if (f->FieldName().compare(QLatin1String("TXT_ERRO"), Qt::CaseInsensitive) != 0)
            f->SetValue(live.Lookup(QStringLiteral("RMT_LOGP"), Variant(5), f->FieldName()));
    try {
        live.Post();
        FAIL() << "a duplicate key was accepted";
    } catch (const EDatabaseError &e) {
        const QString m = e.message().toLower();
        EXPECT_TRUE(m.contains(QLatin1String("unique")) || m.contains(QLatin1String("duplicate"))) << e.message().toStdString();
    }
    // The refused row stays pending, so the caller can correct the key and post again. Cancel then
    // drops it, which leaves only the row that was loaded.
    EXPECT_EQ(live.State(), dsInsert);
    live.Cancel();
    EXPECT_EQ(live.RecordCount(), 1);
}

TYPED_TEST(SqlTest, ParametersOutsideQuotesAreBoundByTheirDeclaredType)
{
    RQuery q;
    q.SetDatabase(&this->db);
    // Six colons are followed by a name, but only :P_NUM and :P_TXT are parameters. The others
    // stand inside a text, after a doubled quote that does not end its text, in a line comment and
    // in a block comment.
    q.SQL() << QStringLiteral("SELECT ':NOPE' AS LIT, 'it''s :X' AS ESC, :P_NUM + 1 AS N, :P_TXT AS T -- :COMMENTED")
            << QStringLiteral("/* :BLOCK */");
    ASSERT_EQ(q.ParamCount(), 2);
    EXPECT_EQ(q.Params()[0]->Name(), QStringLiteral("P_NUM"));
    EXPECT_EQ(q.Params()[1]->Name(), QStringLiteral("P_TXT"));
    q.ParamByName(QStringLiteral("P_NUM"))->SetDataType(ftSmallint);
    q.ParamByName(QStringLiteral("P_NUM"))->SetValue(Variant("41")); // a text bound as the declared 16-bit integer
    // Looked up in lower case on purpose: parameter names are matched without regard to case. The
    // integer 12 is then bound as the declared string and comes back as '12'.
    q.ParamByName(QStringLiteral("p_txt"))->SetDataType(ftString);
    q.ParamByName(QStringLiteral("P_TXT"))->SetValue(Variant(12));
    q.Open();
    EXPECT_EQ(q.FieldByName(QStringLiteral("LIT"))->AsString(), QStringLiteral(":NOPE"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("ESC"))->AsString(), QStringLiteral("it's :X"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("N"))->AsInteger(), 42);
    EXPECT_EQ(q.FieldByName(QStringLiteral("T"))->AsString(), QStringLiteral("12"));
    q.Close();
    // The range is checked when the value is bound, up to 32767. Cut to 16 bits, 70000 would
    // become 4464 and the query would quietly answer 4465.
    q.ParamByName(QStringLiteral("P_NUM"))->SetValue(Variant(70000));
    EXPECT_THROW(q.Open(), EDatabaseError) << "70000 does not fit a 16-bit parameter";
    // A parameter never given a value is an error, not a silent NULL.
    RQuery unset;
    unset.SetDatabase(&this->db);
    unset.SQL() << QStringLiteral("SELECT :A AS A");
    EXPECT_THROW(unset.Open(), EDatabaseError);
    // Clear counts as giving a value: it states that NULL is meant, and the same statement that
    // was refused a moment ago now opens.
    unset.ParamByName(QStringLiteral("A"))->Clear();
    unset.Open();
    EXPECT_TRUE(unset.Fields()[0]->IsNull());
    EXPECT_THROW(unset.ParamByName(QStringLiteral("B")), EDatabaseError);
}

TYPED_TEST(SqlTest, DatesGoInAndComeBackAsDates)
{
    RQuery ins;
    ins.SetDatabase(&this->db);
    // The statement is spread over several lines, and the parameters are collected from the joined
    // text, so a VALUES list may continue on the next line.
    ins.SQL() << QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,")
              << QStringLiteral(
                     " FEC_PROC, RMT_ERRO, RMT_THRD) VALUES (:PSTACT_USUA, :PDTACT_HORA, 'A', :PSMCOD_EMPR, 1, 'U', 'P',")
              << QStringLiteral(" :PDTFEC_PROC, 0, 0)");
    ins.ParamByName(QStringLiteral("PSTACT_USUA"))->SetAsString(QStringLiteral("ADMIN"));
    // Half a second before the end of February. Rounded to whole seconds, it would turn into
    // midnight of 1 March, so a lost fraction changes the day as well.
    ins.ParamByName(QStringLiteral("PDTACT_HORA"))->SetAsDateTime(EncodeDateTime(2026, 2, 28, 23, 59, 59, 500));
    ins.ParamByName(QStringLiteral("PSMCOD_EMPR"))->SetAsSmallInt(3);
    ins.ParamByName(QStringLiteral("PDTFEC_PROC"))->SetAsDate(EncodeDate(2026, 3, 1));
    ins.ExecSQL();
    EXPECT_EQ(ins.RowsAffected(), 1);
    RQuery q;
    q.SetDatabase(&this->db);
    q.SQL() << QStringLiteral("SELECT ACT_HORA, FEC_PROC FROM GN_DLOGE WHERE FEC_PROC = :F");
    // The column was filled through SetAsDate and is searched through SetAsDateTime. Both have to
    // give the same stored form for midnight, or the comparison finds no row.
    q.ParamByName(QStringLiteral("F"))->SetAsDateTime(EncodeDate(2026, 3, 1));
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_DOUBLE_EQ(q.Fields()[0]->AsDateTime().value, EncodeDateTime(2026, 2, 28, 23, 59, 59, 500).value);
    EXPECT_DOUBLE_EQ(q.Fields()[1]->AsDateTime().value, EncodeDate(2026, 3, 1).value);
}

TYPED_TEST(SqlTest, ConditionalTextIsAppliedBeforeTheStatementIsPrepared)
{
    // Text for the other dialects would not even parse here.
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}{if ORA} WHERE ROWNUM @@ 1{FI}"
                                       "{IF %1} WHERE 1 = 1{fi}")
                            .arg(QString::fromLatin1(TypeParam::driver));
    EXPECT_EQ(this->scalar(sql), QStringLiteral("0"));
    // The two blanks after GN_DLOGE show that markers are cut out without tidying the text around
    // them: one stood before {IF MSSQL}, the other opens the kept piece. The mixed {IF, {if, {fi}
    // and {FI} show that the markers ignore case.
    EXPECT_EQ(this->db.ApplyConditionalText(sql), QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE  WHERE 1 = 1"));
}

// UPPER and LOWER change every letter, one character for one, and LIKE
// minds letter case: on SQLite by the connection's own functions, on
// PostgreSQL by the database. The client's upperLetters and lowerLetters give
// the same texts, so a code upper-cased on the client meets the database's
// UPPER of the stored one.
TYPED_TEST(SqlTest, LetterCaseIsTheSameOnTheClientAndInTheDatabase)
{
    struct Caso {
        QString texto, mayusculas, minusculas;
    };
    const Caso casos[] = {
        {QStringLiteral("muñoz"), QStringLiteral("MUÑOZ"), QStringLiteral("muñoz")},
        {QStringLiteral("Ñandú Período Árbol"), QStringLiteral("ÑANDÚ PERÍODO ÁRBOL"), QStringLiteral("ñandú período árbol")},
        {QStringLiteral("VGnPmtab_01"), QStringLiteral("VGNPMTAB_01"), QStringLiteral("vgnpmtab_01")},
        // Letters whose capital is two letters keep their one character.
        {QStringLiteral("weiß"), QStringLiteral("WEIß"), QStringLiteral("weiß")},
        {QStringLiteral("ﬁn"), QStringLiteral("ﬁN"), QStringLiteral("ﬁn")},
        // Title-case and Greek letters take their one-letter forms.
        {QStringLiteral("ǅµ"), QStringLiteral("ǄΜ"), QStringLiteral("ǆµ")},
        {QStringLiteral("pingüino Çé"), QStringLiteral("PINGÜINO ÇÉ"), QStringLiteral("pingüino çé")},
        {QString(), QString(), QString()},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.texto.toStdString());
        EXPECT_EQ(upperLetters(c.texto), c.mayusculas);
        EXPECT_EQ(lowerLetters(c.texto), c.minusculas);
        RQuery q;
        q.SetDatabase(&this->db);
        // :T occurs twice but is set once by name, so both places have to receive the value.
        q.SQL() << QStringLiteral("SELECT UPPER(:T) AS U, LOWER(:T) AS L");
        q.ParamByName(QStringLiteral("T"))->SetAsString(c.texto);
        q.Open();
        EXPECT_EQ(q.FieldByName(QStringLiteral("U"))->AsString(), c.mayusculas);
        EXPECT_EQ(q.FieldByName(QStringLiteral("L"))->AsString(), c.minusculas);
    }
    // A letter outside the basic plane changes whole.
    EXPECT_EQ(upperLetters(QString::fromUcs4(U"\U00010428x")), QString::fromUcs4(U"\U00010400X"));
    EXPECT_EQ(lowerLetters(QString::fromUcs4(U"\U00010400")), QString::fromUcs4(U"\U00010428"));
    // A NULL argument has to give NULL. On SQLite this depends on the function the connection
    // installs, which must pass NULL on instead of treating it as an empty text.
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT CASE WHEN UPPER(NULL) IS NULL THEN 1 ELSE 0 END")), QStringLiteral("1"));

    struct Patron {
        const char *texto, *patron;
        bool cumple;
    };
    // SQLite's own LIKE ignores the case of ASCII letters, so 'MU%' would match 'muñoz' there
    // unless the connection changes it. The Ñ rows check the same for a letter outside ASCII, and
    // 'a_c' checks that the underscore still stands for one character.
    const Patron patrones[] = {
        {"muñoz", "mu%", true}, {"muñoz", "MU%", false}, {"muñoz", "%Ñ%", false},
        {"MUÑOZ", "%Ñ%", true}, {"abc", "ABC", false},   {"abc", "a_c", true},
    };
    for (const Patron &p : patrones) {
        SCOPED_TRACE(std::string(p.texto) + " LIKE " + p.patron);
        RQuery q;
        q.SetDatabase(&this->db);
        // The CASE turns the result into an integer on both sides, since PostgreSQL gives LIKE a
        // boolean and SQLite a number.
        q.SQL() << QStringLiteral("SELECT CASE WHEN :T LIKE :P THEN 1 ELSE 0 END AS C");
        q.ParamByName(QStringLiteral("T"))->SetAsString(QString::fromUtf8(p.texto));
        q.ParamByName(QStringLiteral("P"))->SetAsString(QString::fromUtf8(p.patron));
        q.Open();
        EXPECT_EQ(q.FieldByName(QStringLiteral("C"))->AsInteger(), p.cumple ? 1 : 0);
    }
}

TYPED_TEST(SqlTest, TransactionsCommitAndRollBack)
{
    const QString row = QStringLiteral("INSERT INTO GN_DLOGE VALUES ('U', '2026-01-01 00:00:00', 'A', 1, %1, 'U', 'P', "
                                       "'2026-01-01 00:00:00', 0, 0, NULL)");
    // Row 1 is rolled back and row 2 committed, so one row has to remain: 0 would mean the commit
    // was lost, 2 that the rollback undid nothing.
    this->db.StartTransaction();
    EXPECT_TRUE(this->db.InTransaction());
    this->db.ExecSQL(row.arg(1));
    this->db.Rollback();
    this->db.StartTransaction();
    this->db.ExecSQL(row.arg(2));
    this->db.Commit();
    EXPECT_FALSE(this->db.InTransaction());
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), QStringLiteral("1"));
    // No transaction is open any more, and a Commit without one is an error rather than a call
    // that does nothing.
    EXPECT_THROW(this->db.Commit(), EDatabaseError);
}

TYPED_TEST(SqlTest, AfterConnectRunsAndAFailingOneLeavesTheConnectionClosed)
{
    // The fixture's own connection is already open, so the handler is tried on a second one.
    RDatabase other;
    this->backend->configure(other);
    int calls = 0;
    // Runs inside Open, at a point where the connection already accepts statements; the SELECT
    // proves it.
    other.AfterConnect = [&](RDatabase *sender) {
        ++calls;
        EXPECT_EQ(sender->DriverName(), QString::fromLatin1(TypeParam::driver));
        sender->ExecSQL(QStringLiteral("SELECT 1"));
    };
    other.Open();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(other.Connected());
    other.Close();
    // The new handler fails on its first statement. The error has to come out of Open, and the
    // connection must not stay half set up, so Connected is false afterwards.
    other.AfterConnect = [](RDatabase *sender) { sender->ExecSQL(QStringLiteral("THIS IS NOT SQL")); };
    EXPECT_THROW(other.Open(), EDatabaseError);
    EXPECT_FALSE(other.Connected());
}

TYPED_TEST(SqlTest, ProviderHandsOutDefinitionsAndRowsInChunks)
{
    // Values are bound in the order of the markers, :N and then :T. The memo contains &, < and >,
    // which have to be escaped and restored when a packet travels as XML.
    for (int i = 1; i <= 5; ++i)
        this->db.ExecSQL(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('U', '2026-01-01 00:00:00', 'A', 1, :N, 'U', 'P', "
                                        "'2026-01-01 00:00:00', 0, 0, :T)"),
                         {Variant(i), Variant(QStringLiteral("línea %1 & <más>").arg(i))});
    RSqlProvider p(&this->db);
    p.SetCommandText(
        QStringLiteral("SELECT RMT_LOGP, TXT_ERRO, COD_EMPR FROM GN_DLOGE WHERE COD_EMPR = :PSM_COD_EMPR ORDER BY RMT_LOGP"));
    // The parameters are known from the command text alone, before Open, so they can be filled in
    // first.
    ASSERT_EQ(p.Params().Count(), 1);
    p.Params().ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(1);
    p.Open();
    ASSERT_EQ(p.FieldDefs().Count(), 3);
    EXPECT_EQ(p.FieldDefs()[1].DataType, ftMemo);
    // RMT_LOGP is marked as a key column even though the SELECT returns only two of the six.
    EXPECT_TRUE(p.FieldDefs()[0].InKey);
    std::vector<size_t> chunks;
    TClientDataSet cds;
    while (!p.Eof()) {
        // With five rows and at most two per packet, the calls return 2, 2 and 1. Eof has to be
        // true right after the short packet, or an extra 0 would appear in chunks.
        const TDataPacket packet = p.GetDataPacket(2);
        chunks.push_back(packet.Rows.size());
        // The first packet opens the client data set and gives it its field definitions; later
        // packets only add rows to what is already there.
        if (!cds.Active())
            cds.SetXMLData(DataPacketToXml(packet)); // the packet travels as XML
        else
            cds.AppendData(packet);
    }
    EXPECT_EQ(chunks, (std::vector<size_t>{2, 2, 1}));
    ASSERT_EQ(cds.RecordCount(), 5);
    cds.Last();
    EXPECT_EQ(cds.FieldByName(QStringLiteral("RMT_LOGP"))->AsInteger(), 5);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("TXT_ERRO"))->AsString(), QStringLiteral("línea 5 & <más>"));
    // An unknown table is noticed on Open, not when the text is set.
    RSqlProvider bad(&this->db);
    bad.SetCommandText(QStringLiteral("SELECT * FROM NOWHERE"));
    EXPECT_THROW(bad.Open(), EDatabaseError);
}

} // namespace
