// The configuration record compiled into the program.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/base/json.h"

namespace tivenza::config {

inline constexpr std::string_view kProductName = "Tivenza Desktop";
inline constexpr std::string_view kIdentifier = "com.tivenza.desktop";

// The minisign public key (Base64 of the key file) against which every update is verified. The
// release maintainers hold the matching secret key.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODA2NkRCNzk2RDA5MUQ5MgpSV1NTSFFsdGVkdG1nUD"
    "VEQllqdWpVQ0VjcVN0YncrdGlMcVhTNjdIU3ZvU1dyeXVJUW1IalF0Wgo=";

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

// The updater's settings: keys in sorted order, exactly four of them.
host::Json updater_settings();

AppConfig make_app_config();

}  // namespace tivenza::config
