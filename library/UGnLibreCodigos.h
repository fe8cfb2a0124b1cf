#pragma once
// How the module reads the key codes of a log (user, program) before they go
// into a statement, shared by the log and its clean-up so that both find the
// same rows.

#include "platform/data/LetterCase.h"

#include <QString>

namespace gnlibre {

// Blanks and control characters (up to U+0020) off both ends, as the suite
// trims; spaces of other kinds are part of the text.
inline QString Recortar(const QString &s)
{
    qsizetype i = 0;
    qsizetype j = s.size();
    while (i < j && s[i].unicode() <= u' ')
        ++i;
    while (j > i && s[j - 1].unicode() <= u' ')
        --j;
    return s.mid(i, j - i);
}

// Trimmed and upper-cased letter for letter, as the database's UPPER does it
// on either tier: "muñoz " and "MUÑOZ" are the same code.
inline QString CodigoDeLlave(const QString &s)
{
    return platform::upperLetters(Recortar(s));
}

} // namespace gnlibre
