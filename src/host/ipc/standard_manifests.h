// The permission manifests of the host's built-in modules and of its updater plugin.
#pragma once

#include "host/ipc/permissions.h"

namespace host {

// Adds "core" (the default sets of the modules), "core:app" … "core:window" and "updater".
void add_standard_manifests(PermissionTable& table);

}  // namespace host
