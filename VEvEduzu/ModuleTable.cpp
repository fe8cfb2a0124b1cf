#include "VEvEduzu/PluginModules.h"

#include "library/UGnLibre.h"
#include "maintenance/DGnPmtab.h"
#include "maintenance/UGnPmtab.h"
#include "picker/DLLUFORM.h"

namespace VEvEduzu {

// Creation order: the general library, the maintenance data module, the
// process form, the picker dialog. Each form reads every session variable
// while it is created, so the load fills them all first.
std::vector<PluginModule> builtInModules()
{
    return {
        moduleOf<TDtmGnLibre>(QStringLiteral("DtmGnLibre"), DtmGnLibre),
        moduleOf<TDtmGnPmtab>(QStringLiteral("DtmGnPmtab"), DtmGnPmtab),
        processFormOf<TFrmGnPmtab>(QStringLiteral("FrmGnPmtab"), FrmGnPmtab),
        moduleOf<TCaptura>(QStringLiteral("Captura"), Captura),
    };
}

} // namespace VEvEduzu
