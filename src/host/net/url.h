// URLs parsed the way web browsers parse them (the WHATWG URL Standard): parsing against an
// optional base, serialisation, the components of the URL API, origins, and the
// application/x-www-form-urlencoded format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/base/result.h"

namespace host {

namespace detail {
struct UrlRecord;  // the parser's working form of a URL
}

// A URL's origin: a (scheme, host, port) tuple, or opaque.
struct Origin {
  bool opaque = true;
  std::string scheme;            // empty for an opaque origin
  std::string host;              // serialised host
  std::optional<uint16_t> port;  // absent for the scheme's default port

  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;
  // The same scheme, host and port; an opaque origin is the same as none.
  bool same_as(const Origin& other) const {
    return !opaque && !other.opaque && scheme == other.scheme && host == other.host &&
           port == other.port;
  }
};

enum class HostKind : uint8_t { kNone, kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

// A parsed URL. It holds its serialisation (href) and the offsets of the components in it, so
// that the getters are views and a parsed URL costs one string.
class Url {
 public:
  // Parses `input` against `base` (when given). Input that is not valid UTF-8 is read with
  // U+FFFD in place of each bad sequence. The error is a short description of the fault.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }

  std::string_view scheme() const { return view(0, scheme_end_); }
  std::string_view protocol() const { return view(0, scheme_end_ + 1); }  // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;      // hostname, then ":" and the port when there is one
  std::string_view hostname() const;  // the serialised host, "" when there is none
  std::string_view port() const;      // "" when absent (the scheme's default port included)
  std::optional<uint16_t> port_number() const;
  std::string_view pathname() const;
  std::string_view search() const;  // "?" and the query, or "" when the query is absent or empty
  std::string_view hash() const;    // "#" and the fragment, or "" when absent or empty

  // The query and fragment without their "?" / "#"; nullopt when absent.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::kNone; }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }
  bool has_credentials() const { return username_end_ != host_start_; }

  Origin origin() const;

  // The query read as application/x-www-form-urlencoded (an absent query gives no pairs).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;

  // Replaces the query or the fragment (given without "?" / "#"; nullopt removes it). The text
  // is percent-encoded as the parser would; tabs and line breaks are dropped.
  void set_query(std::optional<std::string_view> query);
  void set_fragment(std::optional<std::string_view> fragment);

 private:
  explicit Url(const detail::UrlRecord& r);

  std::string_view view(size_t begin, size_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  size_t path_end() const;
  void replace_tail(size_t begin, size_t end, char mark, std::string_view text, bool present);

  static constexpr uint32_t kAbsent = UINT32_MAX;

  std::string href_;
  uint32_t scheme_end_ = 0;    // the ":" after the scheme
  uint32_t username_end_ = 0;  // equals host_start_ when there are no credentials
  uint32_t host_start_ = 0;
  uint32_t host_end_ = 0;
  uint32_t path_start_ = 0;
  uint32_t query_start_ = kAbsent;     // the "?"
  uint32_t fragment_start_ = kAbsent;  // the "#"
  int32_t port_ = -1;
  HostKind host_kind_ = HostKind::kNone;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Percent-decoding: each "%XX" with two hex digits becomes that byte; everything else stays.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded: "&" separates pairs, the first "=" separates name from
// value, "+" is a space, percent escapes are decoded, and bad UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// The pairs as "name=value" joined by "&", each side encoded by form_urlencode_bytes.
std::string serialize_form_urlencoded(std::span<const std::pair<std::string, std::string>> pairs);

// Space becomes "+", ASCII alphanumerics and "*-._" stay, every other byte becomes "%XX".
std::string form_urlencode_bytes(std::string_view bytes);

}  // namespace host
