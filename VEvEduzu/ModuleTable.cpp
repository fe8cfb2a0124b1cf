#include "VEvEduzu/PluginModules.h"

namespace VEvEduzu {

// Creation order: the general library, the maintenance data module, the
// process form, the picker dialog. Each form reads every session variable
// while it is created, so the load fills them all first.
std::vector<PluginModule> builtInModules()
{
    return {};
}

} // namespace VEvEduzu
