// The configuration record compiled into the program.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/update_settings.h"
#include "host/base/json.h"

namespace tivenza::config {

inline constexpr std::string_view kProductName = "Tivenza Desktop";
inline constexpr std::string_view kIdentifier = "com.tivenza.desktop";

struct WindowConfig {};  // the program declares no window of its own

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::vector<std::string> capabilities;
  std::optional<host::Json> headers;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;  // a folder, relative to the configuration
  std::optional<std::string> dev_url;
  std::vector<std::string> bundle_icons;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::unordered_map<std::string, host::Json> plugins;
};

// The updater's settings: keys in sorted order, exactly four of them. `pubkey` is the Base64 of
// the minisign public-key file that verifies updates (kUpdaterPublicKey in the program).
host::Json updater_settings(std::string_view pubkey = kUpdaterPublicKey);

AppConfig make_app_config(std::string_view updater_pubkey = kUpdaterPublicKey);

}  // namespace tivenza::config
