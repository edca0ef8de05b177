/*
 * Implements the update endpoint protocol: picking the running platform's target and its lookup
 * keys, vetting the endpoint address and filling in its placeholders, and turning a check's JSON
 * body into a Release. read_release drives the main path. It parses the body and compares
 * versions, then reads the optional texts through optional_text. It takes the download address
 * through download_of, either from the top level or from the first platform member that matches a
 * key from platform_keys. installer_file_name and is_rfc3339 are standalone helpers, and the
 * anonymous-namespace functions serve only this file.
 */
#include "host/updater/release.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace host {
namespace {

// Every occurrence of `from` in text replaced by `to`; `from` matched ASCII case-insensitively.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Passes each byte through unsigned char so that non-ASCII bytes never reach std::tolower as
  // negative values.
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  size_t at = 0;
  while (at + from.size() <= text.size()) {
    bool match = true;
    for (size_t i = 0; i < from.size() && match; ++i)
      match = lower(text[at + i]) == lower(from[i]);
    if (!match) {
      ++at;
      continue;
    }
    text.replace(at, from.size(), to);
    // Searching resumes after the inserted text, so a value that itself contains the pattern is
    // never matched again.
    at += to.size();
  }
}

// An absent or null member gives an empty optional. A member of another type is an error naming
// it, e.g. "\"notes\" is not a text", which read_release prefixes with "the release's ".
Result<std::optional<std::string>> optional_text(const Json& release, const char* name) {
  auto it = release.find(name);
  if (it == release.end() || it->is_null())
    return std::optional<std::string>();
  if (!it->is_string())
    return unexpected(std::string("\"") + name + "\" is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

// "url" and "signature" of a release or of its platform member.
Result<std::pair<std::string, std::string>> download_of(const Json& entry,
                                                        const std::string& where) {
  if (!entry.is_object())
    return unexpected(where + " is not an object");
  auto url = entry.find("url");
  auto signature = entry.find("signature");
  if (url == entry.end() || !url->is_string())
    return unexpected(where + " has no \"url\" text");
  if (signature == entry.end() || !signature->is_string())
    return unexpected(where + " has no \"signature\" text");
  // Only http and https addresses pass. The stored url is the parser's href, its normalized form,
  // not the announced text.
  auto parsed = Url::parse(url->get<std::string>());
  if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http"))
    return unexpected(where + " has a \"url\" that is not an http or https address");
  return std::pair(parsed->href(), signature->get<std::string>());
}

// True when `count` characters from `at` lie within the text and are all ASCII digits: "2026" at 0
// with count 4 gives true, "20a6" gives false.
bool digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size())
    return false;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
  }
  return true;
}

// Does no checking of its own, so callers run digits over the same range first; four digits give
// at most 9999.
int number(std::string_view text, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i)
    n = n * 10 + (text[i] - '0');
  return n;
}

}  // namespace

Result<UpdateTarget> current_update_target() {
  // Windows and Linux set os and bundle kind here and leave arch to the checks below. Any other
  // system returns an error before the architecture is looked at.
  UpdateTarget target;
#if defined(_WIN32)
  // The NSIS setup program is the default kind of a Windows installation.
  target = {"windows", "", "nsis"};
#elif defined(__linux__)
  // An executable installer, started with the installer contract of the Linux hand-over.
  target = {"linux", "", "run"};
#else
  return unexpected(std::string("the updater does not know this operating system"));
#endif
#if defined(__x86_64__) || defined(_M_X64)
  target.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  target.arch = "aarch64";
#else
  return unexpected(std::string("the updater does not know this architecture"));
#endif
  return target;
}

std::vector<std::string> platform_keys(const UpdateTarget& target) {
  std::string base = target.os + "-" + target.arch;
  // Without a bundle kind only "os-arch" is tried. With one, e.g. linux/x86_64/run, the list is
  // "linux-x86_64-run", then "linux-x86_64".
  if (target.bundle_type.empty())
    return {base};
  return {base + "-" + target.bundle_type, base};
}

Result<Url> check_endpoint(const Url& endpoint, bool allow_http) {
  // http passes only when allow_http is set, while ftp, file or any other scheme is refused either
  // way. The message names the schemes that would have been accepted.
  if (endpoint.scheme() == "https" || (allow_http && endpoint.scheme() == "http"))
    return endpoint;
  return unexpected("the update endpoint " + endpoint.href() + " does not use " +
                    (allow_http ? "http or https" : "https"));
}

std::string fill_endpoint(std::string_view endpoint,
                          const SemVer& current_version,
                          const UpdateTarget& target) {
  const std::array<std::pair<std::string_view, std::string>, 4> values = {{
      {"current_version", to_string(current_version)},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.bundle_type},
  }};
  std::string url(endpoint);
  // Each name is replaced in its brace form and in its percent-encoded form, because a URL parser
  // encodes braces in paths. replace_all's case-insensitive match also catches "%7b%7b". For
  // version 0.4.6 and target linux, "/{{target}}/{{current_version}}" becomes "/linux/0.4.6".
  for (const auto& [name, value] : values) {
    const std::string plain = "{{" + std::string(name) + "}}";
    const std::string encoded = "%7B%7B" + std::string(name) + "%7D%7D";
    replace_all(url, plain, value);
    replace_all(url, encoded, value);
  }
  return url;
}

std::string_view strip_version_prefix(std::string_view version) {
  // Removes every leading lowercase 'v', so "vv1.2.0" gives "1.2.0". The result is a view into the
  // caller's text.
  while (version.starts_with('v'))
    version.remove_prefix(1);
  return version;
}

