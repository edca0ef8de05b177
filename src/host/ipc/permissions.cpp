/*
 * Builds and reads the names used by the permission store. make_command_manifest derives an allow
 * and a deny permission for each command through permission_suffix. split_permission_name and
 * page_command_name map between manifest keys, identifiers and the names a page calls.
 */
#include "host/ipc/permissions.h"

namespace host {

std::string permission_suffix(std::string_view command) {
  std::string s(command);
  for (char& c : s) {
    if (c == '_')
      c = '-';
  }
  return s;
}

// Commands whose suffixes coincide, such as "a_b" and "a-b", yield the same identifiers; map
// emplace keeps the first entry and drops the later one.
Manifest make_command_manifest(std::span<const std::string_view> commands,
                               std::optional<std::vector<std::string>> default_set) {
  Manifest m;
  if (default_set)
    m.default_set = PermissionSet{"default", "", std::move(*default_set)};
  for (std::string_view command : commands) {
    std::string suffix = permission_suffix(command);
    Permission allow;
    allow.identifier = "allow-" + suffix;
    allow.commands_allow = {std::string(command)};
    Permission deny;
    deny.identifier = "deny-" + suffix;
    deny.commands_deny = {std::string(command)};
    m.permissions.emplace(allow.identifier, std::move(allow));
    m.permissions.emplace(deny.identifier, std::move(deny));
  }
  return m;
}

PermissionName split_permission_name(std::string_view name) {
  // The last colon splits, so "core:window:default" gives manifest "core:window" and identifier
  // "default". Both views point into name and live only as long as its storage.
  size_t colon = name.rfind(':');
  if (colon == std::string_view::npos)
    return {kAppManifestKey, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

std::string page_command_name(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifestKey)
    return std::string(command);
  std::string_view module = manifest_key;
  // Five is the length of "core:", so "core:window" becomes "window".
  if (module.starts_with("core:"))
    module.remove_prefix(5);
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

}  // namespace host
