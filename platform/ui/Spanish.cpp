/*
 * Puts Qt's Spanish texts and the default locale in place for the process, with a property on the
 * application object marking a translator already installed.
 */
#include "platform/ui/Spanish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {

bool InstallTranslatorOnce(const char *key, const std::function<bool(QTranslator &)> &load)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (app->property(key).toBool())
        return true;
    auto *translator = new QTranslator(app);
    if (!load(*translator) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    // Set only after success, so a failed load leaves no mark and a later call tries again.
    app->setProperty(key, true);
    return true;
}

bool LoadSpanishTranslations()
{
    return InstallTranslatorOnce("platformSpanishTranslations", [](QTranslator &t) {
        return t.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    });
}

QLocale UseRegionalLocale(const QLocale &system)
{
    // Only language C is replaced; es_MX, for instance, stays as it is.
    const QLocale regional = system.language() == QLocale::C ? QLocale(QLocale::Spanish, QLocale::Colombia) : system;
    QLocale::setDefault(regional);
    return regional;
}

} // namespace platform
