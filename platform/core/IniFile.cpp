/*
 * Reads sections, keys and values from an INI text file and converts values to text, integers or
 * booleans. An IniFile holds just the file name: each query opens, decodes and parses the file
 * again, so it sees the file as it is at that moment, at the cost of a full parse per call. The
 * parse gives a list of sections with their entries in file order, plus hash indexes for look-ups
 * that ignore case. A file that cannot be opened is treated like a missing key, giving the
 * caller's default, false or an empty list.
 */
#include "platform/core/IniFile.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <optional>
#include <vector>

namespace platform {
namespace {

// The key keeps the spelling of the file, for ReadSection to return; look-ups use the folded form
// in the index.
struct Entry {
    QString key;
    QString value;
};

// The index stores positions, not pointers, so it stays right when the vector grows and moves its
// entries.
struct Section {
    QString name;
    std::vector<Entry> entries;
    QHash<QString, qsizetype> index; // case-folded key -> entry
};

struct Contents {
    std::vector<Section> sections;
    QHash<QString, qsizetype> index; // case-folded section name -> section
};

// Must match how load() builds its index keys, trimmed and case-folded, or look-ups would miss.
QString fold(const QString &s)
{
    return s.trimmed().toCaseFolded();
}

// Settings files written on Windows are often in the ANSI code page, not in
// UTF-8; text that is not valid UTF-8 is read as Windows-1252 (Latin-1 when
// this Qt lacks that codec). Unicode files written by Windows carry a UTF-16 BOM.
QString decode(QByteArray bytes)
{
    // Byte order marks are checked first, because they settle the encoding without guessing.
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call. A lone byte E9, é in Windows-1252, fails here and goes on to the next decoder.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder ansi("windows-1252");
    if (ansi.isValid()) {
        text = ansi(bytes);
        if (!ansi.hasError())
            return text;
    }
    // Latin-1 gives each byte a character, so this last step cannot fail.
    return QString::fromLatin1(bytes);
}

// One pair of matching quotes around a value is not part of it, as with the
// system's own settings reader.
QString unquote(const QString &value)
{
    // The size check keeps a single quote character from serving as both ends. Only the outer pair
    // goes, so blanks inside it survive; mismatched quotes stay.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// Empty optional means the file could not be opened; an empty file gives Contents without
// sections.
std::optional<Contents> load(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = decode(file.readAll());

    Contents contents;
    Section *current = nullptr;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed(); // also drops the \r of CRLF files
        if (line.isEmpty() || line.front() == u';' || line.front() == u'#')
            continue;
        if (line.front() == u'[') {
            // The last ']' closes the name, so text after it is ignored: "[Main] x" opens Main.
            const qsizetype close = line.lastIndexOf(u']');
            if (close < 0)
                continue; // not a header; nor a key, having no '=' that counts
            const QString name = line.mid(1, close - 1).trimmed().toString();
            const QString key = name.toCaseFolded();
            auto it = contents.index.constFind(key);
            // A section that appears again is continued, not replaced: its new keys join the first
            // one, which keeps its spelling and place.
            if (it == contents.index.constEnd()) {
                it = contents.index.insert(key, qsizetype(contents.sections.size()));
                contents.sections.push_back(Section{name, {}, {}});
            }
            // Taken anew at each header, after push_back, which may move the sections and leave an
            // older pointer dangling.
            current = &contents.sections[size_t(*it)];
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Skips keys before the first header, lines without '=' and lines that start with it. The
        // first '=' splits the line, so "a=b=c" gives a the value "b=c".
        if (!current || eq <= 0)
            continue;
        const QString key = line.first(eq).trimmed().toString();
        if (key.isEmpty())
            continue;
        const QString folded = key.toCaseFolded();
        if (current->index.contains(folded))
            continue; // the first occurrence wins
        // Runs before push_back, while the size is still the position the new entry will get.
        current->index.insert(folded, qsizetype(current->entries.size()));
        // Trimming comes before unquoting, so the quotes are found at the ends. A ';' later in the
        // line is part of the value.
        current->entries.push_back(Entry{key, unquote(line.sliced(eq + 1).trimmed().toString())});
    }
    return contents;
}

// The result points into c and is valid only while c lives; null when there is no such section.
const Section *findSection(const Contents &c, const QString &section)
{
    const auto it = c.index.constFind(fold(section));
    return it == c.index.constEnd() ? nullptr : &c.sections[size_t(*it)];
}

const Entry *findEntry(const Contents &c, const QString &section, const QString &key)
{
    const Section *s = findSection(c, section);
    if (!s)
        return nullptr;
    const auto it = s->index.constFind(fold(key));
    return it == s->index.constEnd() ? nullptr : &s->entries[size_t(*it)];
}

// Decimal, or hexadecimal written $1F or 0x1F, as settings files hold them.
std::optional<int32_t> parseInteger(const QString &text)
{
    QString t = text.trimmed();
    bool negative = false;
    // The sign stands before the base prefix: "-$1F" is -31.
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t.front() == u'-';
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(u'$')) {
        base = 16;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    // A second sign or a blank after the prefix is refused here, because toLongLong could accept
    // it itself: "--5" and "$-1" are not numbers.
    if (t.isEmpty() || t.front() == u'-' || t.front() == u'+' || t.front().isSpace())
        return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    const qint64 signedValue = negative ? -v : v;
    // Unsigned hexadecimal values with the top bit set wrap to negative ones, so $80000000 is
    // -2147483648. The same number in decimal fails the range check below.
    if (base == 16 && !negative && v <= 0xFFFFFFFFLL && v > INT32_MAX)
        return static_cast<int32_t>(static_cast<uint32_t>(v)); // $FFFFFFFF is -1
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(signedValue);
}

} // namespace

IniFile::IniFile(QString fileName) : fileName_(std::move(fileName)) {}

// The default stands in for a missing file, section or key; a key present with nothing after '='
// gives an empty string.
QString IniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const std::optional<Contents> c = load(fileName_);
    if (!c)
        return defaultValue;
    const Entry *e = findEntry(*c, section, key);
    return e ? e->value : defaultValue;
}

// A missing key arrives as empty text, which parseInteger rejects, so missing, malformed ("12abc")
// and out-of-range values all end in the default.
int32_t IniFile::ReadInteger(const QString &section, const QString &key, int32_t defaultValue) const
{
    const QString text = ReadString(section, key, QString());
    return parseInteger(text).value_or(defaultValue);
}

// Words are tried before numbers. "TRUE" and "2" are true, "0" is false, and other text such as
// "yes" gives the default.
bool IniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    const QString text = ReadString(section, key, QString()).trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    const std::optional<int32_t> v = parseInteger(text);
    return v ? *v != 0 : defaultValue;
}

// True also for a section that has a header but no keys.
bool IniFile::SectionExists(const QString &section) const
{
    const std::optional<Contents> c = load(fileName_);
    return c && findSection(*c, section);
}

// A key with an empty value counts as existing, which ReadString with an empty default cannot tell
// apart.
bool IniFile::ValueExists(const QString &section, const QString &key) const
{
    const std::optional<Contents> c = load(fileName_);
    return c && findEntry(*c, section, key);
}

// Keys come in file order, once each; an unknown section gives an empty list, as does one without
// keys.
QStringList IniFile::ReadSection(const QString &section) const
{
    QStringList keys;
    const std::optional<Contents> c = load(fileName_);
    if (!c)
        return keys;
    if (const Section *s = findSection(*c, section))
        for (const Entry &e : s->entries)
            keys << e.key;
    return keys;
}

// Lists sections in order of first appearance, including those without keys.
QStringList IniFile::ReadSections() const
{
    QStringList names;
    const std::optional<Contents> c = load(fileName_);
    if (c)
        for (const Section &s : c->sections)
            names << s.name;
    return names;
}

} // namespace platform
