/*
 * Decides whether a page call is allowed. add_capability checks every URL pattern and permission
 * name before writing any grant, so a set with one bad entry adds nothing. It copies the grant
 * under the page name of each allowed or denied command of each named permission. allows refuses
 * subframes and addresses that do not parse, and lets any matching deny win. Commands without the
 * "plugin:" prefix pass when no app manifest was resolved; anything else needs a matching allow. A
 * grant matches by window label, then by either the local scheme on host localhost or one of its
 * remote patterns.
 */
#include "host/ipc/permission_authority.h"

#include <algorithm>

#include "host/net/url.h"

namespace host {

const Permission* PermissionAuthority::find_permission(std::string_view name) const {
  // The name is split into a manifest and an identifier, and both must be found. The pointer
  // returned points into table_.
  PermissionName n = split_permission_name(name);
  auto manifest = table_.find(std::string(n.manifest));
  if (manifest == table_.end())
    return nullptr;
  auto permission = manifest->second.permissions.find(std::string(n.identifier));
  return permission == manifest->second.permissions.end() ? nullptr : &permission->second;
}

Result<void> PermissionAuthority::add_capability(const Capability& capability,
                                                 std::string_view local_scheme) {
  std::vector<Url> patterns;
  for (const std::string& pattern : capability.remote_urls) {
    auto url = Url::parse(pattern);
    if (!url)
      return unexpected("permission set " + capability.identifier + ": invalid URL pattern " +
                        pattern + ": " + url.error());
    patterns.push_back(std::move(*url));
  }
  struct Resolved {
    std::string_view manifest;
    const Permission* permission;
  };
  std::vector<Resolved> resolved;
  for (const std::string& name : capability.permissions) {
    const Permission* p = find_permission(name);
    if (!p)
      return unexpected("permission set " + capability.identifier + ": unknown permission " + name);
    // The manifest view points into the name held by capability.permissions, which outlives this
    // call.
    resolved.push_back({split_permission_name(name).manifest, p});
  }
  Grant grant{capability.identifier, capability.local, std::string(local_scheme),
              std::move(patterns), capability.windows};
  for (const Resolved& r : resolved) {
    for (const std::string& command : r.permission->commands_allow)
      allowed_[page_command_name(r.manifest, command)].push_back(grant);
    for (const std::string& command : r.permission->commands_deny)
      denied_[page_command_name(r.manifest, command)].push_back(grant);
  }
  return {};
}

bool PermissionAuthority::Grant::matches(std::string_view window_label, const Url& url) const {
  if (std::find(windows.begin(), windows.end(), window_label) == windows.end())
    return false;
  if (local)
    return url.scheme() == local_scheme && url.hostname() == "localhost";
  return std::any_of(remote_patterns.begin(), remote_patterns.end(),
                     [&](const Url& pattern) { return url_matches_pattern(url, pattern); });
}

bool PermissionAuthority::allows(std::string_view command, const CallOrigin& origin) const {
  auto url = Url::parse(origin.url);
  return url && allows(command, origin.window_label, *url, origin.top_frame);
}

bool PermissionAuthority::allows(std::string_view command,
                                 std::string_view window_label,
                                 const Url& url,
                                 bool top_frame) const {
  // Subframes are refused before any grant is looked at.
  if (!top_frame)
    return false;
  auto any_match = [&](const auto& grants) {
    auto it = grants.find(command);
    return it != grants.end() &&
           std::any_of(it->second.begin(), it->second.end(),
                       [&](const Grant& g) { return g.matches(window_label, url); });
  };
  if (any_match(denied_))
    return false;
  // Without an app manifest, any command lacking the "plugin:" prefix is allowed unless a deny
  // matched above. "plugin:" commands still need an allow.
  if (!resolved_.has_app_manifest && !command.starts_with("plugin:"))
    return true;
  return any_match(allowed_);
}

bool url_matches_pattern(const Url& url, const Url& pattern) {
  if (url.scheme() != pattern.scheme() || url.hostname() != pattern.hostname() ||
      url.port() != pattern.port())
    return false;
  std::string_view path = pattern.pathname();
  if (path.ends_with('*')) {
    path.remove_suffix(1);
    return url.pathname().starts_with(path);
  }
  return url.pathname() == path;
}

}  // namespace host
