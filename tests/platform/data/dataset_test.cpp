// Datasets in memory: states and events, locate, the client-side filter,
// data packets in XML, fields.

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/data/ClientDataSet.h"

#include <gtest/gtest.h>

#include <functional>

using namespace platform;

namespace {

// Territorial rows: country, department, name; built the way the general
// library's lookup datasets are.
class PlacesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name appears in the error text that LocateRejectsBadKeysClearly compares.
        cds.SetName(QStringLiteral("CdsPlaces"));
        // The last argument makes the field required, which StatesEventsAndBeforeEventAborts
        // relies on when it posts a row without a country.
        cds.FieldDefs().Add(QStringLiteral("cod_pais"), ftSmallint, 0, true);
        cds.FieldDefs().Add(QStringLiteral("cod_dpto"), ftSmallint);
        cds.FieldDefs().Add(QStringLiteral("nom_mpio"), ftString, 30);
        cds.FieldDefs().Add(QStringLiteral("fec_crea"), ftDate);
        cds.FieldDefs().Add(QStringLiteral("val_pobl"), ftFloat);
        cds.CreateDataSet();
        // Tests refer to these rows by position and count, so a new, removed or reordered row
        // changes their expected values. The mixed case and the accents of the names serve the
        // text searches.
        add(169, 5, "Antioquia", EncodeDate(1886, 1, 1), 6.4);
        add(169, 11, "Bogotá", EncodeDate(1538, 8, 6), 7.9);
        add(169, 76, "Valle del Cauca", EncodeDate(1910, 4, 16), 4.5);
        add(58, 1, "Amazonas", EncodeDate(1992, 1, 1), 0.1);
        // The {} makes an Empty variant for the date, not a Null one; the row is nevertheless
        // found by a Null key and by IS NULL.
        add(169, 8, "Atlántico", {}, Variant::null());
        add(58, 2, "anzoátegui", EncodeDate(1909, 4, 15), 1.5);
        // Tests start on row 1, whatever row the appends left current.
        cds.First();
    }
    void add(int pais, int dpto, const char *name, Variant fecha, Variant pobl)
    {
        cds.AppendRecord({Variant(pais), Variant(dpto), Variant(name), fecha, pobl});
    }
    // Looks the field up on each call instead of keeping a pointer, so it still works after a test
    // has closed the dataset and made its fields anew.
    QString currentName() { return cds.FieldByName(QStringLiteral("nom_mpio"))->AsString(); }

    TClientDataSet cds;
};

} // namespace

TEST_F(PlacesFixture, RowsStayInAppendOrderAndNavigationReportsTheEnds)
{
    EXPECT_EQ(cds.RecordCount(), 6);
    EXPECT_TRUE(cds.Bof());
    EXPECT_EQ(cds.RecNo(), 1);
    QStringList names;
    while (!cds.Eof()) {
        names << currentName();
        cds.Next();
    }
    EXPECT_EQ(names, (QStringList{"Antioquia", "Bogotá", "Valle del Cauca", "Amazonas", "Atlántico", "anzoátegui"}));
    // The Next that raises Eof leaves the cursor on the last row, which is why the Prior below
    // lands on row 5 and not on row 6.
    EXPECT_EQ(cds.RecNo(), 6);
    cds.Prior();
    EXPECT_FALSE(cds.Eof());
    EXPECT_EQ(currentName(), QStringLiteral("Atlántico"));
    cds.Last();
    // Last reports the end at once, although the cursor stands on a row and no Next has failed.
    EXPECT_TRUE(cds.Eof());
    cds.SetRecNo(2);
    EXPECT_EQ(currentName(), QStringLiteral("Bogotá"));
}

struct LocateCase {
    const char *fields;
    // One value for each name in fields, in the same order.
    std::vector<Variant> values;
    TLocateOptions options;
    const char *expected; // nullptr: not found
};

TEST_F(PlacesFixture, LocateOnOneAndSeveralFieldsWithEveryOption)
{
    const std::vector<LocateCase> cases = {
        {"cod_pais;cod_dpto", {169, 76}, 0, "Valle del Cauca"},
        {"cod_pais;cod_dpto", {58, 2}, 0, "anzoátegui"},
        {"cod_pais;cod_dpto", {58, 76}, 0, nullptr},
        {"cod_dpto", {11}, 0, "Bogotá"},
        {"cod_dpto", {"11"}, 0, "Bogotá"}, // a numeric text finds the number
        {"cod_dpto", {11.0}, 0, "Bogotá"},
        {"cod_dpto", {11.5}, 0, nullptr},     // no integer is 11.5
        {"cod_dpto", {70000}, 0, nullptr},    // out of the 16-bit range: nothing, no error
        {"nom_mpio", {"bogotá"}, 0, nullptr}, // exact is case-sensitive
        {"nom_mpio", {"bogotá"}, loCaseInsensitive, "Bogotá"},
        {"nom_mpio", {"An"}, loPartialKey, "Antioquia"},
        {"nom_mpio", {"an"}, loPartialKey, "anzoátegui"},
        {"nom_mpio", {"bo"}, loPartialKey, nullptr},
        {"nom_mpio", {"an"}, loPartialKey | loCaseInsensitive, "Antioquia"},
        {"nom_mpio", {"anz"}, loPartialKey | loCaseInsensitive, "anzoátegui"},
        {"nom_mpio", {"Bog"}, 0, nullptr}, // no partial match without the option
        {"cod_pais;nom_mpio", {58, "AM"}, loPartialKey | loCaseInsensitive, "Amazonas"},
        {"cod_pais;nom_mpio", {169, "AM"}, loPartialKey | loCaseInsensitive, nullptr},
        {"fec_crea", {Variant::null()}, 0, "Atlántico"},
        {"fec_crea", {Variant(EncodeDate(1992, 1, 1))}, 0, "Amazonas"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 options %2").arg(c.fields).arg(c.options).toStdString());
        cds.SetRecNo(3);
        const Variant key = c.values.size() == 1 && c.options == 0 ? c.values[0] : Variant::arrayOf(c.values);
        const bool found = cds.Locate(QString::fromUtf8(c.fields), key, c.options);
        EXPECT_EQ(found, c.expected != nullptr);
        if (c.expected)
            EXPECT_EQ(currentName(), QString::fromUtf8(c.expected));
        else
            EXPECT_EQ(cds.RecNo(), 3) << "a failed locate keeps the current record";
    }
}

TEST_F(PlacesFixture, LocateIndexFollowsChangesToTheRows)
{
    // Locating before the edit matters: whatever the dataset keeps for searching these fields
    // already exists when the row changes, so a stale copy would be noticed.
    ASSERT_TRUE(cds.Locate(QStringLiteral("cod_pais;cod_dpto"), Variant::arrayOf({169, 5})));
    // Change the key of the found row: the old key must no longer be found
    // and the new one must be.
    cds.Edit();
    cds.FieldByName(QStringLiteral("cod_dpto"))->SetAsInteger(99);
    cds.Post();
    EXPECT_FALSE(cds.Locate(QStringLiteral("cod_pais;cod_dpto"), Variant::arrayOf({169, 5})));
    EXPECT_TRUE(cds.Locate(QStringLiteral("cod_pais;cod_dpto"), Variant::arrayOf({169, 99})));
    EXPECT_EQ(currentName(), QStringLiteral("Antioquia"));
    // A record may be shorter than the field list; the date and the population are simply not
    // given.
    cds.AppendRecord({Variant(300), Variant(1), Variant("Nuevo")});
    EXPECT_TRUE(cds.Locate(QStringLiteral("cod_pais;cod_dpto"), Variant::arrayOf({300, 1})));
    // Removes the row that the locate above made current, so the same key must now fail.
    cds.Delete();
    EXPECT_FALSE(cds.Locate(QStringLiteral("cod_pais;cod_dpto"), Variant::arrayOf({300, 1})));
    // The first of two equal keys wins.
    cds.AppendRecord({Variant(169), Variant(11), Variant("Segunda Bogotá")});
    EXPECT_TRUE(cds.Locate(QStringLiteral("cod_dpto"), Variant(11)));
    EXPECT_EQ(currentName(), QStringLiteral("Bogotá"));
}

TEST_F(PlacesFixture, LocateRejectsBadKeysClearly)
{
    // The number of values must equal the number of fields, too few and too many alike. A mismatch
    // raises instead of reporting that nothing was found.
    EXPECT_THROW(cds.Locate(QStringLiteral("cod_pais;cod_dpto"), Variant(169)), EDatabaseError);
    EXPECT_THROW(cds.Locate(QStringLiteral("cod_pais"), Variant::arrayOf({1, 2})), EDatabaseError);
    try {
        cds.Locate(QStringLiteral("no_such"), Variant(1));
        FAIL() << "expected a field-not-found error";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("CdsPlaces: No se encontró el campo 'no_such'"));
    }
}

