/*
 * Switches Qt's own texts to Spanish and settles the default locale. Both functions act on
 * process-wide Qt state, and the translator needs the application object to exist first.
 */
#include "platform/ui/Spanish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {

bool LoadSpanishTranslations()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    // The host and every plug-in share one application object: the
    // translator is installed once for all of them.
    static const char *const kLoaded = "platformSpanishTranslations";
    if (app->property(kLoaded).toBool())
        return true;
    auto *translator = new QTranslator(app);
    if (!translator->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        // The loaded mark is still unset here, so a later call tries again; deleting keeps failed
        // tries from piling up as children of the application object.
        delete translator;
        return false;
    }
    app->setProperty(kLoaded, true);
    return true;
}

QLocale UseRegionalLocale(const QLocale &system)
{
    const QLocale regional = system.language() == QLocale::C ? QLocale(QLocale::Spanish, QLocale::Colombia) : system;
    QLocale::setDefault(regional);
    return regional;
}

} // namespace platform
