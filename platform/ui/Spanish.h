#pragma once
// The operator's language on the desktop: Qt's own texts (standard buttons,
// Qt's dialogs) in Spanish, and regional settings that fall back to Spanish
// (Colombia) on a system that gives none.

#include <QLocale>
#include <QString>

namespace platform {

// Loads Qt's Spanish translations into the application object, once per
// process; false when they are not installed (the texts stay Qt's English).
bool LoadSpanishTranslations();

// The locale of the desktop's regional settings: the system's, or Spanish
// (Colombia) when the system locale is C or POSIX. Made Qt's default locale.
QLocale UseRegionalLocale(const QLocale &system = QLocale::system());

} // namespace platform