// Keys of several fields are joined into one index key: neighbouring texts,
// numbers beside texts and nearly equal numbers must still keep rows apart.
TEST(LocateIndexTest, KeysOfSeveralFieldsNeverRunIntoOneAnother)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("a"), ftString, 10);
    cds.FieldDefs().Add(QStringLiteral("b"), ftString, 10);
    cds.FieldDefs().Add(QStringLiteral("x"), ftFloat);
    cds.FieldDefs().Add(QStringLiteral("n"), ftInteger);
    cds.CreateDataSet();
    cds.AppendRecord({Variant(QStringLiteral("ab")), Variant(QStringLiteral("c")), Variant(0.3), Variant(1)});
    cds.AppendRecord({Variant(QStringLiteral("a")), Variant(QStringLiteral("bc")), Variant(0.1 + 0.2), Variant(2)});
    cds.AppendRecord({Variant(QStringLiteral("a")), Variant::null(), Variant(-0.0), Variant(3)});
    cds.AppendRecord({Variant(QStringLiteral("a")), Variant(QStringLiteral("d")), Variant(0.0), Variant(4)});
    struct Case {
        const char *fields;
        std::vector<Variant> key;
        int expected; // n of the row found; 0 for none
    };
    const std::vector<Case> cases = {
        {"a;b", {Variant("ab"), Variant("c")}, 1},      {"a;b", {Variant("a"), Variant("bc")}, 2},
        {"a;b", {Variant("abc"), Variant("")}, 0},      {"x;a", {Variant(0.3), Variant("ab")}, 1},
        {"x;a", {Variant(0.1 + 0.2), Variant("a")}, 2}, {"x;a", {Variant(0.3), Variant("a")}, 0},
        {"x;n", {Variant(-0.0), Variant(3)}, 3},        {"x;n", {Variant(0.0), Variant(4)}, 4},
        {"n;x", {Variant("2"), Variant(0.1 + 0.2)}, 2}, {"n;x", {Variant(2.5), Variant(0.1 + 0.2)}, 0},
        {"a;b", {Variant("a"), Variant::null()}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields);
        const bool found = cds.Locate(QString::fromLatin1(c.fields), Variant::arrayOf(c.key));
        EXPECT_EQ(found, c.expected != 0);
        if (found) {
            EXPECT_EQ(cds.FieldByName(QStringLiteral("n"))->AsInteger(), c.expected);
        }
    }
}

// Integer keys are packed into one number when the ranges of their values
// fit together, and hashed otherwise; both must answer alike, Nulls and
// values beyond the ranges held included.
TEST(LocateIndexTest, IntegerKeysAnswerAlikePackedOrNot)
{
    struct Row {
        Variant a, b;
        int n;
    };
    struct Case {
        std::vector<Variant> key;
        int expected; // n of the row found; 0 for none
    };
    const int64_t big = int64_t(1) << 62;
    const std::vector<std::pair<const char *, std::vector<Row>>> tables = {
        {"narrow", {{Variant(-3), Variant(7), 1}, {Variant(0), Variant(7), 2}, {Variant(5), Variant(-1), 3}}},
        // Two ranges of 63 bits do not fit in one number.
        {"wide",
         {{Variant(-3), Variant(7), 1},
          {Variant(0), Variant(7), 2},
          {Variant(5), Variant(-1), 3},
          {Variant(-big), Variant(big), 4},
          {Variant(big), Variant(-big), 5}}},
        // A Null among the keys keeps them out of the packed form.
        {"nulls",
         {{Variant(-3), Variant(7), 1},
          {Variant(0), Variant(7), 2},
          {Variant(5), Variant(-1), 3},
          {Variant(0), Variant::null(), 6}}},
    };
    const std::vector<Case> cases = {
        {{Variant(-3), Variant(7)}, 1},     {{Variant(0), Variant(7)}, 2},      {{Variant(5), Variant(-1)}, 3},
        {{Variant(7), Variant(-3)}, 0},     {{Variant(6), Variant(-1)}, 0},     {{Variant(-4), Variant(7)}, 0},
        {{Variant("5"), Variant(-1.0)}, 3}, {{Variant(0), Variant::null()}, 0},
    };
    for (const auto &[name, rows] : tables) {
        SCOPED_TRACE(name);
        TClientDataSet cds;
        cds.FieldDefs().Add(QStringLiteral("a"), ftLargeint);
        cds.FieldDefs().Add(QStringLiteral("b"), ftLargeint);
        cds.FieldDefs().Add(QStringLiteral("n"), ftInteger);
        cds.CreateDataSet();
        for (const Row &r : rows)
            cds.AppendRecord({r.a, r.b, Variant(r.n)});
        std::vector<Case> all = cases;
        if (std::string(name) == "wide") {
            all.push_back({{Variant(-big), Variant(big)}, 4});
            all.push_back({{Variant(big), Variant(-big)}, 5});
            all.push_back({{Variant(big), Variant(big)}, 0});
        }
        if (std::string(name) == "nulls")
            all.back().expected = 6;
        for (const Case &c : all) {
            SCOPED_TRACE(Variant::arrayOf(c.key)[0].toString().toStdString() + ","
                         + Variant::arrayOf(c.key)[1].toString().toStdString());
            const bool found = cds.Locate(QStringLiteral("a;b"), Variant::arrayOf(c.key));
            EXPECT_EQ(found, c.expected != 0);
            if (found) {
                EXPECT_EQ(cds.FieldByName(QStringLiteral("n"))->AsInteger(), c.expected);
            }
        }
    }
}

