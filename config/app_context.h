// The compiled application context: everything the program carries built in and hands to the
// host before the event loop starts. Built once, then only read.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/embedded_assets.h"
#include "config/package_info.h"
#include "host/app/assets.h"
#include "host/app/icon.h"
#include "host/base/result.h"
#include "host/ipc/permission_authority.h"

namespace tivenza::config {

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  std::unique_ptr<host::AssetProvider> assets;
  std::optional<host::RgbaImage> default_window_icon;  // absent when the icon could not be loaded
  std::optional<std::vector<uint8_t>> app_icon;        // always absent
  std::optional<host::RgbaImage> tray_icon;            // always absent
  host::PermissionAuthority authority;
  std::optional<std::vector<std::string_view>> plugin_page_scripts;  // always absent
};

struct ContextInputs {
  std::string_view version_text = kPackageVersionText;
  // The key that updates must be signed with; a second build of the program for the tests
  // passes its test key.
  std::string_view updater_pubkey = kUpdaterPublicKey;
  // How long the updater waits on a peer that sends nothing; none: the updater's own limit. The
  // test build passes a short one.
  std::optional<std::chrono::seconds> update_stall_timeout;
  // How long an image fetch of the provider gateway may receive nothing; none: the gateway's own
  // limit. The test build passes a short one.
  std::optional<std::chrono::seconds> image_stall_timeout;
  std::span<const host::IconImage> icon_group = program_icon_group();
};

// Builds the context around `assets`. Fails only when the version text is not a semantic
// version; whatever was built by then is released.
host::Result<AppContext> generate_context(host::AssetTable assets, ContextInputs inputs = {});

// The default window icon as a copy (the notification-area icon takes one).
std::optional<host::RgbaImage> default_window_icon(const AppContext& context);

}  // namespace tivenza::config
