// Start with the session on Windows: the program's own value of the current user's Run key.
#pragma once

#include <memory>

#include "host/app/autostart.h"

namespace tivenza::tray {

// The name of the Run key's value that starts the program.
inline constexpr wchar_t kRunValueName[] = L"Tivenza";

// The store that the tray menu's start-with-the-session switch works on.
std::shared_ptr<host::AutostartStore> session_autostart_store();

}  // namespace tivenza::tray
