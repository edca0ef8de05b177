/*
 * Finds and checks the address of the site the program opens. resolve_site_url takes the first
 * source present: the variable named by kSiteUrlVariable, then site.json in the application's
 * configuration folder, then kDefaultSiteUrl. Each chosen text goes through validate_site_url,
 * which keeps only absolute http and https addresses. site.json is read by feeding
 * host::read_json's events to SiteConfigReader. The reader tracks only the top level and the level
 * just below it, so it keeps nothing for deeper values. Messages for the user are in French; the
 * reader's own messages are the ones the tests match on.
 */
#include "lib/site_address.h"

#include <cstdlib>
#include <limits>

#include "host/app/app.h"
#include "host/base/files.h"
#include "host/base/json.h"
#include "host/base/utf8.h"

namespace tivenza {
namespace {

// Reads the events of one SiteConfig value. Nested values below the top are skipped whatever
// their depth.
class SiteConfigReader : public host::JsonEvents {
 public:
  bool null() override { return scalar("null"); }
  bool boolean(bool b) override { return scalar(b ? "boolean `true`" : "boolean `false`"); }
  bool number(std::string_view text) override {
    // A number with no '.', 'e' or 'E' is named an integer in the message. The text is never
    // converted, so numbers beyond a double's range pass when they are skipped.
    return scalar(text.find_first_of(".eE") == std::string_view::npos ? "integer"
                                                                      : "floating point");
  }
  bool string(std::string& s) override {
    // A string at depth 0 is the whole document, but the document must be an object or an array.
    if (depth_ == 0)
      return fail("invalid type: string, expected struct SiteConfig");
    // In the array form, the first element is the address. elements_ counts it, so a second
    // element fails.
    if (depth_ == 1 && in_array_) {
      if (elements_++ > 0)
        return fail("invalid length, expected struct SiteConfig with 1 element");
      site_url_ = s;
      return true;
    }
    // Only the string that follows the "siteUrl" key is kept; the string values of other members
    // are ignored.
    if (depth_ == 1 && expect_site_url_) {
      expect_site_url_ = false;
      site_url_ = s;
    }
    return true;
  }
  bool start_object() override { return open(false); }
  bool key(std::string& k) override {
    // Keys of nested objects are ignored; only the top object's members count.
    if (depth_ != 1)
      return true;
    if (k != "siteUrl")
      return true;
    // A second "siteUrl" fails even when the first held an empty string, because the check tests
    // presence, not content.
    if (site_url_)
      return fail("duplicate field `siteUrl`");
    expect_site_url_ = true;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array() override { return open(true); }
  bool end_array() override { return close(); }

  // Called only after read_json has succeeded, at which point close has already made sure
  // site_url_ is set.
  SiteConfig take() && { return SiteConfig{std::move(*site_url_)}; }

 private:
  // Puts the value's type into the error: a scalar may stand neither for the whole document nor
  // for the address.
  bool scalar(const char* what) {
    if (depth_ == 0)
      return fail(std::string("invalid type: ") + what + ", expected struct SiteConfig");
    if (depth_ == 1 && in_array_) {
      if (elements_++ > 0)
        return fail("invalid length, expected struct SiteConfig with 1 element");
      return fail(std::string("invalid type: ") + what + ", expected a string");
    }
    if (depth_ == 1 && expect_site_url_)
      return fail(std::string("invalid type: ") + what + ", expected a string");
    return true;
  }

  // Opening at depth 0 records which form the document has. A container in the address's place
  // fails. Deeper containers are only counted through depth_.
  bool open(bool array) {
    if (depth_ == 0) {
      in_array_ = array;
    } else if (depth_ == 1 && in_array_) {
      if (elements_++ > 0)
        return fail("invalid length, expected struct SiteConfig with 1 element");
      return fail(std::string("invalid type: ") + (array ? "sequence" : "map") +
                  ", expected a string");
    } else if (depth_ == 1 && expect_site_url_) {
      return fail(std::string("invalid type: ") + (array ? "sequence" : "map") +
                  ", expected a string");
    }
    ++depth_;
    return true;
  }

  bool close() {
    // When the top level closes without an address, the error depends on the form: an empty array
    // gives a length error, an object gives a missing field.
    if (--depth_ == 0 && !site_url_) {
      return fail(in_array_ ? "invalid length 0, expected struct SiteConfig with 1 element"
                            : "missing field `siteUrl`");
    }
    return true;
  }

  // 0 outside any container, 1 inside the top-level object or array, and higher inside nested
  // values, which are passed over.
  size_t depth_ = 0;
  // Whether the top-level value is an array; set when the first container opens.
  bool in_array_ = false;
  // Set by the "siteUrl" key at depth 1, so that the next value is taken as the address; cleared
  // once a string fills it.
  bool expect_site_url_ = false;
  size_t elements_ = 0;
  // Stays empty until the address is read. Its presence marks a duplicate key and lets close
  // accept the top level.
  std::optional<std::string> site_url_;
};

// A read error is passed on unchanged. A text that is read but is not valid UTF-8 becomes an error
// naming the path.
host::Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto text = host::read_file(path);
  if (text && !host::is_valid_utf8(*text))
    return host::unexpected("not UTF-8: " + path.string());
  return text;
}

}  // namespace

host::Result<SiteConfig> read_site_config(std::string_view text) {
  // Skipped values may nest to any depth: skipping keeps a byte per level and builds nothing.
  SiteConfigReader reader;
  // Failures from read_json's own parsing and those the reader returns both come back as
  // read_json's error text, which carries a line and column.
  if (auto read = host::read_json(text, reader, std::numeric_limits<size_t>::max()); !read)
    return host::unexpected(std::move(read).error());
  return std::move(reader).take();
}

host::Result<host::Url> validate_site_url(std::string_view text) {
  auto url = host::Url::parse(text);
  // A parse failure keeps the parser's reason after the French prefix.
  if (!url)
    return host::unexpected("URL Tivenza invalide : " + url.error());
  // Only the scheme is checked here; relative and host-less texts have already failed to parse.
  if (url->scheme() != "https" && url->scheme() != "http")
    return host::unexpected(
        std::string("L\u2019URL Tivenza doit commencer par http:// ou https://"));
  return url;
}

host::Result<host::Url> resolve_site_url(const SiteSources& sources) {
  // A set variable decides alone, even when it is empty or invalid: its failure does not fall back
  // to the file.
  if (sources.variable)
    return validate_site_url(*sources.variable);
  // Without a configuration folder, nothing further is tried, not even the default address.
  if (!sources.config_dir)
    return host::unexpected("Configuration Tivenza introuvable : " + sources.config_dir.error());
  auto text = read_text_file(*sources.config_dir / "site.json");
  // Any failure to read the file falls back to the default address: a missing file, a folder in
  // its place, or bytes that are not UTF-8.
  if (!text)
    return validate_site_url(kDefaultSiteUrl);
  auto config = read_site_config(*text);
  // A file that reads but is refused by the reader is an error, not a fallback.
  if (!config)
    return host::unexpected("Configuration site.json invalide : " + config.error());
  return validate_site_url(config->site_url);
}

host::Result<host::Url> resolve_site_url(const host::App& app) {
  std::optional<std::string> variable;
  // A value that is not UTF-8 counts as unset, so the file or the default decides instead.
  if (const char* v = std::getenv(std::string(kSiteUrlVariable).c_str());
      v && host::is_valid_utf8(v))
    variable = v;
  return resolve_site_url(SiteSources{std::move(variable), app.path().app_config_dir()});
}

}  // namespace tivenza
