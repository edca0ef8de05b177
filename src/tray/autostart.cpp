/*
 * Switches start-with-session on or off through the host store, asking for the program path only
 * when enabling.
 */
#include "tray/autostart.h"

namespace tivenza::tray {

bool autostart_enabled(const host::AutostartStore& store) {
  return store.entry_readable();
}

host::Result<void> set_autostart(host::AutostartStore& store,
                                 bool enable,
                                 const ProgramPath& program) {
  if (!enable)
    return store.remove();
  auto path = program();
  if (!path)
    return host::unexpected(std::move(path).error());
  return store.write(*path);
}

}  // namespace tivenza::tray
