// The host's parameter string of the wide load: whatever the host sends, the
// split must end, and its tokens must be trimmed pieces of the string.

#include "fuzz_check.h"
#include "VEvEduzu/LoadParameters.h"

#include <QString>

namespace vgn::fuzz {
namespace {

// Tries the first and the last character alone through trimParameter: one that it would strip
// comes back empty, so its size is not 1. The test thus shares trimParameter's own idea of a
// blank. An empty string has no ends and passes.
bool trimmedAtBothEnds(const QString &s)
{
    return s.isEmpty() || (VEvEduzu::trimParameter(s.left(1)).size() == 1 && VEvEduzu::trimParameter(s.right(1)).size() == 1);
}

} // namespace

int params(const uint8_t *data, size_t size)
{
    // The length is explicit, so zero bytes do not end the text early, and malformed UTF-8 turns
    // into replacement characters instead of stopping the run.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString trimmed = VEvEduzu::trimParameter(text);
    check(VEvEduzu::trimParameter(trimmed) == trimmed, "trimming is not stable");
    check(trimmedAtBothEnds(trimmed), "trimmed text still has a blank or a control character at an end");
    check(text.contains(trimmed), "trimmed text is not a piece of the text");

    const QStringList tokens = VEvEduzu::splitParameterString(text);
    qsizetype chars = 0;
    for (const QString &t : tokens) {
        check(trimmedAtBothEnds(t), "token not trimmed: " + t.toStdString());
        chars += t.size();
    }
    // A total above the text's length would mean that tokens overlap, repeat or gain characters;
    // separators and trimmed blanks make it smaller.
    check(chars <= text.size(), "tokens hold more text than the string");

    const QString filter = VEvEduzu::filterToken(tokens);
    check(filter.isEmpty() || tokens.contains(filter), "filter is not one of the tokens");
    check(filter.isEmpty() || filter.left(3).compare(QLatin1String("AND"), Qt::CaseInsensitive) == 0,
          "filter token does not begin with AND");

    const VEvEduzu::VersionDate vd = VEvEduzu::splitVersionDate(text);
    check(!vd.version.contains(u';') && !vd.date.contains(u';'), "version or date holds a ';'");
    // An empty version passes, since a string starts with the empty string.
    check(text.startsWith(vd.version), "version is not what comes first");
    check(text.contains(u';') || vd.date.isEmpty(), "a date without a ';'");
    return 0;
}

} // namespace vgn::fuzz
