// The production CreateQztApi: the entry object over the real conductor.
// Only the final program links this file, since it needs CreateConductor.
#include "sdk/api/qzt_api_impl.h"

namespace tavrin {

QztApi* CreateQztApi(bool flag, const std::string& path, const SdkSettings& settings) {
  QztApiDeps deps;
  deps.createConductor = [](ConductorObserver* observer, int mode, const std::string& workDir, void* context,
                            bool noMedia, bool logOff, const ConductorSettings& conductorSettings) {
    return CreateConductor(observer, mode, workDir, context, noMedia, logOff, conductorSettings);
  };
  return CreateQztApiWith(flag, path, settings, std::move(deps));
}

QztApi* CreateQztApi(bool flag, const std::string& path) { return CreateQztApi(flag, path, SdkSettings()); }

}  // namespace tavrin
