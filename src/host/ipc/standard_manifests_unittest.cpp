/*
 * Checks that add_standard_manifests produces exactly the manifests described in kExpected.
 * expected_manifests parses that text into keys, command lists and default sets. The test walks
 * the table in key order against it, checking each manifest's allow and deny permissions and its
 * default set. It then checks that "core" gathers every module's default set in a fixed order.
 */
#include "host/ipc/standard_manifests.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace host {
namespace {

// The manifests as they must be, one per line: the key, its commands in the order of their
// permissions, and the members of its default set in order ("-" for "allow-").
constexpr std::string_view kExpected = R"(
core:app | app_hide app_show bundle_type default_window_icon exit fetch_data_store_identifiers identifier name register_listener remove_data_store remove_listener set_app_theme set_dock_visibility supports_multiple_windows toolkit_version version | version name toolkit-version identifier bundle-type register-listener remove-listener supports-multiple-windows
core:event | emit emit_to listen unlisten | listen unlisten emit emit-to
core:image | from_bytes from_path new rgba size | new from-bytes from-path rgba size
core:menu | append create_default get insert is_checked is_enabled items new popup prepend remove remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text | new append prepend insert remove remove-at items get popup create-default set-as-app-menu set-as-window-menu text set-text is-enabled set-enabled set-accelerator set-as-windows-menu-for-nsapp set-as-help-menu-for-nsapp is-checked set-checked set-icon
core:path | basename dirname extname is_absolute join normalize resolve resolve_directory | resolve-directory resolve normalize join dirname extname basename is-absolute
core:resources | close | close
core:tray | get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible | new get-by-id remove-by-id set-icon set-menu set-tooltip set-title set-visible set-temp-dir-path set-icon-as-template set-icon-with-as-template set-show-menu-on-left-click
core:webview | clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools print reparent set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position set_webview_size set_webview_zoom webview_close webview_hide webview_position webview_show webview_size | get-all-webviews webview-position webview-size internal-toggle-devtools
core:window | activity_name available_monitors center close create current_monitor cursor_position destroy get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize minimize monitor_from_point outer_position outer_size primary_monitor request_user_attention scale_factor scene_identifier set_always_on_bottom set_always_on_top set_background_color set_badge_count set_badge_label set_closable set_content_protected set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen set_fullscreen_on_monitor set_icon set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title toggle_maximize unmaximize unminimize | get-all-windows scale-factor inner-position outer-position inner-size outer-size is-fullscreen is-minimized is-maximized is-focused is-decorated is-resizable is-maximizable is-minimizable is-closable is-visible is-enabled title current-monitor primary-monitor monitor-from-point available-monitors cursor-position theme is-always-on-top activity-name scene-identifier internal-toggle-maximize
updater | check download download_and_install install | check download install download-and-install
)";

struct ExpectedManifest {
  std::string key;
  std::vector<std::string> commands;
  std::vector<std::string> default_set;
};

// Splits on any whitespace, so runs of spaces and an empty or blank text give no empty words.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

// Parses kExpected one line per manifest: the key, then after the first " | " the commands, then
// after the second " | " the default set's members.
std::vector<ExpectedManifest> expected_manifests() {
  std::vector<ExpectedManifest> out;
  std::istringstream lines{std::string(kExpected)};
  for (std::string line; std::getline(lines, line);) {
    // The raw string begins with a newline, so its first line is empty and must be skipped.
    if (line.empty())
      continue;
    // a is the first separator and b the second, searched from just past a; " | " is three
    // characters wide.
    const size_t a = line.find(" | "), b = line.find(" | ", a + 3);
    // For "core:resources | close | close", key is "core:resources" and commands is {"close"}.
    ExpectedManifest m{line.substr(0, a), words(line.substr(a + 3, b - a - 3)), {}};
    for (const std::string& member : words(line.substr(b + 3)))
      m.default_set.push_back("allow-" + member);
    out.push_back(std::move(m));
  }
  return out;
}

TEST(StandardManifests, HoldExactlyTheListedCommandsAndDefaultSets) {
  PermissionTable table;
  add_standard_manifests(table);
  const std::vector<ExpectedManifest> expected = expected_manifests();
  // Ten lines in kExpected: nine core modules plus updater.
  ASSERT_EQ(expected.size(), 10u);
  // The table also holds the aggregate "core" manifest, which has no line of its own.
  ASSERT_EQ(table.size(), expected.size() + 1);  // and "core"

  std::vector<std::string> module_defaults;
  auto it = table.begin();
  // In byte order "core" precedes "core:app" because it is a prefix of it, and "updater" sorts
  // last. After this step the table's order matches kExpected's line order.
  ++it;  // "core" sorts first
  for (const ExpectedManifest& want : expected) {
    ASSERT_NE(it, table.end());
    // Reads the current entry and advances, so the next expected line meets the next table entry.
    const auto& [key, manifest] = *it++;
    EXPECT_EQ(key, want.key);
    // The map holds the allow- permissions in the order of the commands, then the deny- ones.
    std::vector<std::string> ids, want_ids;
    // Every permission must name exactly one command, on the side its prefix says, and the other
    // side must be empty. Its identifier must be that prefix plus the command's suffix, and the
    // map key must equal the identifier.
    for (const auto& [id, permission] : manifest.permissions) {
      ids.push_back(id);
      EXPECT_EQ(permission.identifier, id);
      const bool allow = id.starts_with("allow-");
      const std::vector<std::string>& named =
          allow ? permission.commands_allow : permission.commands_deny;
      ASSERT_EQ(named.size(), 1u) << key << " " << id;
      EXPECT_TRUE((allow ? permission.commands_deny : permission.commands_allow).empty());
      // For example, an allow entry naming "set_as_window_menu" must have id
      // "allow-set-as-window-menu".
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + permission_suffix(named[0])) << key;
    }
    // Expected ids are all allow- ones in command order, then all deny- ones. This matches map
    // order because "allow-" sorts before "deny-".
    for (const char* prefix : {"allow-", "deny-"}) {
      for (const std::string& command : want.commands)
        want_ids.push_back(prefix + permission_suffix(command));
    }
    EXPECT_EQ(ids, want_ids) << key;
    // The first commands.size() ids are the allow- ones, so entry i must allow exactly the i-th
    // listed command.
    for (size_t i = 0; i < want.commands.size() && i < ids.size(); ++i)
      EXPECT_EQ(manifest.permissions.at(ids[i]).commands_allow, std::vector{want.commands[i]});

    // Every module manifest, updater included, carries a default set named "default" with an empty
    // description.
    ASSERT_TRUE(manifest.default_set) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    // Compared as vectors, so the order of members matters, not only which are present.
    EXPECT_EQ(manifest.default_set->permissions, want.default_set) << key;
    // updater is not a core module, so its default set is not gathered by "core".
    if (key != "updater")
      module_defaults.push_back(key + ":default");
  }

  // "core" gathers the modules' default sets, in its own order.
  const Manifest& core = table.at("core");
  // "core" holds no permissions of its own, only a default set naming other manifests' sets.
  ASSERT_TRUE(core.default_set);
  EXPECT_TRUE(core.permissions.empty());
  // The exact order is fixed here, independent of the table's key order.
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  // Ties the aggregate to the modules actually found. A module added to kExpected without being
  // added to "core" fails this check even if the order list above is left unchanged.
  EXPECT_EQ(std::set<std::string>(core.default_set->permissions.begin(),
                                  core.default_set->permissions.end()),
            std::set<std::string>(module_defaults.begin(), module_defaults.end()));
}

}  // namespace
}  // namespace host