// A number that a key field's type cannot hold matches nothing, through a
// named key or a prepared one, whatever the other key value is.
TEST(LocateIndexTest, NumbersOutsideTheFieldTypeMatchNothing)
{
    TClientDataSet cds;
    TDataPacket p;
    p.FieldDefs.Add(QStringLiteral("a"), ftSmallint);
    p.FieldDefs.Add(QStringLiteral("b"), ftSmallint);
    p.FieldDefs.Add(QStringLiteral("n"), ftInteger);
    p.Rows = {{Variant(int16_t(1)), Variant(int16_t(2)), Variant(1)},
              {Variant(int16_t(-32768)), Variant(int16_t(32767)), Variant(2)}};
    cds.SetData(p);
    const std::vector<std::pair<std::vector<Variant>, int>> searches = {
        {{Variant(-32768), Variant(32767)}, 2}, {{Variant(1), Variant(2)}, 1},       {{Variant(70000), Variant(2)}, 0},
        {{Variant(1), Variant(-70000)}, 0},     {{Variant(65537), Variant(2)}, 0},   {{Variant(int64_t(1) << 40), Variant(2)}, 0},
        {{Variant(1), Variant("2")}, 1},        {{Variant(70000), Variant("2")}, 0},
    };
    TLocateKey key(QStringLiteral("a;b"));
    for (const auto &[values, n] : searches) {
        SCOPED_TRACE(values[0].toString().toStdString() + "," + values[1].toString().toStdString());
        cds.First();
        EXPECT_EQ(cds.Locate(QStringLiteral("a;b"), Variant::arrayOf(values)), n != 0);
        if (n != 0) {
            EXPECT_EQ(cds.FieldByName(QStringLiteral("n"))->AsInteger(), n);
        }
        cds.First();
        EXPECT_EQ(cds.Locate(key, {&values[0], &values[1]}), n != 0);
        if (n != 0) {
            EXPECT_EQ(cds.FieldByName(QStringLiteral("n"))->AsInteger(), n);
        }
    }
}

// One-field text keys: short texts are compared where the index keeps them,
// longer ones and values held as another kind in their records; both must
// tell apart texts that share their first characters, their padding or their
// case, and keep Null apart from the empty text.
TEST(LocateIndexTest, TextKeysAnswerAlikeShortOrLong)
{
    const QString nul(QChar(0));
    TClientDataSet cds;
    TDataPacket p;
    p.FieldDefs.Add(QStringLiteral("s"), ftString, 40);
    p.FieldDefs.Add(QStringLiteral("n"), ftInteger);
    const std::vector<Variant> keys = {
        Variant(QStringLiteral("ABCDEFG")),
        Variant(QStringLiteral("ABCDEFGH")),
        Variant(QStringLiteral("ABCDEFGHI")),
        Variant(QStringLiteral("ABCDEFGHJ")),
        Variant(QString()),
        Variant::null(),
        Variant(QStringLiteral("A")),
        Variant(QStringLiteral("A") + nul),
        Variant(QStringLiteral("abc")),
        Variant(int32_t(25)),
        Variant(int32_t(123456789)),
        Variant(QStringLiteral("Ñandú de Antioquia, Colombia")),
        Variant(QStringLiteral("A")),
    };
    for (size_t i = 0; i < keys.size(); ++i)
        p.Rows.push_back({keys[i], Variant(int32_t(i + 1))});
    cds.SetData(p);
    const std::vector<std::pair<Variant, int>> searches = {
        {Variant(QStringLiteral("ABCDEFG")), 1},
        {Variant(QStringLiteral("ABCDEFGH")), 2},
        {Variant(QStringLiteral("ABCDEFGHI")), 3},
        {Variant(QStringLiteral("ABCDEFGHJ")), 4},
        {Variant(QStringLiteral("ABCDEFGHIJ")), 0},
        {Variant(QStringLiteral("ABCDEF")), 0},
        {Variant(QString()), 5},
        {Variant::null(), 6},
        {Variant(QStringLiteral("A")), 7}, // the first of two rows with one key
        {Variant(QStringLiteral("A") + nul), 8},
        {Variant(QStringLiteral("A") + nul + nul), 0},
        {Variant(QStringLiteral("ABC")), 0},
        {Variant(QStringLiteral("abc")), 9},
        {Variant(QStringLiteral("25")), 10},
        {Variant(int32_t(25)), 10},
        {Variant(QStringLiteral("123456789")), 11},
        {Variant(QStringLiteral("Ñandú de Antioquia, Colombia")), 12},
        {Variant(QStringLiteral("Ñandú de Antioquia, Colombiá")), 0},
    };
    TLocateKey key(QStringLiteral("s"));
    for (const auto &[value, n] : searches) {
        SCOPED_TRACE(value.toString().toStdString());
        cds.First();
        EXPECT_EQ(cds.Locate(QStringLiteral("s"), value), n != 0);
        if (n != 0) {
            EXPECT_EQ(cds.FieldByName(QStringLiteral("n"))->AsInteger(), n);
        }
        cds.First();
        EXPECT_EQ(cds.Locate(key, {&value}), n != 0);
        if (n != 0) {
            EXPECT_EQ(cds.FieldByName(QStringLiteral("n"))->AsInteger(), n);
        }
        EXPECT_EQ(cds.Lookup(QStringLiteral("s"), value, QStringLiteral("n")).isNull(), n == 0);
    }
}

// Many short text keys in one index: every one found at its own row, and the
// index follows an edit of a key.
TEST(LocateIndexTest, ManyTextKeysEachFindTheirRow)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("cod"), ftString, 10);
    cds.FieldDefs().Add(QStringLiteral("n"), ftInteger);
    cds.CreateDataSet();
    const int rows = 5000;
    for (int i = 0; i < rows; ++i)
        cds.AppendRecord({Variant(QStringLiteral("K%1").arg(i, 7, 10, QLatin1Char('0'))), Variant(i)});
    for (int i = rows - 1; i >= 0; --i) {
        ASSERT_TRUE(cds.Locate(QStringLiteral("cod"), Variant(QStringLiteral("K%1").arg(i, 7, 10, QLatin1Char('0'))))) << i;
        ASSERT_EQ(cds.FieldByName(QStringLiteral("n"))->AsInteger(), i);
    }
    EXPECT_FALSE(cds.Locate(QStringLiteral("cod"), Variant(QStringLiteral("K%1").arg(rows, 7, 10, QLatin1Char('0')))));
    EXPECT_FALSE(cds.Locate(QStringLiteral("cod"), Variant(QStringLiteral("K000001"))));
    ASSERT_TRUE(cds.Locate(QStringLiteral("cod"), Variant(QStringLiteral("K0000042"))));
    cds.Edit();
    cds.FieldByName(QStringLiteral("cod"))->SetAsString(QStringLiteral("Z42"));
    cds.Post();
    EXPECT_FALSE(cds.Locate(QStringLiteral("cod"), Variant(QStringLiteral("K0000042"))));
    ASSERT_TRUE(cds.Locate(QStringLiteral("cod"), Variant(QStringLiteral("Z42"))));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("n"))->AsInteger(), 42);
}

