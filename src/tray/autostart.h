// Start with the session, over the platform's store: whether it is on, and switching it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "host/app/autostart.h"
#include "host/base/result.h"

namespace tivenza::tray {

// True when the store holds a readable entry, whatever program it names.
bool autostart_enabled(const host::AutostartStore& store);

// The running program file's path, or why it is not known.
using ProgramPath = std::function<host::Result<std::filesystem::path>()>;

// Writes the entry for the running program (enable) or removes it; the store's error text
// otherwise. Removing a missing entry is an error.
host::Result<void> set_autostart(host::AutostartStore& store,
                                 bool enable,
                                 const ProgramPath& program);

}  // namespace tivenza::tray
