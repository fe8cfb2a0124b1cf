/*
 * Checks how IniFile finds, interprets and decodes entries, using real files. A test writes exact
 * bytes to its own temporary folder and then queries an IniFile built on that path. Contents are
 * looked up again on later calls, so one object follows changes on disk. Absent or unusable
 * entries lead to the caller's default instead of an error.
 */
#include "platform/core/IniFile.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace platform;

namespace {

class IniFileTest : public testing::Test {
protected:
    // Replaces the whole file with these exact bytes; no text mode is set, so line endings stay as
    // given. The file object closes on return, which flushes the data before a test reads it. A
    // failed ASSERT here leaves just this helper, and the calling test goes on.
    void write(const QByteArray &bytes)
    {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    IniFile ini() const { return IniFile(path_); }

    // Must stay declared before path_, whose initialiser calls it: members are initialised in
    // declaration order.
    vgn::test::TempDir dir_;
    QString path_ = dir_.file(QStringLiteral("Textos.ini"));
};

} // namespace

TEST_F(IniFileTest, ReadsValuesWhateverTheLetterCase)
{
    // Mixes CRLF and LF endings on purpose. Spaces around keys and values are dropped while those
    // inside "Formato Fecha" stay, and the names passed to a lookup are trimmed as well.
    write("[VERSION]\r\n"
          "MSSQL=2019\r\n"
          "  Formato Fecha  =  dd/mm/yyyy  \r\n"
          "[Fechas]\n"
          "Servidor=yyyymmdd\n");
    const IniFile f = ini();
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"VERSION", "MSSQL", "2019"},
        {"version", "mssql", "2019"},
        {"Version", "Formato Fecha", "dd/mm/yyyy"},
        {" version ", " FORMATO FECHA ", "dd/mm/yyyy"},
        {"FECHAS", "servidor", "yyyymmdd"},
        {"VERSION", "Servidor", "<def>"},
        {"Nada", "MSSQL", "<def>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << '/' << c.key);
        EXPECT_EQ(f.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), QStringLiteral("<def>")),
                  QString::fromUtf8(c.expected));
    }
}

TEST_F(IniFileTest, CommentsBlankLinesAndOddLines)
{
    // A line splits at its first '=', so the url value keeps its later '=', ';' and '#'. "[broken"
    // has no closing bracket and is no header, which leaves A as the current section for the line
    // after it.
    write("; leading comment\n"
          "orphan=before any section\n"
          "[A]\n"
          "# hash comment=1\n"
          "; semicolon=1\n"
          "\n"
          "no equals sign here\n"
          "=no key\n"
          "url=http://x/?a=b;c#d\n"
          "empty=\n"
          "quoted=\"  padded  \"\n"
          "single='x'\n"
          "lonequote=\"x\n"
          "[broken\n"
          "after=still A\n");
    const IniFile f = ini();
    const QString def = QStringLiteral("<def>");
    EXPECT_EQ(f.ReadString("A", "# hash comment", def), def);
    EXPECT_EQ(f.ReadString("A", "; semicolon", def), def);
    EXPECT_EQ(f.ReadString("A", "orphan", def), def);
    EXPECT_EQ(f.ReadString("A", "url", def), QStringLiteral("http://x/?a=b;c#d")) << "no comments after a value";
    // A key present with nothing after '=' yields an empty text, not the default; the default is
    // for absent keys.
    EXPECT_EQ(f.ReadString("A", "empty", def), QString());
    EXPECT_TRUE(f.ValueExists("A", "empty"));
    // One matching pair of quotes is removed, which is how a value can keep its outer spaces. A
    // lone quote is left in place.
    EXPECT_EQ(f.ReadString("A", "quoted", def), QStringLiteral("  padded  "));
    EXPECT_EQ(f.ReadString("A", "single", def), QStringLiteral("x"));
    EXPECT_EQ(f.ReadString("A", "lonequote", def), QStringLiteral("\"x"));
    EXPECT_EQ(f.ReadString("A", "after", def), QStringLiteral("still A"));
    // Keys come back in file order, and this exact list also shows that the comment, orphan and
    // keyless lines added nothing.
    EXPECT_EQ(f.ReadSection("A"), QStringList({"url", "empty", "quoted", "single", "lonequote", "after"}));
    EXPECT_EQ(f.ReadSections(), QStringList({"A"}));
}

TEST_F(IniFileTest, FirstOccurrenceWinsAndRepeatedSectionsMerge)
{
    write("[S]\nKey=first\nKEY=second\n[Other]\nx=1\n[s]\nkey=third\nnew=added\n");
    const IniFile f = ini();
    EXPECT_EQ(f.ReadString("S", "key", {}), QStringLiteral("first"));
    EXPECT_EQ(f.ReadString("S", "NEW", {}), QStringLiteral("added"));
    // The merged key is listed once, under the spelling of its first appearance.
    EXPECT_EQ(f.ReadSection("s"), QStringList({"Key", "new"}));
    EXPECT_EQ(f.ReadSections(), QStringList({"S", "Other"}));
}

TEST_F(IniFileTest, ChangeOnDiskIsSeenAtOnce)
{
    write("[VERSION]\nMSSQL=65\n");
    // The same object serves the three reads below, so a cached copy of the file would still
    // answer 65 after the rewrite or the removal.
    const IniFile f = ini();
    EXPECT_EQ(f.ReadString("VERSION", "MSSQL", {}), QStringLiteral("65"));
    write("[VERSION]\nMSSQL=2022\n");
    EXPECT_EQ(f.ReadString("VERSION", "MSSQL", {}), QStringLiteral("2022"));
    ASSERT_TRUE(QFile::remove(path_));
    EXPECT_EQ(f.ReadString("VERSION", "MSSQL", QStringLiteral("gone")), QStringLiteral("gone"));
}

