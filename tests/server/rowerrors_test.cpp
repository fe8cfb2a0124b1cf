// Refused rows told in Spanish: the kind comes from the database's code.

#include "server/RowErrors.h"

#include "test_support.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include "server/Wire.h"

#include <gtest/gtest.h>

namespace vgn::server {
namespace {

// Each case runs classifyRowError on one dialect and one code. A code counts only within its own
// dialect: "23505" is DuplicateKey for PostgreSQL and Other for SQLite, and "1555" is the other
// way round.
TEST(RowErrors, KindComesFromTheDatabasesCode)
{
    // The cases also fix the fallback: an empty code, a constraint without a kind of its own, or a
    // code from the other database gives Other. The lowercase "22p02" has to be recognised as it
    // stands.
    struct Case {
        Dialect dialect;
        const char *code;
        RowErrorKind kind;
    } cases[] = {
        {Dialect::SQLite, "1555", RowErrorKind::DuplicateKey},
        {Dialect::SQLite, "2579", RowErrorKind::DuplicateKey},
        {Dialect::SQLite, "2067", RowErrorKind::UniqueValue},
        {Dialect::SQLite, "1299", RowErrorKind::MissingValue},
        {Dialect::SQLite, "787", RowErrorKind::MissingReference},
        {Dialect::SQLite, "3091", RowErrorKind::WrongType},
        {Dialect::SQLite, "18", RowErrorKind::TextTooLong},
        {Dialect::SQLite, "19", RowErrorKind::Other},  // a constraint, but which one is not said
        {Dialect::SQLite, "275", RowErrorKind::Other}, // CHECK
        {Dialect::SQLite, "", RowErrorKind::Other},
        {Dialect::SQLite, "23505", RowErrorKind::Other}, // another database's code
        {Dialect::PostgreSQL, "23505", RowErrorKind::DuplicateKey},
        {Dialect::PostgreSQL, "23502", RowErrorKind::MissingValue},
        {Dialect::PostgreSQL, "22001", RowErrorKind::TextTooLong},
        {Dialect::PostgreSQL, "23503", RowErrorKind::MissingReference},
        {Dialect::PostgreSQL, "22p02", RowErrorKind::WrongType},
        {Dialect::PostgreSQL, "42804", RowErrorKind::WrongType},
        {Dialect::PostgreSQL, "22003", RowErrorKind::WrongType},
        {Dialect::PostgreSQL, "23514", RowErrorKind::Other}, // check_violation
        {Dialect::PostgreSQL, "1555", RowErrorKind::Other},
    };
    // All cases share one EXPECT, so a failure prints the dialect and the code to tell which one
    // broke, and the loop goes on to the rest.
    for (const Case &c : cases)
        EXPECT_EQ(classifyRowError(c.dialect, QString::fromLatin1(c.code)), c.kind)
            << (c.dialect == Dialect::SQLite ? "SQLite " : "PostgreSQL ") << c.code;
}

// Checks the whole sentence describeRowError builds, so any change of wording or punctuation there
// has to be repeated here.
TEST(RowErrors, LinesNameTheRowAndTheColumnsInSpanishOnly)
{
    // The column list shapes the sentence: an empty one drops the part in parentheses, one name
    // gives "de la columna", two give "de las columnas" joined by a comma. With `deleting` set,
    // MissingReference speaks of a row that others refer to.
    struct Case {
        RowErrorKind kind;
        QStringList columns;
        bool deleting;
        const char *line;
    } cases[] = {
        {RowErrorKind::DuplicateKey,
         {"COD_EMPR", "NUM_REGI"},
         false,
         "Registro COD_EMPR=1, NUM_REGI=7: ya existe en la tabla T_DEST un registro con la misma llave (COD_EMPR, "
         "NUM_REGI)."},
        {RowErrorKind::DuplicateKey,
         {},
         false,
         "Registro COD_EMPR=1, NUM_REGI=7: ya existe en la tabla T_DEST un registro con la misma llave."},
        {RowErrorKind::MissingValue,
         {"VAL_REGI"},
         false,
         "Registro COD_EMPR=1, NUM_REGI=7: falta el valor obligatorio de la columna VAL_REGI de la tabla T_DEST."},
        {RowErrorKind::TextTooLong,
         {"TXT_A", "TXT_B"},
         false,
         "Registro COD_EMPR=1, NUM_REGI=7: el texto de las columnas TXT_A, TXT_B es más largo de lo que admite la tabla "
         "T_DEST."},
        {RowErrorKind::MissingReference,
         {},
         true,
         "Registro COD_EMPR=1, NUM_REGI=7: no se puede eliminar de la tabla T_DEST porque otros registros lo "
         "referencian."},
        {RowErrorKind::Other, {}, false, "Registro COD_EMPR=1, NUM_REGI=7: la tabla T_DEST no lo aceptó."},
        {RowErrorKind::UniqueValue,
         {},
         false,
         "Registro COD_EMPR=1, NUM_REGI=7: ya existe en la tabla T_DEST un registro con un valor que debe ser único."},
    };
    for (const Case &c : cases) {
        const RowErrorContext ctx{QStringLiteral("T_DEST"), QStringLiteral("COD_EMPR=1, NUM_REGI=7"), c.columns, c.deleting};
        // The expected lines hold accented letters such as "más", so they are read as UTF-8;
        // fromLatin1 would turn each of those letters into two characters.
        EXPECT_EQ(describeRowError(c.kind, ctx), QString::fromUtf8(c.line));
    }
}

// The operator's line carries none of the database's own (English) text,
// whatever the database said.
TEST(RowErrors, TheDatabasesTextStaysOutOfTheOperatorsLine)
{
    const std::vector<TableColumnInfo> columns = {{QStringLiteral("COD_EMPR"), pb::FIELD_SMALLINT, 0, true, true}};
    // "XX000" stands for a code without a kind of its own, so the fallback sentence is checked for
    // leaks as well as the specific ones.
    const char *codes[] = {"23505", "23502", "22001", "23503", "XX000"};
    for (const char *code : codes) {
        // The same English text goes with each code, so a sentence that let it through would show
        // "duplicate" whichever kind was chosen.
        QSqlError e(QStringLiteral("driver"), QStringLiteral("duplicate key value violates unique constraint \"pk\""),
                    QSqlError::StatementError, QString::fromLatin1(code));
        const QString line = refusedRowLine(
            Dialect::PostgreSQL, RowStatementError(e),
            {QStringLiteral("T_DEST"), QStringLiteral("COD_EMPR=1"), false, &columns, {QStringLiteral("COD_EMPR")}, nullptr});
        EXPECT_TRUE(line.startsWith(QStringLiteral("<b>T_DEST</b>  Registro COD_EMPR=1: "))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("duplicate"))) << code;
        // A parenthesis alone is allowed, because a duplicate key lists its columns as
        // "(COD_EMPR)". The check fails only when the line also holds the constraint's name.
        EXPECT_FALSE(line.contains(u'(') && line.contains(QStringLiteral("pk"))) << code;
    }
}

// What the database said goes to the server's log, beside the row and the
// table, for whoever administers the database.
TEST(RowErrors, TheDatabasesTextGoesToTheServersLog)
{
    vgn::test::TempDir dir;
    const QString file = dir.file(QStringLiteral("stderr.txt"));
    std::fflush(stderr);
    // Descriptor 2 itself is redirected, so whatever this process writes to standard error lands
    // in the file. The duplicate kept here is the way back.
    const int saved = ::dup(2);
    const int fd = ::open(file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the dup2 below, so a file that cannot be opened ends the test with standard
    // error still in place.
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    QSqlError e(QStringLiteral("driver"), QStringLiteral("UNIQUE constraint failed: NO_HACUM.COD_EMPR"),
                QSqlError::StatementError, QStringLiteral("2067"));
    const QString line = refusedRowLine(Dialect::SQLite, RowStatementError(e),
                                        {QStringLiteral("NO_HACUM"), QStringLiteral("COD_EMPL=7"), false, nullptr, {}, nullptr});
    // Flushed while descriptor 2 still points at the file, then restored before the assertions,
    // since an ASSERT that returns early would otherwise leave the redirection on for later tests.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(f.readAll());
    // A refused row is logged at info level: it is a matter of the data, and the run goes on.
    EXPECT_TRUE(log.contains(QStringLiteral("level=info event=procesar.row_refused"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("table=NO_HACUM"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\"UNIQUE constraint failed: NO_HACUM.COD_EMPR\""))) << log.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("constraint"))) << line.toStdString();
}

TEST(RowErrors, TheRefusedColumnIsFoundFromTheRowsValues)
{
    // COD_EMPR is the one column with the last flag set, and the one the "23505" case expects as
    // the key. TXT_CORT takes 5 characters. VAL_OBLI and FEC_OBLI are required without being keys.
    const std::vector<TableColumnInfo> columns = {
        {QStringLiteral("COD_EMPR"), pb::FIELD_SMALLINT, 0, true, true},
        {QStringLiteral("TXT_CORT"), pb::FIELD_STRING, 5, false, false},
        {QStringLiteral("VAL_OBLI"), pb::FIELD_INTEGER, 0, true, false},
        {QStringLiteral("FEC_OBLI"), pb::FIELD_DATETIME, 0, true, false},
    };
    // FEC_OBLI is left out on purpose: when no given value is null, it is the required column that
    // can be missing.
    const QStringList given = {QStringLiteral("COD_EMPR"), QStringLiteral("TXT_CORT"), QStringLiteral("VAL_OBLI")};
    // `values` runs parallel to `given`. A null in third place points to VAL_OBLI, and "abcdef", 6
    // characters against 5, points to TXT_CORT.
    struct Case {
        const char *code;
        QVariantList values;
        const char *says;
    } cases[] = {
        {"23502", {1, "abc", QVariant()}, "de la columna VAL_OBLI de la tabla T."},
        // Every value given is there: the required column without one.
        {"23502", {1, "abc", 4}, "de la columna FEC_OBLI de la tabla T."},
        {"22001", {1, "abcdef", 4}, "el texto de la columna TXT_CORT es más largo"},
        {"23505", {1, "abc", 4}, "la misma llave (COD_EMPR)."},
    };
    for (const Case &c : cases) {
        // The database's text names no column here, so the column in the line has to be worked out
        // from the code, the column descriptions and the values.
        QSqlError e(QStringLiteral("driver"), QStringLiteral("db text"), QSqlError::StatementError, QString::fromLatin1(c.code));
        const QString line = refusedRowLine(Dialect::PostgreSQL, RowStatementError(e),
                                            {QStringLiteral("T"), QStringLiteral("1"), false, &columns, given, &c.values});
        EXPECT_TRUE(line.startsWith(QStringLiteral("<b>T</b>  Registro 1: "))) << line.toStdString();
        EXPECT_TRUE(line.contains(QString::fromUtf8(c.says))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("db text"))) << line.toStdString();
    }
}

} // namespace
} // namespace vgn::server
