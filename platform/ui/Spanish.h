#pragma once
// The operator's language on the desktop: Qt's own texts (standard buttons,
// Qt's dialogs) in Spanish, and regional settings that fall back to Spanish
// (Colombia) on a system that gives none.

#include <QLocale>
#include <QString>

#include <functional>

class QTranslator;

namespace platform {

// Installs a translator into the application object once per process, under
// `key` (the host and every plug-in share one application object); `load`
// fills it. The translator installed last is asked first. False when there
// is no application object or the catalog could not be read.
bool InstallTranslatorOnce(const char *key, const std::function<bool(QTranslator &)> &load);

// Loads Qt's Spanish translations into the application object, once per
// process; false when they are not installed (the texts stay Qt's English).
bool LoadSpanishTranslations();

// The locale of the desktop's regional settings: the system's, or Spanish
// (Colombia) when the system locale is C or POSIX. Made Qt's default locale.
QLocale UseRegionalLocale(const QLocale &system = QLocale::system());

} // namespace platform
