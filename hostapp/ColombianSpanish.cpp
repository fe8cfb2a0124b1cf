#include "hostapp/ColombianSpanish.h"

#include <QCoreApplication>
#include <QTranslator>
#include <QVariant>

namespace vgnhost {

bool LoadColombianSpanish()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    static const char *const kLoaded = "vgnhostColombianSpanish";
    if (app->property(kLoaded).toBool())
        return true;
    auto *translator = new QTranslator(app);
    // The translators installed last are asked first.
    if (!translator->load(QStringLiteral(":/vgnhost/translations/qt_es_CO.qm")) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    app->setProperty(kLoaded, true);
    return true;
}

} // namespace vgnhost
