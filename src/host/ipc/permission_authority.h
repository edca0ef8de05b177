// The host's run-time permission store: the table, the grants made at build time, and the
// permission sets added at run time, against which every page call is checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/ipc/permissions.h"
#include "host/net/url.h"

namespace host {

// A permission set granted at run time to pages of some windows and origins.
struct Capability {
  std::string identifier;
  std::string description;
  bool local = true;                     // pages of the application's local origin
  std::vector<std::string> remote_urls;  // URL patterns, "https://example.com/*"
  std::vector<std::string> windows;      // window labels
  std::vector<std::string> permissions;  // permission names
};

// Where a call comes from, as the page bridge saw it.
struct CallOrigin {
  std::string_view window_label;
  std::string_view url;  // the calling frame's address
  bool top_frame = true;
};

class PermissionAuthority {
 public:
  PermissionAuthority(PermissionTable table, ResolvedPermissions resolved)
      : table_(std::move(table)), resolved_(std::move(resolved)) {}

  const PermissionTable& table() const { return table_; }
  const ResolvedPermissions& resolved() const { return resolved_; }

  // The permission that `name` names, or nothing when its manifest or identifier is unknown.
  const Permission* find_permission(std::string_view name) const;

  // Adds a permission set. Refused whole when it names an unknown permission or a remote
  // pattern that does not parse.
  Result<void> add_capability(const Capability& capability, std::string_view local_scheme);

  // Whether a page at `origin` may call `command` (its page name: "vlc_open",
  // "plugin:window|close"). Subframes may call nothing; a deny wins over an allow.
  bool allows(std::string_view command, const CallOrigin& origin) const;
  // The same, for a caller whose address is already parsed.
  bool allows(std::string_view command,
              std::string_view window_label,
              const Url& url,
              bool top_frame) const;

 private:
  struct Grant {
    std::string capability;
    bool local = false;
    std::string local_scheme;
    std::vector<Url> remote_patterns;
    std::vector<std::string> windows;
    bool matches(std::string_view window_label, const Url& url) const;
  };

  PermissionTable table_;
  ResolvedPermissions resolved_;
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_;
};

// Whether `url` matches the pattern "<scheme>://<host>[:<port>]<path>", where a path ending in
// "*" matches every path with that prefix. Username, password, query and fragment are free.
bool url_matches_pattern(const Url& url, const Url& pattern);

}  // namespace host
