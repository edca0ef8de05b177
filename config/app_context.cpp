/*
 * Assembles the application context once. It gathers the configuration record, an asset provider
 * over the embedded table, the default window icon, parsed package information, and a permission
 * authority over the program's permission table. Only an unparsable version text fails the build.
 * A missing icon just prints a warning and leaves the icon absent.
 */
#include "config/app_context.h"

#include <cstdio>

#include "config/app_permissions.h"

namespace tivenza::config {
namespace {

// Asks load_icon for the group's icon at the system's large-icon size. On failure it warns on
// stderr and returns none, so the context still builds.
std::optional<host::RgbaImage> load_default_window_icon(std::span<const host::IconImage> group) {
  auto [width, height] = host::system_large_icon_size();
  auto icon = host::load_icon(group, width, height);
  if (!icon) {
    std::fprintf(stderr, "warning: no default window icon: %s\n", icon.error().c_str());
    return std::nullopt;
  }
  return std::move(*icon);
}

}  // namespace

host::Result<AppContext> generate_context(host::AssetTable assets, ContextInputs inputs) {
  AppConfig config = make_app_config(inputs.updater_pubkey);
  auto provider = std::make_unique<host::EmbeddedAssets>(assets);
  std::optional<host::RgbaImage> icon = load_default_window_icon(inputs.icon_group);

  auto version = host::parse_semver(inputs.version_text);
  if (!version)
    return host::unexpected("invalid package version \"" + std::string(inputs.version_text) +
                            "\": " + version.error());
  PackageInfo package{std::string(kProductName), std::move(*version), "", "Tivenza Desktop shell",
                      "tivenza-desktop"};

  // Nothing is allowed or denied up front; only the flag that marks the program manifest as
  // present is set.
  host::ResolvedPermissions resolved;
  resolved.has_app_manifest = true;
  host::PermissionAuthority authority(make_permission_table(), std::move(resolved));

  // The three nullopts are the app icon, the tray icon and the plugin page scripts, which this
  // build never fills.
  return AppContext{std::move(config), std::move(package), std::move(provider),  std::move(icon),
                    std::nullopt,      std::nullopt,       std::move(authority), std::nullopt};
}

std::optional<host::RgbaImage> default_window_icon(const AppContext& context) {
  return context.default_window_icon;
}

}  // namespace tivenza::config
