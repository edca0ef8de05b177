/*
 * Builds a new autostart store over the current user's Run key, under the value name
 * kRunValueName.
 */
#include "tray/win32/session_autostart.h"

#include "host/win32/run_key.h"

namespace tivenza::tray {

std::shared_ptr<host::AutostartStore> session_autostart_store() {
  return std::make_shared<host::win32::RunKeyStore>(kRunValueName);
}

}  // namespace tivenza::tray