Result<std::optional<Release>> read_release(std::string_view body,
                                            const SemVer& current,
                                            const std::vector<std::string>& platform_keys) {
  auto json = parse_json(body);
  if (!json)
    return unexpected("the release is not JSON: " + json.error());
  if (!json->is_object())
    return unexpected(std::string("the release is not a JSON object"));
  const Json& r = *json;

  auto version = r.find("version");
  if (version == r.end() || !version->is_string())
    return unexpected(std::string("the release has no \"version\" text"));
  Release release;
  release.version_text = strip_version_prefix(version->get<std::string>());
  auto parsed = parse_semver(release.version_text);
  if (!parsed)
    return unexpected("the release's version \"" + release.version_text +
                      "\" is not a semantic version");
  release.version = std::move(*parsed);
  // Semantic-version precedence ignores build metadata: with current 0.4.6, "0.4.6+7" is not newer
  // and "0.4.6-rc.1" is older. Returning here, before notes, date or platforms are read, means a
  // release that is not newer is never refused for its other members.
  if (compare_precedence(release.version, current) <= 0)
    return std::optional<Release>();

  auto notes = optional_text(r, "notes");
  if (!notes)
    return unexpected("the release's " + notes.error());
  release.notes = std::move(*notes);
  auto date = optional_text(r, "pub_date");
  if (!date)
    return unexpected("the release's " + date.error());
  if (*date && !is_rfc3339(**date))
    return unexpected("the release's \"pub_date\" is not an RFC 3339 date: " + **date);
  release.pub_date = std::move(*date);

  // Placeholder only, since both branches below assign the real result.
  Result<std::pair<std::string, std::string>> download = unexpected(std::string());
  if (auto platforms = r.find("platforms"); platforms != r.end()) {
    if (!platforms->is_object())
      return unexpected(std::string("the release's \"platforms\" is not an object"));
    auto entry = platforms->end();
    std::string names;
    // The first key found wins, in the caller's key order rather than the JSON's. The loop still
    // visits every key to build the error's list, e.g. "linux-x86_64-run or linux-x86_64".
    for (const std::string& key : platform_keys) {
      if (entry == platforms->end())
        entry = platforms->find(key);
      names += (names.empty() ? "" : " or ") + key;
    }
    if (entry == platforms->end())
      return unexpected("the release has no entry for the platform " + names);
    // Errors name the member actually found, e.g. "the release's platform linux-x86_64 has no
    // \"signature\" text".
    download = download_of(*entry, "the release's platform " + entry.key());
  } else {
    download = download_of(r, "the release");
  }
  if (!download)
    return unexpected(std::move(download).error());
  release.url = std::move(download->first);
  release.signature = std::move(download->second);
  return std::optional<Release>(std::move(release));
}

std::string installer_file_name(const std::string& url, const UpdateTarget& target) {
  std::string name = "installer";
  if (auto parsed = Url::parse(url)) {
    std::string_view path = parsed->pathname();
    // When the path has no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken.
    std::string_view last = path.substr(path.rfind('/') + 1);
    // The segment is kept only with 1 to 100 characters, no leading '.', and only letters, digits,
    // '.', '_' or '-'. "..%2Fx" and ".hidden" both fall back to "installer".
    const bool plain =
        !last.empty() && last.size() <= 100 && last.front() != '.' &&
        std::all_of(last.begin(), last.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        });
    if (plain)
      name = last;
  }
  // The extension is appended only when missing, so "setup.exe" stays and "setup" becomes
  // "setup.exe". A Linux "run" installer gets none.
  auto add = [&](std::string_view extension) {
    if (!name.ends_with(extension))
      name += extension;
  };
  if (target.bundle_type == "nsis")
    add(".exe");
  else if (target.bundle_type == "msi")
    add(".msi");
  return name;
}

// The shortest accepted form is 20 characters, "YYYY-MM-DDTHH:MM:SSZ". Positions 0 to 18 are
// checked for digits and separators before any value is read, so number never sees a non-digit.
bool is_rfc3339(std::string_view t) {
  // full-date "T" partial-time (fractions optional) time-offset ("Z" or +hh:mm / -hh:mm)
  if (t.size() < 20 || !digits(t, 0, 4) || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' ||
      !digits(t, 8, 2) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2) || t[13] != ':' ||
      !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2))
    return false;
  // Ranges are checked only after the layout: month 1 to 12, day 1 to 31, hour up to 23, minute up
  // to 59, and second up to 60 to admit a leap second.
  const int month = number(t, 5, 2), day = number(t, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || number(t, 11, 2) > 23 ||
      number(t, 14, 2) > 59 || number(t, 17, 2) > 60)
    return false;
  size_t at = 19;
  // A '.' must be followed by at least one digit, so "11:00:00.Z" fails while ".123" is consumed
  // whole.
  if (at < t.size() && t[at] == '.') {
    size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9')
      ++at;
    if (at == start)
      return false;
  }
  // The remainder must be exactly "Z" or "z", or a six-character offset such as "+01:00" or
  // "-05:30". "+1:00" or any trailing text fails.
  std::string_view offset = t.substr(at);
  if (offset == "Z" || offset == "z")
    return true;
  return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2) &&
         offset[3] == ':' && digits(offset, 4, 2) && number(offset, 1, 2) <= 23 &&
         number(offset, 4, 2) <= 59;
}

}  // namespace host
