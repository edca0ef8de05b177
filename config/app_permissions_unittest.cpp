/*
 * Pins the permission table down in detail. The tests cover its twelve manifests with their
 * permission and default-set counts, the program manifest's exact permissions and commands, the
 * allow/deny pairing of module permissions, and default-set order. They also cover key sorting,
 * name resolution through the authority, and page-side command names. Each test builds a fresh
 * table with make_permission_table.
 */
#include "config/app_permissions.h"
#include "host/ipc/permission_authority.h"

#include <gtest/gtest.h>

#include <set>

namespace tivenza::config {
namespace {

using host::Permission;
using host::PermissionAuthority;
using host::PermissionTable;

// Collects a map's keys in iteration order so a test can check positions.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map)
    keys.push_back(key);
  return keys;
}

TEST(PermissionTable, HoldsTwelveManifestsInKeyOrderWithTheirCounts) {
  PermissionTable table = make_permission_table();
  struct Row {
    const char* key;
    size_t permissions;
    // -1 marks a manifest with no default set; any other value is the default set's member count.
    int default_set;  // -1: none
  } rows[] = {
      {"__app-acl__", 8, -1},  {"core", 0, 9},           {"core:app", 32, 8},
      {"core:event", 8, 4},    {"core:image", 10, 5},    {"core:menu", 44, 22},
      {"core:path", 16, 8},    {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4}, {"core:window", 158, 28}, {"updater", 8, 4},
  };
  ASSERT_EQ(table.size(), std::size(rows));
  size_t total = 0;
  // Walking the table and the rows side by side relies on the table iterating in key order, which
  // the rows follow. The size check above keeps the iterator inside the table.
  auto it = table.begin();
  for (const Row& row : rows) {
    const auto& [key, manifest] = *it++;
    EXPECT_EQ(key, row.key);
    EXPECT_EQ(manifest.permissions.size(), row.permissions) << key;
    if (row.default_set < 0) {
      EXPECT_FALSE(manifest.default_set) << key;
    } else {
      ASSERT_TRUE(manifest.default_set) << key;
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      EXPECT_EQ(manifest.default_set->permissions.size(), size_t(row.default_set)) << key;
    }
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema);
    total += manifest.permissions.size();
  }
  // Sum of the permission column: 8+0+32+8+10+44+16+2+24+36+158+8 = 346.
  EXPECT_EQ(total, 346u);
}

TEST(PermissionTable, AppManifestAllowsExactlyTheTwentyFourCommands) {
  host::Manifest app = make_permission_table().at("__app-acl__");
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"allow-pip", {"window_pip"}},
      {"allow-shell",
       {"shell_boot", "shell_login", "shell_set_password", "shell_open", "shell_home",
        "shell_page"}},
      {"allow-shell-adopt", {"shell_adopt"}},
      {"allow-shell-home", {"shell_home"}},
      {"allow-shell-open", {"shell_open"}},
      {"allow-status", {"app_status"}},
      {"allow-update", {"app_update", "app_update_progress"}},
      {"allow-vlc",
       {"vlc_open", "vlc_close", "vlc_rect", "vlc_status", "vlc_tracks", "vlc_stats", "vlc_pause",
        "vlc_seek", "vlc_volume", "vlc_rate", "vlc_audio", "vlc_subtitle", "vlc_fit"}},
  };
  ASSERT_EQ(app.permissions.size(), want.size());
  // A multiset, so that a command named by two permissions counts twice.
  std::multiset<std::string> allowed;
  auto it = app.permissions.begin();
  for (const auto& [identifier, commands] : want) {
    const auto& [key, p] = *it++;
    EXPECT_EQ(key, identifier);
    EXPECT_EQ(p.identifier, identifier);
    EXPECT_EQ(p.commands_allow, commands) << identifier;
    EXPECT_TRUE(p.commands_deny.empty());
    EXPECT_FALSE(p.version || p.description || p.scope_allow || p.scope_deny || p.platforms);
    allowed.insert(commands.begin(), commands.end());
  }
  // 24 distinct commands from 26 entries: shell_home and shell_open each sit in allow-shell and in
  // their own permission.
  EXPECT_EQ(std::set<std::string>(allowed.begin(), allowed.end()).size(), 24u);
  EXPECT_EQ(allowed.count("shell_home"), 2u);
  EXPECT_EQ(allowed.count("shell_open"), 2u);
  EXPECT_EQ(allowed.size(), 26u);
}

