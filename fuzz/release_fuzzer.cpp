// The update endpoint's release JSON: a release that reads is newer than the running version,
// its dates are RFC 3339, its installer address is http or https, and the installer's file name
// drawn from that address is a plain name on every platform.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "host/updater/release.h"

namespace {

void check_plain_file_name(const std::string& url, const host::UpdateTarget& target) {
  const std::string name = host::installer_file_name(url, target);
  FUZZ_CHECK(!name.empty() && name.size() <= 104);
  FUZZ_CHECK(name.front() != '.');
  FUZZ_CHECK(name.find_first_of("/\\:") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const host::SemVer current = *host::parse_semver("0.4.6");
  static const std::vector<std::string> keys = {"linux-x86_64-run", "linux-x86_64"};
  auto release = host::read_release(fuzz::text(data, size), current, keys);
  if (!release) {
    FUZZ_CHECK(!release.error().empty());
    return 0;
  }
  if (!*release)
    return 0;
  const host::Release& r = **release;
  FUZZ_CHECK(host::compare_precedence(current, r.version) < 0);
  FUZZ_CHECK(host::to_string(r.version) == r.version_text);
  if (r.pub_date)
    FUZZ_CHECK(host::is_rfc3339(*r.pub_date));
  auto url = host::Url::parse(r.url);
  FUZZ_CHECK(url && url->href() == r.url);
  FUZZ_CHECK(url->scheme() == "http" || url->scheme() == "https");
  for (const char* kind : {"run", "nsis", "msi"})
    check_plain_file_name(r.url, {"linux", "x86_64", kind});
  return 0;
}
