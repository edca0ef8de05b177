// The site address: where it comes from (TIVENZA_SITE_URL, site.json, the built-in default),
// how it is checked, and the strict reader of site.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/net/url.h"

namespace host {
class App;
}

namespace tivenza {

inline constexpr std::string_view kDefaultSiteUrl = "https://tivenza.app/";
inline constexpr std::string_view kSiteUrlVariable = "TIVENZA_SITE_URL";

struct SiteConfig {
  std::string site_url;  // "siteUrl"
};

// The site address, resolved once at start-up; every account path derives from it.
struct SiteState {
  host::Url url;
};

// Reads the whole text of site.json: one object with exactly one "siteUrl" string (other
// members skipped), or a one-element array holding it, and nothing after but white space.
// Errors say what was wrong and where (line and column).
host::Result<SiteConfig> read_site_config(std::string_view text);

// An absolute http or https address, or the program's text saying why not.
host::Result<host::Url> validate_site_url(std::string_view text);

// Where the address comes from: the variable's value (nothing when unset or not UTF-8), and the
// application's configuration folder.
struct SiteSources {
  std::optional<std::string> variable;
  host::Result<std::filesystem::path> config_dir;
};

host::Result<host::Url> resolve_site_url(const SiteSources& sources);
host::Result<host::Url> resolve_site_url(const host::App& app);

}  // namespace tivenza
