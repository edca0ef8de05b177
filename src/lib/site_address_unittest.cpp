/*
 * Tests reading site.json, checking the address, and the order in which sources are tried.
 * ReadSiteConfig cases pin down the two accepted forms and require a line and column in every
 * refusal. ValidateSiteUrl cases pin down the normalised href and which message each refusal gets.
 * The ResolveSiteUrl fixture writes site.json into a fresh temporary folder for each test and
 * calls resolve_site_url with that folder and an optional variable value.
 */
#include "lib/site_address.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tivenza {
namespace {

TEST(ReadSiteConfig, AcceptsTheObjectAndArrayForms) {
  struct Case {
    const char* text;
    const char* site_url;
  } cases[] = {
      {R"({"siteUrl":"https://a.example/"})", "https://a.example/"},
      {"  {\"siteUrl\" : \"https://a.example/\"}\n  \r\t", "https://a.example/"},
      {R"({"other":{"x":[1,{"y":[[[]]]}]},"siteUrl":"https://a.example/"})", "https://a.example/"},
      {R"({"siteUrl":"https://a.example/","more":null})", "https://a.example/"},
      {R"({"site\u0055rl":"https://a.example/"})", "https://a.example/"},
      {R"(["https://a.example/"])", "https://a.example/"},
      {R"({"siteUrl":""})", ""},
      // Well-formed numbers beyond a double's range, skipped with their member.
      {R"({"x":1e400,"y":[-1e999999999999,1e-400],"siteUrl":"https://a.example/"})",
       "https://a.example/"},
  };
  for (const Case& c : cases) {
    auto config = read_site_config(c.text);
    ASSERT_TRUE(config) << c.text << ": " << config.error();
    EXPECT_EQ(config->site_url, c.site_url);
  }
}

// Each refusal must name its line and column, whether it comes from the syntax, the reader's own
// rules or trailing text. The second field of each case is a part of the message that must appear.
TEST(ReadSiteConfig, RefusesEverythingElseWithAPosition) {
  struct Case {
    const char* text;
    const char* message_part;
  } cases[] = {
      {"\xEF\xBB\xBF{\"siteUrl\":\"https://a.example/\"}", "line 1"},
      {R"({"siteUrl":"https://a.example/","siteUrl":"https://a.example/"})", "duplicate field"},
      {R"({"siteurl":"https://a.example/"})", "missing field `siteUrl`"},
      {R"({})", "missing field `siteUrl`"},
      {R"([])", "struct SiteConfig with 1 element"},
      {R"(["https://a.example/","https://b.example/"])", "1 element"},
      {R"([1])", "expected a string"},
      {R"({"siteUrl":1})", "expected a string"},
      {R"({"siteUrl":null})", "expected a string"},
      {R"({"siteUrl":["x"]})", "expected a string"},
      {R"("https://a.example/")", "expected struct SiteConfig"},
      {R"(42)", "expected struct SiteConfig"},
      {R"(null)", "expected struct SiteConfig"},
      {"{\"siteUrl\":\"https://a.example/\"} x", "line 1"},
      {"{\"siteUrl\":\"https://a.example/\"}\n\n  ,", "line 3"},
      {"", "line 1"},
      {"{\"siteUrl\":\"https://a.example/\"", "line 1"},
      {"{\"a\":[1,2,}", "line 1"},
  };
  for (const Case& c : cases) {
    auto config = read_site_config(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_NE(config.error().find(c.message_part), std::string::npos)
        << c.text << " gave: " << config.error();
    EXPECT_NE(config.error().find("line "), std::string::npos) << config.error();
    EXPECT_NE(config.error().find("column "), std::string::npos) << config.error();
  }
}

// Each text's length is given explicitly, so the NUL byte is part of the input. The NUL and
// anything after it count as trailing characters, not as the end of the input.
TEST(ReadSiteConfig, OnlyWhiteSpaceFollowsTheValueEvenAfterANul) {
  for (std::string_view text : {std::string_view("{\"siteUrl\":\"https://a.example/\"}\0x", 34),
                                std::string_view("{\"siteUrl\":\"https://a.example/\"}\0", 33),
                                std::string_view("[\"https://a.example/\"]\0", 23)}) {
    auto config = read_site_config(text);
    ASSERT_FALSE(config) << "accepted with " << text.size() << " bytes";
    EXPECT_NE(config.error().find("trailing characters at line 1"), std::string::npos)
        << config.error();
  }
}

// 100000 nested arrays inside a skipped member still parse, because no depth limit is passed and
// the reader only counts levels.
TEST(ReadSiteConfig, SkippedValuesMayNestToAnyDepth) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto config = read_site_config(R"({"x":)" + deep + R"(,"siteUrl":"https://a.example/"})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->site_url, "https://a.example/");
}

// The second "siteUrl" sits on the third line, and the error points there rather than at the
// opening brace.
TEST(ReadSiteConfig, ErrorsPointAtTheirLine) {
  auto config = read_site_config("{\n  \"siteUrl\": \"a\",\n  \"siteUrl\": \"b\"\n}");
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().find("line 3"), std::string::npos) << config.error();
}

// Parsing lowercases the scheme and host, trims surrounding white space, drops the default port
// and adds the root path. A refusal gets either the exact scheme message or the parse prefix.
TEST(ValidateSiteUrl, KeepsHttpAndHttpsOnly) {
  const std::string scheme_text = "L\u2019URL Tivenza doit commencer par http:// ou https://";
  struct Case {
    const char* text;
    const char* href;  // nullptr: refused
    bool scheme_error;
  } cases[] = {
      {"HTTPS://Site.EXAMPLE", "https://site.example/", false},
      {"  https://site.example:443/app/\n", "https://site.example/app/", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", false},
      {"ftp://site.example/", nullptr, true},
      {"javascript:alert(1)", nullptr, true},
      {"file:///etc/passwd", nullptr, true},
      {"", nullptr, false},
      {"site.example", nullptr, false},
      {"/relative/path", nullptr, false},
      {"https://", nullptr, false},
      {"https://exa mple.com/", nullptr, false},
  };
  for (const Case& c : cases) {
    auto url = validate_site_url(c.text);
    if (c.href) {
      ASSERT_TRUE(url) << c.text << ": " << url.error();
      EXPECT_EQ(url->href(), c.href);
      continue;
    }
    ASSERT_FALSE(url) << c.text;
    if (c.scheme_error)
      EXPECT_EQ(url.error(), scheme_text) << c.text;
    else
      EXPECT_TRUE(url.error().starts_with("URL Tivenza invalide : ")) << url.error();
    // Whatever follows the prefix is never empty, and the scheme message is also longer than the
    // prefix.
    EXPECT_GT(url.error().size(), std::string("URL Tivenza invalide : ").size());
  }
}

class ResolveSiteUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test's name, so no two runs or tests share a
    // site.json. It is emptied before each test and removed after it.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("site-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode writes the bytes unchanged, including the cases that are not UTF-8.
  void write(std::string_view text) { std::ofstream(dir_ / "site.json", std::ios::binary) << text; }
  host::Result<host::Url> resolve(std::optional<std::string> variable) {
    return resolve_site_url(SiteSources{std::move(variable), dir_});
  }
  std::filesystem::path dir_;
};

// With the variable set, the file is never consulted. The variable's address wins, and its
// failures, even for an empty value, are returned rather than falling back.
TEST_F(ResolveSiteUrl, TheVariableDecidesWhenSet) {
  write(R"({"siteUrl":"https://file.example/"})");
  EXPECT_EQ(resolve("https://VAR.example")->href(), "https://var.example/");
  auto bad = resolve("ftp://var.example/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "L\u2019URL Tivenza doit commencer par http:// ou https://");
  auto empty = resolve("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("URL Tivenza invalide : "));
}

// One folder, rewritten step by step. No file gives the default; a valid file gives its address;
// bytes that are not UTF-8 give the default. A file scheme gets the scheme message; a file the
// reader refuses gets the site.json prefix; a folder named site.json cannot be read and gives the
// default.
TEST_F(ResolveSiteUrl, ThenTheFileThenTheDefault) {
  EXPECT_EQ(resolve(std::nullopt)->href(), kDefaultSiteUrl);
  write(R"({"siteUrl":"http://file.example:8080/app/"})");
  EXPECT_EQ(resolve(std::nullopt)->href(), "http://file.example:8080/app/");
  write("{\"siteUrl\":\"https://caf\xE9.example/\"}");  // Latin-1, not UTF-8
  EXPECT_EQ(resolve(std::nullopt)->href(), kDefaultSiteUrl);
  write(R"({"siteUrl":"file:///x"})");
  EXPECT_EQ(resolve(std::nullopt).error(),
            "L\u2019URL Tivenza doit commencer par http:// ou https://");
  write("\xEF\xBB\xBF{\"siteUrl\":\"https://file.example/\"}");
  EXPECT_TRUE(resolve(std::nullopt).error().starts_with("Configuration site.json invalide : "));
  std::filesystem::remove(dir_ / "site.json");
  std::filesystem::create_directory(dir_ / "site.json");  // a folder: unreadable
  EXPECT_EQ(resolve(std::nullopt)->href(), kDefaultSiteUrl);
}

// A failed configuration folder is reported with its own reason after the prefix, and the default
// is not tried.
TEST_F(ResolveSiteUrl, MissingConfigurationFolder) {
  auto r = resolve_site_url(SiteSources{std::nullopt, host::unexpected(std::string("no HOME"))});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Configuration Tivenza introuvable : no HOME");
}

// The default must come through validation unchanged. The href comparison holds only while the
// constant is written in normalised form, ending in '/'.
TEST(DefaultSiteUrl, IsAnHttpsAddressEndingInSlash) {
  auto url = validate_site_url(kDefaultSiteUrl);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->pathname(), "/");
  EXPECT_EQ(url->href(), kDefaultSiteUrl);
}

}  // namespace
}  // namespace tivenza
