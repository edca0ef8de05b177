/*
 * Tests the release protocol functions: platform keys, endpoint vetting and placeholder filling,
 * release parsing over accepted and refused bodies, date checking and installer file names. The
 * table-driven cases run under SCOPED_TRACE so that a failure names its case. Two helpers turn
 * version and URL texts into values and record a test failure for bad input.
 */
#include "host/updater/release.h"

#include <gtest/gtest.h>

namespace host {
namespace {

const UpdateTarget kLinux = {"linux", "x86_64", "run"};
const UpdateTarget kWindowsNsis = {"windows", "x86_64", "nsis"};
const UpdateTarget kWindowsMsi = {"windows", "x86_64", "msi"};

// Records a failure for unparsable text, then returns a default SemVer so the test can go on.
SemVer version(std::string_view text) {
  auto v = parse_semver(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : SemVer{};
}

Url url(std::string_view text) {
  auto u = Url::parse(text);
  EXPECT_TRUE(u) << text;
  return *u;
}

TEST(UpdateRelease, PlatformKeysOfBothPlatforms) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(platform_keys(kLinux), (Keys{"linux-x86_64-run", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(kWindowsNsis), (Keys{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys(kWindowsMsi), (Keys{"windows-x86_64-msi", "windows-x86_64"}));
  // This expectation holds only when the tests run on a Linux x86_64 build, since
  // current_update_target follows the compiling platform.
  auto here = current_update_target();
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ(platform_keys(*here), (Keys{"linux-x86_64-run", "linux-x86_64"}));
}

TEST(UpdateRelease, EndpointsAreHttpsUnlessHttpIsAllowed) {
  EXPECT_TRUE(check_endpoint(url("https://site.example/api/app.php?updater=1"), false));
  // The loopback http endpoint passes only because allow_http is true. The next call shows the
  // same scheme refused without it.
  EXPECT_TRUE(check_endpoint(url("http://127.0.0.1:8080/api/app.php?updater=1"), true));
  auto refused = check_endpoint(url("http://site.example/api/app.php?updater=1"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the update endpoint http://site.example/api/app.php?updater=1 does not use https");
  // ftp and file are refused even with allow_http set.
  EXPECT_FALSE(check_endpoint(url("ftp://site.example/update"), true));
  EXPECT_FALSE(check_endpoint(url("file:///tmp/update.json"), true));
}

TEST(UpdateRelease, PlaceholdersAreFilledWhereverTheyOccur) {
  const SemVer current = version("0.4.6");
  EXPECT_EQ(fill_endpoint("https://u.example/{{target}}/{{arch}}/{{current_version}}?k="
                          "{{bundle_type}}&t={{target}}",
                          current, kLinux),
            "https://u.example/linux/x86_64/0.4.6?k=run&t=linux");
  // The URL parser percent-encodes braces in paths.
  auto parsed = url("https://u.example/{{target}}-{{arch}}/{{current_version}}");
  EXPECT_EQ(parsed.href(),
            "https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/"
            "%7B%7Bcurrent_version%7D%7D");
  // The percent-encoded placeholders that the parser produced are replaced like the brace forms.
  EXPECT_EQ(fill_endpoint(parsed.href(), current, kWindowsMsi),
            "https://u.example/windows-x86_64/0.4.6");
  // Lowercase hex escapes match too, because replace_all compares case-insensitively.
  EXPECT_EQ(fill_endpoint("https://u.example/%7b%7bbundle_type%7d%7d", current, kWindowsNsis),
            "https://u.example/nsis");
  // An address without placeholders comes back unchanged.
  EXPECT_EQ(fill_endpoint("https://site.example/api/app.php?updater=1", current, kLinux),
            "https://site.example/api/app.php?updater=1");
}

TEST(UpdateRelease, ReadsTheAnnouncedRelease) {
  const SemVer current = version("0.4.6");
  const auto keys = platform_keys(kLinux);
  const std::string entry = R"({"url":"https://dl.example/run.sh","signature":"c2ln"})";
  const std::string plain = R"({"url":"https://dl.example/plain.sh","signature":"cGxhaW4="})";

  // An empty url means read_release must report no update. "kind first" picks the "-run" entry
  // even though "linux-x86_64" comes first in the JSON. "older version" has an empty platforms
  // object and still yields no update, since versions are compared first. "same version, other
  // build" shows that build metadata does not make a release newer.
  const struct {
    const char* name;
    std::string body;
    std::string url;  // empty: no update
  } found[] = {
      {"kind first",
       R"({"version":"0.4.7","platforms":{"linux-x86_64":)" + plain + R"(,"linux-x86_64-run":)" +
           entry + "}}",
       "https://dl.example/run.sh"},
      {"without the kind",
       R"({"version":"0.4.7","platforms":{"windows-x86_64":{"url":"https://x/","signature":"x"},"linux-x86_64":)" +
           plain + "}}",
       "https://dl.example/plain.sh"},
      {"top level",
       R"({"version":"v0.5.0","notes":"Nouveautés","pub_date":"2026-12-16T11:00:00Z","url":"https://dl.example/run.sh","signature":"c2ln"})",
       "https://dl.example/run.sh"},
      {"same version",
       R"({"version":"0.4.6","url":"https://dl.example/run.sh","signature":"c2ln"})", ""},
      {"older version", R"({"version":"0.4.5","platforms":{}})", ""},
      {"older pre-release", R"({"version":"0.4.6-rc.1"})", ""},
      {"same version, other build", R"({"version":"0.4.6+7"})", ""},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.name);
    auto release = read_release(c.body, current, keys);
    ASSERT_TRUE(release) << release.error();
    ASSERT_EQ(release->has_value(), !c.url.empty());
    if (*release) {
      EXPECT_EQ((*release)->url, c.url);
    }
  }

  // Reads the top-level case again to check the other fields: the leading "v" is stripped from
  // version_text, and notes, date and signature pass through.
  auto top = read_release(found[2].body, current, keys);
  ASSERT_TRUE(top && *top);
  EXPECT_EQ((*top)->version_text, "0.5.0");
  EXPECT_EQ((*top)->notes, "Nouveautés");
  EXPECT_EQ((*top)->pub_date, "2026-12-16T11:00:00Z");
  EXPECT_EQ((*top)->signature, "c2ln");

  // "not JSON" carries no expected text because its message embeds the JSON parser's own error.
  // "no signature" shows the error naming the matched key linux-x86_64, and "notes not a text"
  // shows optional_text's message under the "the release's " prefix.
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } refused[] = {
      {"not JSON", "<html>", ""},
      {"not an object", R"(["0.4.7"])", "the release is not a JSON object"},
      {"no version", R"({"url":"https://x/","signature":"x"})",
       "the release has no \"version\" text"},
      {"bad version", R"({"version":"0.5"})",
       "the release's version \"0.5\" is not a semantic version"},
      {"no entry", R"({"version":"0.4.7","platforms":{"windows-x86_64":)" + entry + "}}",
       "the release has no entry for the platform linux-x86_64-run or linux-x86_64"},
      {"platforms not an object", R"({"version":"0.4.7","platforms":[]})",
       "the release's \"platforms\" is not an object"},
      {"no url", R"({"version":"0.4.7","signature":"x"})", "the release has no \"url\" text"},
      {"no signature", R"({"version":"0.4.7","platforms":{"linux-x86_64":{"url":"https://x/"}}})",
       "the release's platform linux-x86_64 has no \"signature\" text"},
      {"bad url", R"({"version":"0.4.7","url":"file:///etc/passwd","signature":"x"})",
       "the release has a \"url\" that is not an http or https address"},
      {"bad date", R"({"version":"0.4.7","pub_date":"hier","url":"https://x/","signature":"x"})",
       "the release's \"pub_date\" is not an RFC 3339 date: hier"},
      {"notes not a text", R"({"version":"0.4.7","notes":3,"url":"https://x/","signature":"x"})",
       "the release's \"notes\" is not a text"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto release = read_release(c.body, current, keys);
    ASSERT_FALSE(release);
    // An empty expected error means only the failure itself is checked.
    if (!c.error.empty()) {
      EXPECT_EQ(release.error(), c.error);
    }
  }
}

TEST(UpdateRelease, Rfc3339Dates) {
  // Accepted: lowercase 't' with a fraction and an offset, and second 60 for a leap second.
  for (const char* good :
       {"2026-12-16T11:00:00Z", "2026-12-16t11:00:00.123+01:00", "2026-02-01T00:00:60-05:30"})
    EXPECT_TRUE(is_rfc3339(good)) << good;
  // Refused, in order: a bare date, month 13, a space separator, no offset, a '.' without digits,
  // and a one-digit offset hour.
  for (const char* bad :
       {"2026-12-16", "2026-13-01T00:00:00Z", "2026-12-16 11:00:00Z", "2026-12-16T11:00:00",
        "2026-12-16T11:00:00.Z", "2026-12-16T11:00:00+1:00"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

TEST(UpdateRelease, InstallerFileNames) {
  EXPECT_EQ(installer_file_name("https://dl.example/r/tivenza-0.4.7.run", kLinux),
            "tivenza-0.4.7.run");
  // The query is not part of the path, so the name is "get"; the Linux target adds no extension.
  EXPECT_EQ(installer_file_name("https://dl.example/get?id=7", kLinux), "get");
  EXPECT_EQ(installer_file_name("https://dl.example/", kLinux), "installer");
  // This name and ".hidden" both start with '.', which is refused, so the generic name is used.
  EXPECT_EQ(installer_file_name("https://dl.example/..%2Fx", kLinux), "installer");
  EXPECT_EQ(installer_file_name("https://dl.example/.hidden", kLinux), "installer");
  EXPECT_EQ(installer_file_name("https://dl.example/setup", kWindowsNsis), "setup.exe");
  EXPECT_EQ(installer_file_name("https://dl.example/setup.exe", kWindowsNsis), "setup.exe");
  EXPECT_EQ(installer_file_name("https://dl.example/package", kWindowsMsi), "package.msi");
}

}  // namespace
}  // namespace host