// A text field hands out the text it holds; anything else it holds is
// converted, and Null reads as empty text.
TEST(FieldTextTest, StringFieldsReadTheirValuesAsText)
{
    TClientDataSet cds;
    TDataPacket p;
    p.FieldDefs.Add(QStringLiteral("s"), ftString, 10);
    // The middle row puts an integer under a text field, which is how the conversion path gets
    // exercised.
    p.Rows = {{Variant(QStringLiteral("Bogotá"))}, {Variant(int32_t(25))}, {Variant::null()}};
    cds.SetData(p);
    // Fetched once and read on each row: the field gives the value of whichever record is current.
    TField *s = cds.FieldByName(QStringLiteral("s"));
    const std::vector<QString> expected = {QStringLiteral("Bogotá"), QStringLiteral("25"), QString()};
    for (size_t i = 0; i < expected.size(); ++i) {
        cds.SetRecNo(int(i) + 1);
        EXPECT_EQ(s->AsString(), expected[i]) << i;
        EXPECT_EQ(s->AsString(), s->Text()) << i;
    }
}

// A prepared key gives the answers of the named one, and follows the dataset
// when its rows change or it is opened again with fields made afresh.
TEST_F(PlacesFixture, PreparedLocateKeyFollowsTheDataset)
{
    // The key is made from field names alone and meets a dataset when it is passed to Locate.
    TLocateKey key(QStringLiteral("cod_pais;cod_dpto"));
    const Variant pais(169), dpto(76), otro(5);
    ASSERT_TRUE(cds.Locate(key, {&pais, &dpto}));
    EXPECT_EQ(currentName(), QStringLiteral("Valle del Cauca"));
    // Country 169 has no department 169. The miss must leave the cursor on the row found before.
    EXPECT_FALSE(cds.Locate(key, {&pais, &pais}));
    EXPECT_EQ(currentName(), QStringLiteral("Valle del Cauca"));
    // As with named keys, a wrong number of values raises instead of finding nothing.
    EXPECT_THROW(cds.Locate(key, {&pais}), EDatabaseError);

    // Editing the found row: the field reads the pending change, not the row.
    ASSERT_TRUE(cds.Locate(key, {&pais, &otro}));
    cds.Edit();
    cds.FieldByName(QStringLiteral("nom_mpio"))->SetAsString(QStringLiteral("Antioquia nueva"));
    EXPECT_EQ(currentName(), QStringLiteral("Antioquia nueva"));
    cds.FieldByName(QStringLiteral("cod_dpto"))->SetAsInteger(6);
    cds.Post();
    // The department was changed from 5 to 6 and posted, so the old pair has to miss and the new
    // one below has to hit.
    EXPECT_FALSE(cds.Locate(key, {&pais, &otro}));
    const Variant seis(6);
    ASSERT_TRUE(cds.Locate(key, {&pais, &seis}));
    EXPECT_EQ(currentName(), QStringLiteral("Antioquia nueva"));

    // A filter changes the positions the index gave.
    cds.SetFilter(QStringLiteral("cod_pais = 58"));
    cds.SetFiltered(true);
    EXPECT_FALSE(cds.Locate(key, {&pais, &seis}));
    const Variant venezuela(58), dos(2);
    ASSERT_TRUE(cds.Locate(key, {&venezuela, &dos}));
    // Positions count the rows that pass the filter: this is row 6 of the whole dataset but row 2
    // of those for country 58.
    EXPECT_EQ(cds.RecNo(), 2);
    EXPECT_EQ(currentName(), QStringLiteral("anzoátegui"));
    cds.SetFiltered(false);

    // Opened again with other rows and fields of the dataset's own making.
    cds.Close();
    // The new definitions turn the column order round and make the codes 32-bit: cod_pais moves
    // from the first column to the last. A key still holding the old positions, types or field
    // pointers would fail or read the wrong column.
    cds.FieldDefs().Clear();
    cds.FieldDefs().Add(QStringLiteral("nom_mpio"), ftString, 30);
    cds.FieldDefs().Add(QStringLiteral("cod_dpto"), ftInteger);
    cds.FieldDefs().Add(QStringLiteral("cod_pais"), ftInteger);
    cds.CreateDataSet();
    cds.AppendRecord({Variant("Cundinamarca"), Variant(25), Variant(169)});
    const Variant veinticinco(25);
    ASSERT_TRUE(cds.Locate(key, {&pais, &veinticinco}));
    EXPECT_EQ(currentName(), QStringLiteral("Cundinamarca"));
}

