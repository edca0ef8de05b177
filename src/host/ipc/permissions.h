// Permission records: which named permission allows or denies which command, and the store that
// the host checks every page call against.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/json.h"
#include "host/base/result.h"

namespace host {

struct Permission {
  std::optional<uint64_t> version;  // never 0 when present
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // in their given order, not sorted
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // keyed by the permission's identifier
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<Json> global_scope_schema;
};

// Manifests by key, in byte order of the keys. The program's own manifest has the key
// `kAppManifestKey`; the host's modules are "core:<module>".
using PermissionTable = std::map<std::string, Manifest>;

inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// A manifest whose permissions follow the host's pattern: for each command c, "allow-c'" allowing
// exactly c and "deny-c'" denying exactly c, where c' is c with "_" turned into "-". The default
// set, when given, names bare permission identifiers in the order given.
Manifest make_command_manifest(std::span<const std::string_view> commands,
                               std::optional<std::vector<std::string>> default_set);

// "set_as_window_menu" -> "set-as-window-menu".
std::string permission_suffix(std::string_view command);

// Grants precomputed at build time (none in practice: grants are added at run time).
struct ResolvedPermissions {
  // While true, a call of one of the program's own commands that no grant allows is refused.
  bool has_app_manifest = false;
  std::map<std::string, std::vector<std::string>> allowed_commands;
  std::map<std::string, std::vector<std::string>> denied_commands;
  std::map<std::string, Json> command_scopes;
  std::map<std::string, Json> global_scopes;
};

// A name in a permission set: without ":" a permission of the program's own manifest, else the
// manifest key before the last ":" and the permission identifier after it.
struct PermissionName {
  std::string_view manifest;
  std::string_view identifier;
};
PermissionName split_permission_name(std::string_view name);

// The command name under which a page calls command `command` of manifest `manifest_key`: the
// program's own commands by their bare name, a host module's as "plugin:<module>|<command>"
// ("core:window" + "close" -> "plugin:window|close"; "updater" + "check" ->
// "plugin:updater|check").
std::string page_command_name(std::string_view manifest_key, std::string_view command);

}  // namespace host
