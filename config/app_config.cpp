/*
 * Builds the compiled configuration record. It sets a fixed product name, version, identifier,
 * shell folder and five bundle icons, and adds one plugin entry, "updater", whose settings object
 * carries the public key passed in.
 */
#include "config/app_config.h"

#include "config/package_info.h"

namespace tivenza::config {

host::Json updater_settings(std::string_view pubkey) {
  host::Json settings = host::Json::object();
  settings["dangerousInsecureTransportProtocol"] = true;
  settings["pubkey"] = pubkey;
  settings["requireSignedVersion"] = true;
  // Keys are inserted in sorted order, which matches the exact text the unit test expects from
  // write_json.
  settings["windows"] = host::Json{{"installMode", "passive"}};
  return settings;
}

AppConfig make_app_config(std::string_view updater_pubkey) {
  AppConfig c;
  c.product_name = kProductName;
  c.version = kPackageVersionText;
  c.identifier = kIdentifier;
  c.frontend_dist = "../shell";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.png", "icons/icon.ico"};
  c.plugins.emplace("updater", updater_settings(updater_pubkey));
  return c;
}

}  // namespace tivenza::config