// A key that keeps its answer field's value beside each key answers what the
// row holds after every change to the rows: each step changes the rows, then
// locates with the key and reads the field. A copy kept past a change would
// give the old name for the same key at the same position.
TEST_F(PlacesFixture, KeyCarryingItsAnswerReadsTheRowAfterEveryChange)
{
    TLocateKey key(QStringLiteral("cod_pais;cod_dpto"), QStringLiteral("nom_mpio"));
    // Loading rows or making the dataset again makes its fields anew: the
    // field is looked up after every step.
    TField *nombre = nullptr;
    auto setName = [&](const char *name) { cds.FieldByName(QStringLiteral("nom_mpio"))->SetAsString(QString::fromUtf8(name)); };
    auto samePlacesOtherNames = [&] {
        TDataPacket p = cds.Data();
        for (TRecord &r : p.Rows)
            r[2] = Variant(r[2].toString().toUpper());
        cds.SetData(p);
    };
    struct Step {
        const char *what;
        std::function<void()> change;
        int pais, dpto;
        const char *expected; // nullptr: not found
    };
    const Step steps[] = {
        {"as loaded", [] {}, 169, 5, "Antioquia"},
        {"name of the found row posted",
         [&] {
             cds.Edit();
             setName("Antioquia nueva");
             cds.Post();
         },
         169, 5, "Antioquia nueva"},
        {"pending change posted by the locate",
         [&] {
             cds.Edit();
             setName("Antioquia otra");
         },
         169, 5, "Antioquia otra"},
        {"cancelled change",
         [&] {
             cds.Edit();
             setName("nunca");
             cds.Cancel();
         },
         169, 5, "Antioquia otra"},
        {"row before deleted",
         [&] {
             cds.First();
             cds.Delete();
         },
         169, 11, "Bogotá"},
        {"row appended",
         [&] {
             cds.AppendRecord({Variant(58), Variant(3), Variant("Apure")});
         },
         58, 3, "Apure"},
        {"row inserted before",
         [&] {
             cds.First();
             cds.InsertRecord({Variant(1), Variant(1), Variant("Primero")});
         },
         58, 3, "Apure"},
        {"filtered out",
         [&] {
             cds.SetFilter(QStringLiteral("cod_pais = 58"));
             cds.SetFiltered(true);
         },
         169, 11, nullptr},
        {"filtered in", [] {}, 58, 2, "anzoátegui"},
        {"filter dropped", [&] { cds.SetFiltered(false); }, 169, 11, "Bogotá"},
        {"same keys reloaded with other names", samePlacesOtherNames, 169, 11, "BOGOTÁ"},
        {"closed and made again",
         [&] {
             cds.Close();
             cds.CreateDataSet();
             cds.AppendRecord({Variant(169), Variant(11), Variant("Santa Fe")});
         },
         169, 11, "Santa Fe"},
        {"emptied", [&] { cds.EmptyDataSet(); }, 169, 11, nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        nombre = cds.FieldByName(QStringLiteral("nom_mpio"));
        const Variant pais(s.pais), dpto(s.dpto);
        ASSERT_EQ(cds.Locate(key, {&pais, &dpto}), s.expected != nullptr);
        if (s.expected) {
            EXPECT_EQ(nombre->AsString(), QString::fromUtf8(s.expected));
            EXPECT_EQ(nombre->Value(), Variant(QString::fromUtf8(s.expected)));
            EXPECT_EQ(cds.FieldByName(QStringLiteral("cod_dpto"))->AsInteger(), s.dpto);
        }
        QString answer = QStringLiteral("?");
        ASSERT_EQ(cds.Locate(key, {&pais, &dpto}, answer), s.expected != nullptr);
        EXPECT_EQ(answer, s.expected ? QString::fromUtf8(s.expected) : QStringLiteral("?"));
    }
}

// The carried value is the located row's only while the cursor stays there,
// and other fields, other keys and values of other kinds read as ever.
TEST_F(PlacesFixture, KeyCarryingItsAnswerLeavesOtherReadsAlone)
{
    TLocateKey porNombre(QStringLiteral("cod_pais;cod_dpto"), QStringLiteral("nom_mpio"));
    TLocateKey porFecha(QStringLiteral("cod_pais;cod_dpto"), QStringLiteral("fec_crea"));
    // Naming an answer field that the dataset lacks raises nothing here; the error comes once the
    // answer is asked for.
    TLocateKey sinCampo(QStringLiteral("cod_dpto"), QStringLiteral("no_existe"));
    TField *nombre = cds.FieldByName(QStringLiteral("nom_mpio"));
    TField *fecha = cds.FieldByName(QStringLiteral("fec_crea"));
    const Variant col(169), ven(58), cinco(5), once(11), ocho(8), dos(2);

    ASSERT_TRUE(cds.Locate(porNombre, {&col, &cinco}));
    // Reads a field other than the carried one, which must come from the row itself.
    EXPECT_EQ(fecha->AsDateTime(), EncodeDate(1886, 1, 1));
    cds.Next();
    EXPECT_EQ(nombre->AsString(), QStringLiteral("Bogotá")) << "the cursor moved off the located row";
    cds.Prior();
    EXPECT_EQ(nombre->AsString(), QStringLiteral("Antioquia"));

    // A locate that finds nothing leaves the cursor and what it reads.
    EXPECT_FALSE(cds.Locate(porNombre, {&col, &dos}));
    EXPECT_EQ(nombre->AsString(), QStringLiteral("Antioquia"));

    // Another key that carries another field, and a named locate after it.
    ASSERT_TRUE(cds.Locate(porFecha, {&col, &ocho}));
    EXPECT_TRUE(fecha->IsNull());
    EXPECT_EQ(nombre->AsString(), QStringLiteral("Atlántico"));
    // The same key object was last used on a row with a Null date, so a value left over from that
    // search would show here.
    ASSERT_TRUE(cds.Locate(porFecha, {&ven, &dos}));
    EXPECT_EQ(fecha->AsDateTime(), EncodeDate(1909, 4, 15));
    ASSERT_TRUE(cds.Locate(QStringLiteral("cod_pais;cod_dpto"), Variant::arrayOf({169, 11})));
    EXPECT_EQ(nombre->AsString(), QStringLiteral("Bogotá"));
    EXPECT_EQ(fecha->AsDateTime(), EncodeDate(1538, 8, 6));

    // Keys given as texts or reals go the general way and find the same row.
    const Variant texto(QStringLiteral("169")), real(76.0);
    ASSERT_TRUE(cds.Locate(porNombre, {&texto, &real}));
    EXPECT_EQ(nombre->AsString(), QStringLiteral("Valle del Cauca"));

    // An answer field the dataset lacks leaves a plain key; asked for its
    // answer, the locate moves and then says the field is missing.
    ASSERT_TRUE(cds.Locate(sinCampo, {&dos}));
    EXPECT_EQ(nombre->AsString(), QStringLiteral("anzoátegui"));
    QString answer;
    // Starting from row 1 makes the move visible: the call raises, yet RecNo below is 6, the row
    // with department 2.
    cds.First();
    EXPECT_THROW(cds.Locate(sinCampo, {&dos}, answer), EDatabaseError);
    EXPECT_EQ(cds.RecNo(), 6);
    TLocateKey sinRespuesta(QStringLiteral("cod_dpto"));
    EXPECT_THROW(cds.Locate(sinRespuesta, {&cinco}, answer), EDatabaseError);

    // The answer of a field that is not text is its text, as AsString
    // gives it; a Null one is empty.
    ASSERT_TRUE(cds.Locate(porFecha, {&ven, &dos}, answer));
    EXPECT_EQ(answer, fecha->AsString());
    // Without this check, two empty texts would satisfy the comparison above.
    EXPECT_FALSE(answer.isEmpty());
    ASSERT_TRUE(cds.Locate(porFecha, {&col, &ocho}, answer));
    EXPECT_TRUE(answer.isEmpty());
}

TEST_F(PlacesFixture, LookupAnswersWithoutMovingAndNullWhenAbsent)
{
    // Row 4 is neither the row looked up nor an end of the dataset, so a cursor that moved would
    // show.
    cds.SetRecNo(4);
    EXPECT_EQ(cds.Lookup(QStringLiteral("cod_pais;cod_dpto"), Variant::arrayOf({169, 11}), QStringLiteral("nom_mpio")).toString(),
              QStringLiteral("Bogotá"));
    // A key that is absent gives Null and raises no error.
    EXPECT_TRUE(cds.Lookup(QStringLiteral("cod_dpto"), Variant(12345), QStringLiteral("nom_mpio")).isNull());
    EXPECT_EQ(cds.RecNo(), 4);
}

struct FilterCase {
    const char *expression;
    TFilterOptions options;
    // The names that pass, in dataset order, since a filter hides rows without sorting them.
    QStringList expected;
};

TEST_F(PlacesFixture, FilterExpressions)
{
    ScopedFormatSettings regional(FormatSettings::spanishColombia());
    const std::vector<FilterCase> cases = {
        {"cod_pais = 58", 0, {"Amazonas", "anzoátegui"}},
        {"cod_pais <> 169", 0, {"Amazonas", "anzoátegui"}},
        {"cod_dpto > 8", 0, {"Bogotá", "Valle del Cauca"}},
        {"cod_dpto >= 8 and cod_pais=169", 0, {"Bogotá", "Valle del Cauca", "Atlántico"}},
        {"cod_dpto < 2 OR cod_dpto <= 5 AND cod_pais = 169", 0, {"Antioquia", "Amazonas"}},
        {"(cod_dpto < 2 OR cod_dpto <= 5) AND cod_pais = 169", 0, {"Antioquia"}},
        {"NOT (cod_pais = 169)", 0, {"Amazonas", "anzoátegui"}},
        {"not cod_pais = 169 or nom_mpio = 'Bogotá'", 0, {"Bogotá", "Amazonas", "anzoátegui"}},
        {"nom_mpio = 'Valle del Cauca'", 0, {"Valle del Cauca"}},
        {"nom_mpio = 'valle del cauca'", 0, {}},
        {"nom_mpio = 'valle del cauca'", foCaseInsensitive, {"Valle del Cauca"}},
        {"nom_mpio = 'A*'", 0, {"Antioquia", "Amazonas", "Atlántico"}},
        {"nom_mpio = 'A*'", foNoPartialCompare, {}},
        {"nom_mpio > 'B'", 0, {"Bogotá", "Valle del Cauca", "anzoátegui"}},
        {"fec_crea IS NULL", 0, {"Atlántico"}},
        {"fec_crea is not null and fec_crea < '01/01/1900'", 0, {"Antioquia", "Bogotá"}},
        {"val_pobl > 4,4", 0, {}}, // a comma is no decimal point in a filter literal: malformed (see below)
        {"val_pobl > 4.4", 0, {"Antioquia", "Bogotá", "Valle del Cauca"}},
        {"val_pobl < 0", 0, {}}, // Null never compares
        {"cod_pais = cod_pais and cod_dpto = 1", 0, {"Amazonas"}},
        {"[nom_mpio] = 'Amazonas'", 0, {"Amazonas"}},
        {"nom_mpio = 'O''Higgins' or cod_dpto = -1", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        if (QString::fromUtf8(c.expression).contains(QLatin1String("4,4"))) {
            EXPECT_THROW(cds.SetFilter(QString::fromUtf8(c.expression)), EDatabaseError);
            continue;
        }
        cds.SetFiltered(false);
        cds.SetFilterOptions(c.options);
        cds.SetFilter(QString::fromUtf8(c.expression));
        cds.SetFiltered(true);
        QStringList names;
        for (cds.First(); !cds.Eof(); cds.Next())
            names << currentName();
        EXPECT_EQ(names, c.expected);
        EXPECT_EQ(cds.RecordCount(), c.expected.size());
    }
}

TEST_F(PlacesFixture, MalformedFilterRaisesAndChangesNothing)
{
    cds.SetFilter(QStringLiteral("cod_pais = 58"));
    cds.SetFiltered(true);
    ASSERT_EQ(cds.RecordCount(), 2);
    const char *bad[] = {"cod_pais = ",
                         "cod_pais = 58 and",
                         "(cod_pais = 58",
                         "cod_pais = 58)",
                         "nom_mpio = 'abc",
                         "cod_pais == 58",
                         "cod_pais 58",
                         "and cod_pais = 1",
                         "no_such_field = 1",
                         "cod_pais = 'abc'",
                         "cod_dpto",
                         "fec_crea = 'no date'",
                         "cod_pais = 58 #",
                         "'abc' > 5",
                         "nom_mpio > cod_pais",
                         ""};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        if (!*text)
            continue;
        EXPECT_THROW(cds.SetFilter(QString::fromUtf8(text)), EDatabaseError);
        EXPECT_EQ(cds.Filter(), QStringLiteral("cod_pais = 58"));
        EXPECT_TRUE(cds.Filtered());
        EXPECT_EQ(cds.RecordCount(), 2);
    }
    try {
        cds.SetFilter(QStringLiteral("cod_pais = 58 and (cod_dpto > 1"));
        FAIL();
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("posición"))) << e.message().toStdString();
    }
    // A filter set while closed is checked for syntax at once and for
    // fields when the dataset opens.
    TClientDataSet closed;
    EXPECT_THROW(closed.SetFilter(QStringLiteral("a = ")), EDatabaseError);
    closed.SetFilter(QStringLiteral("missing > 0"));
    closed.SetFiltered(true);
    closed.FieldDefs().Add(QStringLiteral("a"), ftInteger);
    EXPECT_THROW(closed.CreateDataSet(), EDatabaseError);
    EXPECT_FALSE(closed.Active());
}

