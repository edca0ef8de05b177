#include "host/tray/tray.h"

namespace host {
namespace {

// Managed state of the host: the application's one tray facility.
struct InstalledTrayFacility {
  std::shared_ptr<TrayFacility> facility;
};

}  // namespace

void install_tray_facility(App& app, std::shared_ptr<TrayFacility> facility) {
  app.manage<InstalledTrayFacility>(InstalledTrayFacility{std::move(facility)});
}

TrayFacility* tray_facility(const App& app) {
  auto* installed = app.try_state<InstalledTrayFacility>();
  return installed ? installed->facility.get() : nullptr;
}

}  // namespace host
