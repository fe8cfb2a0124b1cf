#include "hostapp/ColombianSpanish.h"

#include "platform/ui/Spanish.h"

#include <QTranslator>

namespace vgnhost {

bool LoadColombianSpanish()
{
    return platform::InstallTranslatorOnce(
        "vgnhostColombianSpanish", [](QTranslator &t) { return t.load(QStringLiteral(":/vgnhost/translations/qt_es_CO.qm")); });
}

} // namespace vgnhost