TEST_F(PlacesFixture, OnFilterRecordJoinsTheExpression)
{
    cds.SetFilter(QStringLiteral("cod_pais = 169"));
    // A row has to pass both conditions. The expression removes Amazonas, which also begins with
    // A, and the handler then removes Bogotá and Valle del Cauca.
    cds.OnFilterRecord = [](TDataSet *ds, bool &accept) {
        accept = ds->FieldByName(QStringLiteral("nom_mpio"))->AsString().startsWith(u'A');
    };
    cds.SetFiltered(true);
    EXPECT_EQ(cds.RecordCount(), 2); // Antioquia, Atlántico
}

TEST_F(PlacesFixture, StatesEventsAndBeforeEventAborts)
{
    QStringList log;
    cds.BeforeEdit = [&](TDataSet *) { log << "BeforeEdit"; };
    cds.AfterEdit = [&](TDataSet *) { log << "AfterEdit"; };
    // Logs before it checks, so a refused post still leaves its BeforePost entry in the log.
    cds.BeforePost = [&](TDataSet *ds) {
        log << "BeforePost";
        if (ds->FieldByName(QStringLiteral("nom_mpio"))->AsString().isEmpty())
            throw EDatabaseError(QStringLiteral("name required"));
    };
    cds.AfterPost = [&](TDataSet *) { log << "AfterPost"; };
    // Raising in a Before event stops the operation: Delete passes the EAbort on to its caller and
    // the row stays.
    cds.BeforeDelete = [&](TDataSet *) { throw EAbort(QString()); };

    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_THROW(cds.FieldByName(QStringLiteral("nom_mpio"))->SetAsString(QStringLiteral("x")), EDatabaseError)
        << "browse state refuses writes";
    cds.Edit();
    EXPECT_EQ(cds.State(), dsEdit);
    cds.FieldByName(QStringLiteral("nom_mpio"))->SetAsString(QString());
    EXPECT_THROW(cds.Post(), EDatabaseError);
    EXPECT_EQ(cds.State(), dsEdit) << "an aborted post keeps the edit";
    cds.FieldByName(QStringLiteral("nom_mpio"))->SetAsString(QStringLiteral("Antioquia 2"));
    cds.Post();
    // The first Post stopped in its Before event, which accounts for two BeforePost entries and a
    // single AfterPost. The refused write in browse state logged nothing.
    EXPECT_EQ(log, (QStringList{"BeforeEdit", "AfterEdit", "BeforePost", "BeforePost", "AfterPost"}));
    EXPECT_EQ(currentName(), QStringLiteral("Antioquia 2"));

    EXPECT_THROW(cds.Delete(), EAbort);
    EXPECT_EQ(cds.RecordCount(), 6);

    cds.Edit();
    cds.FieldByName(QStringLiteral("nom_mpio"))->SetAsString(QStringLiteral("dropped"));
    cds.Cancel();
    EXPECT_EQ(currentName(), QStringLiteral("Antioquia 2"));

    cds.Append();
    EXPECT_EQ(cds.State(), dsInsert);
    // The name is filled in so that the BeforePost handler lets the row through, leaving the
    // missing required country as the cause of the error.
    cds.FieldByName(QStringLiteral("nom_mpio"))->SetAsString(QStringLiteral("Sin país"));
    EXPECT_THROW(cds.Post(), EDatabaseError) << "cod_pais is required";
    cds.Cancel();
    // Cancelling drops the appended row, so the count is back to what it was.
    EXPECT_EQ(cds.RecordCount(), 6);
}

