// Runs the shared URL conformance data (web-platform-tests) against the parser.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/net/url.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The repository root: $TIVENZA_SOURCE_DIR, or the one this file was compiled from.
fs::path source_dir() {
  if (const char* dir = std::getenv("TIVENZA_SOURCE_DIR"); dir && *dir)
    return dir;
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

fs::path shared_testdata(const char* env, const char* name) {
  if (const char* path = std::getenv(env); path && *path)
    return path;
  return source_dir() / ".." / "shared" / "testdata" / "wpt" / name;
}

// Reads a JSON file; on failure `error` says why.
json read_json(const fs::path& path, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot open " + path.string();
    return nullptr;
  }
  json data = json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (data.is_discarded())
    error = "not valid JSON: " + path.string();
  return data;
}

// Lines of "<input as a JSON string>\t<reason>"; blank lines and lines starting with "#" are
// skipped.
std::map<std::string, std::string> read_expected_failures(const fs::path& path,
                                                          std::string& error) {
  std::map<std::string, std::string> cases;
  std::ifstream file(path);
  if (!file)
    return cases;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty() || line[0] == '#')
      continue;
    const size_t tab = line.find('\t');
    json input = json::parse(line.substr(0, tab), nullptr, false);
    if (tab == std::string::npos || !input.is_string() || tab + 1 == line.size()) {
      error = path.string() + ":" + std::to_string(number) +
              ": expected a JSON string, a tab, a reason";
      return cases;
    }
    cases.emplace(input.get<std::string>(), line.substr(tab + 1));
  }
  return cases;
}

std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Compares one case; returns the differences, empty when it passes.
std::string check_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  std::optional<Url> base;
  if (const json& b = test.at("base"); !b.is_null()) {
    auto parsed = Url::parse(b.get<std::string>());
    if (!parsed)
      return test.value("failure", false) ? "" : "base failed to parse: " + parsed.error();
    base = std::move(*parsed);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (test.value("failure", false))
    return url ? "parsed as " + quoted(url->href()) + ", expected failure" : "";
  if (!url)
    return "failed (" + url.error() + "), expected " + quoted(test.at("href").get<std::string>());

  std::ostringstream diff;
  const auto expect = [&](const char* key, std::string_view got) {
    if (test.contains(key) && test[key].get<std::string>() != got)
      diff << " " << key << ": got " << quoted(std::string(got)) << " want "
           << quoted(test[key].get<std::string>()) << ";";
  };
  expect("href", url->href());
  expect("protocol", url->protocol());
  expect("username", url->username());
  expect("password", url->password());
  expect("host", url->host());
  expect("hostname", url->hostname());
  expect("port", url->port());
  expect("pathname", url->pathname());
  expect("search", url->search());
  expect("hash", url->hash());
  expect("origin", url->origin().serialize());
  // The query as form pairs, serialised again (the search parameters of the URL API).
  expect("searchParams", serialize_form_urlencoded(url->query_pairs()));
  return diff.str();
}

TEST(UrlConformance, WebPlatformTestData) {
  const fs::path data_path = shared_testdata("TIVENZA_URL_TESTDATA", "urltestdata.json");
  std::string error;
  const json data = read_json(data_path, error);
  ASSERT_TRUE(error.empty()) << error << " (set TIVENZA_URL_TESTDATA to the urltestdata.json file)";
  ASSERT_TRUE(data.is_array()) << data_path;

  const fs::path expected_path =
      source_dir() / "src/host/net/url_conformance_expected_failures.txt";
  const auto expected = read_expected_failures(expected_path, error);
  ASSERT_TRUE(error.empty()) << error;

  int passed = 0, failed = 0;
  std::set<std::string> failed_inputs;
  for (const json& test : data) {
    if (test.is_string())
      continue;
    const std::string input = test.at("input").get<std::string>();
    const std::string diff = check_case(test);
    if (diff.empty()) {
      ++passed;
      continue;
    }
    ++failed;
    failed_inputs.insert(input);
    if (!expected.contains(input)) {
      ADD_FAILURE() << "input " << quoted(input) << " base "
                    << test.at("base").dump(-1, ' ', false, json::error_handler_t::replace) << ": "
                    << diff;
    }
  }
  for (const auto& [input, reason] : expected) {
    EXPECT_TRUE(failed_inputs.contains(input))
        << "listed as an expected failure but passes now: " << quoted(input) << " (" << reason
        << "); remove it from " << expected_path.filename();
  }
  std::cout << "url-conformance: " << passed << " passed, " << failed << " failed" << std::endl;
  EXPECT_GT(passed, 0);
}

// The percent-encoding cases: the UTF-8 column, seen through a URL's query and fragment.
TEST(UrlConformance, PercentEncodingData) {
  const fs::path data_path =
      shared_testdata("TIVENZA_URL_TESTDATA", "urltestdata.json").parent_path() /
      "percent-encoding.json";
  std::string error;
  const json data = read_json(data_path, error);
  ASSERT_TRUE(error.empty()) << error;
  int cases = 0;
  for (const json& test : data) {
    if (test.is_string())
      continue;
    const std::string input = test.at("input").get<std::string>();
    const std::string want = test.at("output").at("utf-8").get<std::string>();
    auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url) << quoted(input) << ": " << url.error();
    EXPECT_EQ(url->search(), "?" + want) << quoted(input);
    EXPECT_EQ(url->hash(), "#" + want) << quoted(input);
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace host
