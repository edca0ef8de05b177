// The program's own permission manifest and the whole permission table.
#pragma once

#include "host/ipc/permissions.h"

namespace tivenza::config {

// "__app-acl__": eight permissions over the program's 24 commands.
host::Manifest make_app_manifest();

// The program's manifest beside the host's standard ones: 12 manifests in key order.
host::PermissionTable make_permission_table();

}  // namespace tivenza::config
