// The update endpoint protocol: the endpoint address, the platform keys, and the release that an
// endpoint announces.
//
// A check is a GET of the endpoint (placeholders filled in). 204 means no update; another success
// status carries a JSON release: "version" (semantic; leading "v" ignored), optional "notes" and
// "pub_date" (RFC 3339), and either "platforms", an object whose member for the running platform
// holds "url" and "signature", or "url" and "signature" at the top level.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/json.h"
#include "host/base/result.h"
#include "host/base/semver.h"
#include "host/net/url.h"

namespace host {

// What an update is made for: the operating system, the architecture and the installer kind of
// the running program ("linux", "x86_64", "run"; "windows", "x86_64", "nsis" or "msi").
struct UpdateTarget {
  std::string os;
  std::string arch;
  std::string bundle_type;
};

// The target of this build; the bundle type is the one that it is installed with.
Result<UpdateTarget> current_update_target();

// The release's platform member names, in the order tried: "os-arch-kind", then "os-arch".
std::vector<std::string> platform_keys(const UpdateTarget& target);

// An endpoint that may be asked: https, or http when `allow_http`.
Result<Url> check_endpoint(const Url& endpoint, bool allow_http);

// The address to ask: {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, also
// percent-encoded ("%7B%7Btarget%7D%7D"), replaced wherever they occur.
std::string fill_endpoint(std::string_view endpoint,
                          const SemVer& current_version,
                          const UpdateTarget& target);

// A version text with its leading "v" characters removed.
std::string_view strip_version_prefix(std::string_view version);

struct Release {
  SemVer version;
  std::string version_text;  // as announced, leading "v" removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the installer
  std::string signature;  // Base64 of a minisign signature file
};

// The release in a check's JSON body; nothing when it is not newer than `current`. The platform
// member is looked for only in a newer release.
Result<std::optional<Release>> read_release(std::string_view body,
                                            const SemVer& current,
                                            const std::vector<std::string>& platform_keys);

// A plain file name for the installer: the last segment of its address when it is one (letters,
// digits, ".", "_", "-"), else "installer"; ".exe" or ".msi" added for an NSIS or MSI installer
// that lacks it.
std::string installer_file_name(const std::string& url, const UpdateTarget& target);

// Whether text is an RFC 3339 date-time ("2026-12-16T11:00:00Z", "...+01:00", fractions).
bool is_rfc3339(std::string_view text);

}  // namespace host