TEST_F(PlacesFixture, InsertGoesBeforeTheCurrentRow)
{
    cds.SetRecNo(2);
    cds.InsertRecord({Variant(1), Variant(1), Variant("Antes de Bogotá")});
    // The new row takes position 2 and becomes the current one, pushing Bogotá to 3.
    EXPECT_EQ(cds.RecNo(), 2);
    cds.Next();
    EXPECT_EQ(currentName(), QStringLiteral("Bogotá"));
}

TEST_F(PlacesFixture, FieldValuesAreCheckedAgainstTheirType)
{
    cds.Edit();
    TField *dpto = cds.FieldByName(QStringLiteral("cod_dpto"));
    EXPECT_THROW(dpto->SetAsInteger(40000), EDatabaseError);
    // A fraction is refused when written to an integer field, whereas a plain Variant conversion
    // would round 2.5 to 2.
    EXPECT_THROW(dpto->SetValue(Variant(2.5)), EDatabaseError);
    // A text that is no number raises EConvertError, unlike a number that does not fit, which
    // raises EDatabaseError.
    EXPECT_THROW(dpto->SetAsString(QStringLiteral("abc")), EConvertError);
    EXPECT_THROW(cds.FieldByName(QStringLiteral("nom_mpio"))->SetAsString(QString(31, u'x')), EDatabaseError)
        << "a text longer than its field is refused, not cut";
    dpto->SetAsString(QStringLiteral(" 42 "));
    // The surrounding blanks are ignored, and the value is held in the field's own 16-bit type,
    // not as the text assigned.
    EXPECT_EQ(dpto->Value().type(), VarType::SmallInt);
    EXPECT_EQ(dpto->AsInteger(), 42);
    dpto->Clear();
    EXPECT_TRUE(dpto->IsNull());
    EXPECT_EQ(dpto->AsString(), QString());
    cds.Cancel();
}

TEST(FieldTest, DisplayTextFollowsTheRegionalSettings)
{
    ScopedFormatSettings regional(FormatSettings::spanishColombia());
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("f"), ftFloat);
    cds.FieldDefs().Add(QStringLiteral("d"), ftDate);
    cds.FieldDefs().Add(QStringLiteral("dt"), ftDateTime);
    cds.FieldDefs().Add(QStringLiteral("b"), ftBoolean);
    cds.FieldDefs().Add(QStringLiteral("m"), ftMemo);
    cds.FieldDefs().Add(QStringLiteral("c"), ftCurrency);
    cds.CreateDataSet();
    cds.AppendRecord({Variant(1234.5), Variant(EncodeDate(2026, 12, 19)), Variant(EncodeDateTime(2026, 12, 19, 8, 5, 3, 0)),
                      Variant(true), Variant("línea 1\r\nlínea 2"), Variant(Currency::fromDouble(1234.5))});
    EXPECT_EQ(cds.FieldByName(QStringLiteral("f"))->AsString(), QStringLiteral("1234,5"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("d"))->DisplayText(), QStringLiteral("19/12/2026"));
    // Just the first ten characters are compared, which leaves the form of the time part open.
    EXPECT_EQ(cds.FieldByName(QStringLiteral("dt"))->DisplayText().left(10), QStringLiteral("19/12/2026"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("b"))->AsString(), QStringLiteral("True"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("m"))->AsString(), QStringLiteral("línea 1\r\nlínea 2"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("c"))->AsFloat(), 1234.5);
    // The pattern is written with a comma for grouping and a point for decimals whatever the
    // region; the output then uses the regional signs, giving 1.234,50.
    cds.FieldByName(QStringLiteral("f"))->SetDisplayFormat(QStringLiteral("#,##0.00"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("f"))->DisplayText(), QStringLiteral("1.234,50"));
}

TEST(FieldTest, FieldCreatedAtRunTimeWithAnOwnerAndAttached)
{
    TClientDataSet source;
    source.FieldDefs().Add(QStringLiteral("COD_EMPR"), ftSmallint);
    source.FieldDefs().Add(QStringLiteral("NOM_EMPL"), ftString, 25);
    source.CreateDataSet();

    TClientDataSet qbe;
    qbe.SetName(QStringLiteral("QryQbe"));
    for (TField *src : source.Fields()) {
        // The data type decides the class of the field, confirmed by the cast to TSmallintField
        // below. The second argument is its owner.
        TField *f = CreateField(src->DataType(), &qbe);
        f->SetFieldName(src->FieldName());
        f->SetName(qbe.Name() + src->FieldName());
        if (src->FieldName() == QLatin1String("NOM_EMPL"))
            f->SetDisplayLabel(QStringLiteral("Nombre"));
        f->SetFieldKind(src->FieldKind());
        f->SetDisplayWidth(src->DisplayWidth());
        if (src->DataType() == ftString)
            f->SetSize(src->Size());
        // Attached last, when its name, kind and size are already set.
        f->SetDataSet(&qbe);
    }
    ASSERT_EQ(qbe.FieldCount(), 2);
    // Field names are found without regard to case.
    EXPECT_EQ(qbe.FieldByName(QStringLiteral("cod_empr"))->Name(), QStringLiteral("QryQbeCOD_EMPR"));
    // A field without a label of its own shows its field name.
    EXPECT_EQ(qbe.FieldByName(QStringLiteral("COD_EMPR"))->DisplayLabel(), QStringLiteral("COD_EMPR"));
    EXPECT_EQ(qbe.FieldByName(QStringLiteral("NOM_EMPL"))->DisplayLabel(), QStringLiteral("Nombre"));
    EXPECT_EQ(qbe.FieldByName(QStringLiteral("NOM_EMPL"))->Size(), 25);
    EXPECT_NE(dynamic_cast<TSmallintField *>(qbe.FieldByName(QStringLiteral("COD_EMPR"))), nullptr);
    // The persistent fields take the packet's values by name, and stay after Close.
    TDataPacket p;
    // The columns come in the opposite order to the fields, so matching by position would put the
    // name into the number field.
    p.FieldDefs.Add(QStringLiteral("NOM_EMPL"), ftString, 25);
    p.FieldDefs.Add(QStringLiteral("COD_EMPR"), ftSmallint);
    p.Rows.push_back({Variant("Ana"), Variant(int16_t(3))});
    qbe.SetData(p);
    EXPECT_EQ(qbe.FieldByName(QStringLiteral("COD_EMPR"))->AsInteger(), 3);
    qbe.Close();
    EXPECT_EQ(qbe.FieldCount(), 2);
    // A packet without one of them is refused and changes nothing.
    TDataPacket missing;
    missing.FieldDefs.Add(QStringLiteral("NOM_EMPL"), ftString, 25);
    EXPECT_THROW(qbe.SetData(missing), EDatabaseError);
    EXPECT_EQ(qbe.FieldCount(), 2);
    // Close keeps these fields, so they have to be removed explicitly, and the definitions as
    // well.
    qbe.Fields().Clear();
    qbe.FieldDefs().Clear();
    EXPECT_EQ(qbe.FieldCount(), 0);
    EXPECT_THROW(qbe.FieldByName(QStringLiteral("COD_EMPR")), EDatabaseError);
}

