#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include "Pexandro/miscellaneous/WinPath.h"

namespace Pexandro::symbol_net {

namespace {

// Any object of this library: its address tells which file the library was loaded from.
const char kModuleAnchor = 0;

std::string weightsBesideModule()
{
    return misc::join_paths(misc::module_path(misc::moduleFile(&kModuleAnchor)), kWeightsFileName);
}

} // namespace

DMDetector::DMDetector()
    : DMDetector(kDefaultDecodeBudget)
{
}

DMDetector::DMDetector(std::chrono::milliseconds decodeBudget)
    : DMDetector(weightsBesideModule(), {}, decodeBudget)
{
}

} // namespace Pexandro::symbol_net