TEST(PermissionTable, ModulePermissionsFollowTheAllowDenyPattern) {
  PermissionTable table = make_permission_table();
  for (const auto& [key, manifest] : table) {
    // Skipped because the program manifest has multi-command permissions, and core has no
    // permissions at all, only a default set naming other manifests' sets.
    if (key == "__app-acl__" || key == "core")
      continue;
    std::vector<std::string> allow_commands, deny_commands;
    // Once a deny- permission is seen, every later one must be deny-. Since "allow-" sorts before
    // "deny-", key order puts every allow- first.
    bool in_deny = false;
    for (const auto& [id, p] : manifest.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.version || p.description || p.scope_allow || p.scope_deny || p.platforms);
      if (id.starts_with("allow-")) {
        EXPECT_FALSE(in_deny) << key << ": allow- after deny- " << id;
        ASSERT_EQ(p.commands_allow.size(), 1u);
        EXPECT_TRUE(p.commands_deny.empty());
        // permission_suffix turns the command into the identifier's tail; for example,
        // start_dragging becomes allow-start-dragging.
        EXPECT_EQ("allow-" + host::permission_suffix(p.commands_allow[0]), id);
        allow_commands.push_back(p.commands_allow[0]);
      } else {
        in_deny = true;
        ASSERT_TRUE(id.starts_with("deny-")) << id;
        ASSERT_EQ(p.commands_deny.size(), 1u);
        EXPECT_TRUE(p.commands_allow.empty());
        deny_commands.push_back(p.commands_deny[0]);
      }
    }
    // Every allowed command also has a deny- permission, in the same order, since both lists are
    // filled in key order.
    EXPECT_EQ(allow_commands, deny_commands) << key;
    // Each module here has a default set (see the counts table), and its members must be this
    // manifest's own allow- permissions.
    for (const std::string& member : manifest.default_set->permissions) {
      ASSERT_TRUE(manifest.permissions.contains(member)) << key << " " << member;
      EXPECT_TRUE(member.starts_with("allow-"));
    }
  }
}

TEST(PermissionTable, DefaultSetsKeepTheirListedOrder) {
  PermissionTable table = make_permission_table();
  // core's default set names other manifests' default sets with their prefixes, in listed rather
  // than sorted order.
  EXPECT_EQ(table.at("core").default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(
      table.at("core:app").default_set->permissions,
      (std::vector<std::string>{"allow-version", "allow-name", "allow-toolkit-version",
                                "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                "allow-remove-listener", "allow-supports-multiple-windows"}));
  EXPECT_EQ(table.at("core:window").default_set->permissions.back(),
            "allow-internal-toggle-maximize");
  EXPECT_EQ(table.at("updater").default_set->permissions,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
}

TEST(PermissionTable, HostVersionCommandSortsBeforeVersion) {
  std::vector<std::string> ids = keys_of(make_permission_table().at("core:app").permissions);
  // Index of the id in key order; an absent id gives ids.size().
  auto pos = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // Keys sort as plain strings: the letter after "allow-" is s, then t, then v, so allow-version
  // lands at index 15.
  EXPECT_EQ(pos("allow-toolkit-version"), pos("allow-supports-multiple-windows") + 1);
  EXPECT_EQ(pos("allow-version"), pos("allow-toolkit-version") + 1);
  EXPECT_EQ(pos("allow-version"), 15);
}

TEST(PermissionTable, NamesResolveToTheirManifest) {
  // No commands are resolved; find_permission only needs the table.
  PermissionAuthority authority(make_permission_table(), {});
  struct Case {
    const char* name;
    const char* allows;  // nullptr: unknown name
  } cases[] = {
      {"allow-vlc", "vlc_open"},
      {"allow-shell-adopt", "shell_adopt"},
      {"core:window:allow-close", "close"},
      {"core:resources:allow-close", "close"},
      {"core:window:allow-start-dragging", "start_dragging"},
      {"core:window:allow-start-resize-dragging", "start_resize_dragging"},
      {"core:window:allow-minimize", "minimize"},
      {"core:window:allow-toggle-maximize", "toggle_maximize"},
      {"core:window:allow-internal-toggle-maximize", "internal_toggle_maximize"},
      {"core:menu:allow-set-as-window-menu", "set_as_window_menu"},
      {"core:menu:allow-set-as-windows-menu-for-nsapp", "set_as_windows_menu_for_nsapp"},
      {"updater:allow-download-and-install", "download_and_install"},
      {"allow-close", nullptr},
      {"core:allow-close", nullptr},
      {"core:window:allow-vlc", nullptr},
      {"core:windows:allow-close", nullptr},
      {"Allow-vlc", nullptr},
  };
  for (const Case& c : cases) {
    const Permission* p = authority.find_permission(c.name);
    if (!c.allows) {
      EXPECT_EQ(p, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->commands_allow.at(0), c.allows) << c.name;
  }
  // The two "allow-close" are different permissions.
  EXPECT_NE(authority.find_permission("core:window:allow-close"),
            authority.find_permission("core:resources:allow-close"));
  // deny- permissions resolve too and carry their command in commands_deny.
  const Permission* deny = authority.find_permission("core:window:deny-close");
  ASSERT_NE(deny, nullptr);
  EXPECT_EQ(deny->commands_deny, std::vector<std::string>{"close"});
}

TEST(PermissionTable, PageCommandNames) {
  // Program commands keep their bare name. Module commands become plugin:, then the module with
  // any "core:" dropped, then | and the command.
  EXPECT_EQ(host::page_command_name("__app-acl__", "vlc_open"), "vlc_open");
  EXPECT_EQ(host::page_command_name("core:window", "start_dragging"),
            "plugin:window|start_dragging");
  EXPECT_EQ(host::page_command_name("updater", "check"), "plugin:updater|check");
}

}  // namespace
}  // namespace tivenza::config
