/*
 * Builds the permission table. The program's own manifest is made from a fixed list of eight
 * permissions, each allowing its listed commands. It is stored under the app manifest key next to
 * the host's standard manifests.
 */
#include "config/app_permissions.h"

#include "host/ipc/standard_manifests.h"

namespace tivenza::config {
namespace {

struct AppPermission {
  const char* identifier;
  std::initializer_list<const char*> commands;
};

// shell_home and shell_open each appear in two permissions, so the 26 entries name 24 distinct
// commands.
const AppPermission kAppPermissions[] = {
    {"allow-pip", {"window_pip"}},
    {"allow-shell",
     {"shell_boot", "shell_login", "shell_set_password", "shell_open", "shell_home", "shell_page"}},
    {"allow-shell-adopt", {"shell_adopt"}},
    {"allow-shell-home", {"shell_home"}},
    {"allow-shell-open", {"shell_open"}},
    {"allow-status", {"app_status"}},
    {"allow-update", {"app_update", "app_update_progress"}},
    {"allow-vlc",
     {"vlc_open", "vlc_close", "vlc_rect", "vlc_status", "vlc_tracks", "vlc_stats", "vlc_pause",
      "vlc_seek", "vlc_volume", "vlc_rate", "vlc_audio", "vlc_subtitle", "vlc_fit"}},
};

}  // namespace

host::Manifest make_app_manifest() {
  host::Manifest m;
  for (const AppPermission& p : kAppPermissions) {
    host::Permission permission;
    permission.identifier = p.identifier;
    // Commands keep their listed order, which the unit test compares exactly.
    permission.commands_allow.assign(p.commands.begin(), p.commands.end());
    m.permissions.emplace(p.identifier, std::move(permission));
  }
  return m;
}

host::PermissionTable make_permission_table() {
  host::PermissionTable table;
  // The program manifest goes in first, then add_standard_manifests adds the rest, making twelve
  // in all according to the unit test.
  table.emplace(std::string(host::kAppManifestKey), make_app_manifest());
  host::add_standard_manifests(table);
  return table;
}

}  // namespace tivenza::config