TEST_F(IniFileTest, MissingFileAnswersDefaults)
{
    const IniFile f(dir_.file(QStringLiteral("nothing-here.ini")));
    EXPECT_EQ(f.ReadString("A", "b", QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(f.ReadInteger("A", "b", 65), 65);
    EXPECT_TRUE(f.ReadBool("A", "b", true));
    EXPECT_FALSE(f.SectionExists("A"));
    EXPECT_FALSE(f.ValueExists("A", "b"));
    EXPECT_TRUE(f.ReadSection("A").isEmpty());
    EXPECT_TRUE(f.ReadSections().isEmpty());
    // A folder where the file should be is no file either.
    EXPECT_EQ(IniFile(dir_.path()).ReadString("A", "b", QStringLiteral("def")), QStringLiteral("def"));
}

TEST_F(IniFileTest, IntegersAndBooleans)
{
    // The whole value must be a number, so "12abc" and "1.5" give the default. Hexadecimal may
    // fill all 32 bits, making $FFFFFFFF -1, whereas decimal 3000000000 exceeds 2147483647 and is
    // refused.
    write("[N]\n"
          "dec=2019\nneg=-12\nplus=+7\nhex=$1F\nhex2=0x10\nspaced= 42 \n"
          "word=abc\nhalf=12abc\nbig=3000000000\nfull=$FFFFFFFF\nreal=1.5\n"
          "one=1\nzero=0\nyes=TRUE\nno=false\nother=maybe\n");
    const IniFile f = ini();
    struct Case {
        const char *key;
        int32_t expected;
    } ints[] = {{"dec", 2019}, {"neg", -12},  {"plus", 7},  {"hex", 31},  {"hex2", 16},  {"spaced", 42},
                {"word", -99}, {"half", -99}, {"big", -99}, {"full", -1}, {"real", -99}, {"missing", -99}};
    for (const Case &c : ints)
        EXPECT_EQ(f.ReadInteger("N", c.key, -99), c.expected) << c.key;

    EXPECT_TRUE(f.ReadBool("N", "one", false));
    // Any non-zero number counts as true, not just 1.
    EXPECT_TRUE(f.ReadBool("N", "dec", false));
    EXPECT_FALSE(f.ReadBool("N", "zero", true));
    EXPECT_TRUE(f.ReadBool("N", "yes", false));
    EXPECT_FALSE(f.ReadBool("N", "no", true));
    // Asked with both defaults, because a single call could not tell a parsed "maybe" from the
    // default.
    EXPECT_TRUE(f.ReadBool("N", "other", true));
    EXPECT_FALSE(f.ReadBool("N", "other", false));
}

TEST_F(IniFileTest, EncodingsUtf8BomAnsiAndUtf16)
{
    // The same text must come out of different byte forms. In the ANSI row the bytes ED and D3 do
    // not form valid UTF-8, so they are read as single-byte letters. Lookups also fold accented
    // letters: "título" finds "Título".
    const QString expected = QStringLiteral("GESTIÓN GENERAL");
    struct Case {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"utf-8", QByteArray("[Título]\nNombre=GESTIÓN GENERAL\n")},
        {"utf-8 with BOM", QByteArray("\xEF\xBB\xBF[Título]\nNombre=GESTIÓN GENERAL\n")},
        {"ansi", QByteArray("[T\xEDtulo]\nNombre=GESTI\xD3N GENERAL\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes);
        EXPECT_EQ(ini().ReadString(QStringLiteral("título"), QStringLiteral("NOMBRE"), {}), expected);
        EXPECT_EQ(ini().ReadSections(), QStringList({QStringLiteral("Título")}));
    }

    const QString text = QStringLiteral("[Título]\r\nNombre=GESTIÓN GENERAL\r\n");
    // FF FE marks little-endian UTF-16. The units are copied in the host's byte order, so this
    // needs a little-endian machine, and the length doubles because each unit takes two bytes.
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    write(utf16);
    EXPECT_EQ(ini().ReadString(QStringLiteral("TÍTULO"), QStringLiteral("nombre"), {}), expected);

    // ANSI bytes that Windows-1252 gives letters to, beyond Latin-1.
    write("[A]\nq=\x93quoted\x94 \x80\n");
    // Latin-1 would turn these three bytes into control characters instead of curly quotes and a
    // euro sign.
    EXPECT_EQ(ini().ReadString("A", "q", {}), QStringLiteral("\u201Cquoted\u201D \u20AC"));
}

TEST_F(IniFileTest, SectionExistsEvenWhenEmpty)
{
    // A header alone creates a section, so existence cannot be judged by whether it has keys.
    write("[Empty]\n[Full]\nk=v\n");
    const IniFile f = ini();
    EXPECT_TRUE(f.SectionExists("empty"));
    EXPECT_TRUE(f.SectionExists("FULL"));
    EXPECT_FALSE(f.SectionExists("k"));
    EXPECT_TRUE(f.ValueExists("full", "K"));
    EXPECT_FALSE(f.ValueExists("empty", "k"));
    EXPECT_TRUE(f.ReadSection("Empty").isEmpty());
}