TEST(FieldTest, FieldNotFoundNamesTheFieldAndTheDataSet)
{
    TClientDataSet cds;
    cds.SetName(QStringLiteral("CdsTmp"));
    cds.FieldDefs().Add(QStringLiteral("A"), ftInteger);
    cds.CreateDataSet();
    // FindField answers a missing name with nullptr, while FieldByName raises, so callers choose
    // which one suits an optional field.
    EXPECT_EQ(cds.FindField(QStringLiteral("B")), nullptr);
    try {
        cds.FieldByName(QStringLiteral("B"));
        FAIL();
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("CdsTmp: No se encontró el campo 'B'"));
    }
}

TEST(DataSourceTest, ObserversFollowOpenScrollEditAndControlsCanBeDetached)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("A"), ftInteger);
    TDataSource ds;
    ds.SetDataSet(&cds);
    // Counts the signals and remembers the field passed with the last DataChange; clear resets the
    // count alone.
    struct Counter {
        int n = 0;
        TField *lastField = nullptr;
        int count() const { return n; }
        void clear() { n = 0; }
    } data, state;
    QObject::connect(&ds, &TDataSource::DataChange, [&](TDataSource *, TField *f) {
        ++data.n;
        data.lastField = f;
    });
    QObject::connect(&ds, &TDataSource::StateChange, [&](TDataSource *) { ++state.n; });
    cds.CreateDataSet();
    // Opening may signal more than once, so a minimum is asked for here, unlike the exact counts
    // further down.
    EXPECT_GE(data.count(), 1);
    EXPECT_GE(state.count(), 1);
    cds.AppendRecord({Variant(1)});
    cds.AppendRecord({Variant(2)});
    data.clear();
    cds.First();
    EXPECT_EQ(data.count(), 1);
    cds.Edit();
    data.clear();
    cds.FieldByName(QStringLiteral("A"))->SetAsInteger(5);
    ASSERT_EQ(data.count(), 1);
    // A change to one field passes that field along, which lets an observer refresh just the part
    // that shows it.
    EXPECT_EQ(data.lastField, cds.FieldByName(QStringLiteral("A")));
    cds.Post();

    cds.DisableControls();
    data.clear();
    state.clear();
    for (int i = 0; i < 10; ++i)
        cds.AppendRecord({Variant(i)});
    cds.First();
    // Ten appends and a move stay silent while controls are disabled.
    EXPECT_EQ(data.count(), 0);
    cds.EnableControls();
    EXPECT_EQ(data.count(), 1) << "one refresh when the controls come back";
    cds.Close();
    EXPECT_EQ(ds.State(), dsInactive);
}

TEST(ClientDataSetTest, EmptyDataSetNeedsAnOpenDataSet)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftString, 1024);
    EXPECT_THROW(cds.EmptyDataSet(), EDatabaseError);
    // Open does not build a dataset from its definitions; CreateDataSet below does.
    EXPECT_THROW(cds.Open(), EDatabaseError) << "nothing to open from";
    cds.CreateDataSet();
    cds.AppendRecord({Variant("a")});
    cds.EmptyDataSet();
    // Emptying removes the rows but leaves the dataset open, so it can still be asked for its
    // count and position.
    EXPECT_EQ(cds.RecordCount(), 0);
    EXPECT_TRUE(cds.Eof());
}

TEST(FieldTest, CalculatedAndLookupFieldsFollowTheirRows)
{
    TClientDataSet paises;
    paises.FieldDefs().Add(QStringLiteral("cod_pais"), ftSmallint);
    paises.FieldDefs().Add(QStringLiteral("nom_pais"), ftString, 40);
    paises.CreateDataSet();
    paises.AppendRecord({Variant(169), Variant("Colombia")});
    paises.AppendRecord({Variant(58), Variant("Venezuela")});

    TClientDataSet dptos;
    for (auto [name, type] : {std::pair{"cod_pais", ftSmallint}, std::pair{"nom_mpio", ftString}}) {
        TField *f = CreateField(type, &dptos);
        f->SetFieldName(QString::fromLatin1(name));
        f->SetDataSet(&dptos);
    }
    TField *pais = CreateField(ftString, &dptos);
    pais->SetFieldName(QStringLiteral("nom_pais"));
    pais->SetFieldKind(fkLookup);
    pais->LookupDataSet = &paises;
    pais->LookupKeyFields = QStringLiteral("cod_pais");
    pais->LookupResultField = QStringLiteral("nom_pais");
    pais->KeyFields = QStringLiteral("cod_pais");
    pais->SetDataSet(&dptos);
    TField *largo = CreateField(ftInteger, &dptos);
    largo->SetFieldName(QStringLiteral("largo"));
    largo->SetFieldKind(fkCalculated);
    largo->SetDataSet(&dptos);
    dptos.OnCalcFields = [](TDataSet *ds) {
        ds->FieldByName(QStringLiteral("largo"))
            ->SetAsInteger(static_cast<int32_t>(ds->FieldByName(QStringLiteral("nom_mpio"))->AsString().size()));
    };
    dptos.CreateDataSet();
    dptos.AppendRecord({Variant(58), Variant("Zulia")});
    dptos.AppendRecord({Variant(1), Variant("Sin país")});
    dptos.First();
    EXPECT_EQ(dptos.FieldByName(QStringLiteral("nom_pais"))->AsString(), QStringLiteral("Venezuela"));
    EXPECT_EQ(dptos.FieldByName(QStringLiteral("largo"))->AsInteger(), 5);
    dptos.Next();
    EXPECT_TRUE(dptos.FieldByName(QStringLiteral("nom_pais"))->IsNull());
    dptos.Edit();
    EXPECT_THROW(largo->SetAsInteger(1), EDatabaseError) << "a calculated field is not written by hand";
    dptos.FieldByName(QStringLiteral("cod_pais"))->SetAsInteger(169);
    EXPECT_EQ(dptos.FieldByName(QStringLiteral("nom_pais"))->AsString(), QStringLiteral("Colombia"));
    dptos.Post();
    // The data packet carries the data fields only.
    EXPECT_EQ(dptos.Data().FieldDefs.Count(), 2);
    // A packet whose column cannot feed a persistent field of another kind is refused before anything changes.
    TDataPacket wrong;
    wrong.FieldDefs.Add(QStringLiteral("cod_pais"), ftDate);
    wrong.FieldDefs.Add(QStringLiteral("nom_mpio"), ftString, 20);
    EXPECT_THROW(dptos.SetData(wrong), EDatabaseError);
    EXPECT_TRUE(dptos.Active());
    EXPECT_EQ(dptos.RecordCount(), 2);
}
