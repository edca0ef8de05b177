#include "lib/site_address.h"

#include <cstdlib>
#include <iterator>

#include "host/app/app.h"
#include "host/base/files.h"
#include "host/base/json.h"
#include "host/base/utf8.h"

namespace tivenza {
namespace {

// Line and column (both from 1) of byte `offset` in `text`.
std::string position_text(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Reads the events of one SiteConfig value. Nested values below the top are skipped whatever
// their depth. `position` tells how far the lexer has read when an event arrives.
class SiteConfigReader : public nlohmann::json_sax<host::Json> {
 public:
  explicit SiteConfigReader(const char* const* position) : position_(position) {}

  bool null() override { return scalar("null"); }
  bool boolean(bool b) override { return scalar(b ? "boolean `true`" : "boolean `false`"); }
  bool number_integer(number_integer_t) override { return scalar("integer"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("integer"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("floating point"); }
  bool string(string_t& s) override {
    if (depth_ == 0)
      return fail("invalid type: string, expected struct SiteConfig");
    if (depth_ == 1 && in_array_) {
      if (elements_++ > 0)
        return fail("invalid length, expected struct SiteConfig with 1 element");
      site_url_ = s;
      return true;
    }
    if (depth_ == 1 && expect_site_url_) {
      expect_site_url_ = false;
      site_url_ = s;
    }
    return true;
  }
  bool binary(binary_t&) override { return scalar("bytes"); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t& k) override {
    if (depth_ != 1)
      return true;
    if (k != "siteUrl")
      return true;
    if (site_url_)
      return fail("duplicate field `siteUrl`");
    expect_site_url_ = true;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t,
                   const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its tag.
    std::string what = ex.what();
    size_t tag = what.find("] ");
    error_ = tag == std::string::npos ? what : what.substr(tag + 2);
    return false;
  }

  host::Result<SiteConfig> result() && {
    if (error_)
      return host::unexpected(std::move(*error_));
    return SiteConfig{std::move(*site_url_)};
  }

 private:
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
    if (--depth_ == 0 && !site_url_) {
      return fail(in_array_ ? "invalid length 0, expected struct SiteConfig with 1 element"
                            : "missing field `siteUrl`");
    }
    return true;
  }

  bool fail(std::string message) {
    error_ = std::move(message) + position_text(text_, *position_ - text_.data());
    return false;
  }

 public:
  std::string_view text_;

 private:
  const char* const* position_;
  int depth_ = 0;
  bool in_array_ = false;
  bool expect_site_url_ = false;
  size_t elements_ = 0;
  std::optional<std::string> site_url_;
  std::optional<std::string> error_;
};

// An input iterator over the text that records how far the lexer has read.
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p;
  const char** furthest;

  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    ++p;
    if (p > *furthest)
      *furthest = p;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p == o.p; }
  bool operator!=(const TrackingIterator& o) const { return p != o.p; }
};

host::Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto text = host::read_file(path);
  if (text && !host::is_valid_utf8(*text))
    return host::unexpected("not UTF-8: " + path.string());
  return text;
}

}  // namespace

host::Result<SiteConfig> read_site_config(std::string_view text) {
  // A byte-order mark is not JSON; the parser would skip it silently.
  if (text.starts_with("\xEF\xBB\xBF"))
    return host::unexpected(std::string("expected value at line 1 column 1"));
  const char* furthest = text.data();
  SiteConfigReader reader(&furthest);
  reader.text_ = text;
  TrackingIterator begin{text.data(), &furthest}, end{text.data() + text.size(), &furthest};
  host::Json::sax_parse(begin, end, &reader, nlohmann::json::input_format_t::json, true);
  return std::move(reader).result();
}

host::Result<host::Url> validate_site_url(std::string_view text) {
  auto url = host::Url::parse(text);
  if (!url)
    return host::unexpected("URL Tivenza invalide : " + url.error());
  if (url->scheme() != "https" && url->scheme() != "http")
    return host::unexpected(
        std::string("L\u2019URL Tivenza doit commencer par http:// ou https://"));
  return url;
}

host::Result<host::Url> resolve_site_url(const SiteSources& sources) {
  if (sources.variable)
    return validate_site_url(*sources.variable);
  if (!sources.config_dir)
    return host::unexpected("Configuration Tivenza introuvable : " + sources.config_dir.error());
  auto text = read_text_file(*sources.config_dir / "site.json");
  if (!text)
    return validate_site_url(kDefaultSiteUrl);
  auto config = read_site_config(*text);
  if (!config)
    return host::unexpected("Configuration site.json invalide : " + config.error());
  return validate_site_url(config->site_url);
}

host::Result<host::Url> resolve_site_url(const host::App& app) {
  std::optional<std::string> variable;
  if (const char* v = std::getenv(std::string(kSiteUrlVariable).c_str());
      v && host::is_valid_utf8(v))
    variable = v;
  return resolve_site_url(SiteSources{std::move(variable), app.path().app_config_dir()});
}

}  // namespace tivenza
