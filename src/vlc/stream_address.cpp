#include "vlc/stream_address.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/net/url.h"

namespace vlc {
namespace {

bool is_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The scheme before the first "://", in lower case; empty when there is none.
std::string scheme_of(std::string_view text) {
  size_t end = text.find("://");
  if (end == std::string_view::npos)
    return {};
  std::string scheme(text.substr(0, end));
  std::ranges::transform(scheme, scheme.begin(), ascii_lower);
  return scheme;
}

bool is_stream_scheme(const std::string& scheme) {
  return std::ranges::find(kStreamSchemes, scheme) != std::end(kStreamSchemes);
}

// An IP address as 16 bytes; IPv4 as its IPv4-mapped IPv6 form.
using IpAddress = std::array<uint8_t, 16>;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (is_digit(c))
    return c - '0';
  c = ascii_lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Four decimal numbers of 0 to 255 between dots, without leading zeros: the system's resolver
// also reads hexadecimal, octal, fewer parts and single integers, none of which is taken.
std::optional<std::array<uint8_t, 4>> parse_dotted_quad(std::string_view text) {
  std::array<uint8_t, 4> bytes{};
  for (size_t part = 0; part < 4; ++part) {
    size_t end = part < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos)
      return std::nullopt;
    std::string_view digits = text.substr(0, end);
    if (digits.empty() || digits.size() > 3 || !std::ranges::all_of(digits, is_digit) ||
        (digits.size() > 1 && digits[0] == '0'))
      return std::nullopt;
    int value = 0;
    for (char c : digits)
      value = value * 10 + (c - '0');
    if (value > 255)
      return std::nullopt;
    bytes[part] = static_cast<uint8_t>(value);
    text.remove_prefix(part < 3 ? end + 1 : end);
  }
  return bytes;
}

// The text form of an IPv6 address: eight groups of one to four hexadecimal digits, one "::"
// standing for one or more groups of zeros, the last two groups possibly a dotted quad; no zone.
std::optional<IpAddress> parse_ipv6(std::string_view text) {
  IpAddress bytes{};
  size_t groups = 0;
  std::optional<size_t> gap;  // the group count where "::" stands
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    if (groups == 8)
      return std::nullopt;
    size_t end = text.find(':');
    std::string_view group = text.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      auto quad = parse_dotted_quad(group);
      if (!quad || groups > 6)
        return std::nullopt;
      std::ranges::copy(*quad, bytes.begin() + 2 * groups);
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4)
      return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      int digit = hex_value(c);
      if (digit < 0)
        return std::nullopt;
      value = value * 16 + unsigned(digit);
    }
    bytes[2 * groups] = static_cast<uint8_t>(value >> 8);
    bytes[2 * groups + 1] = static_cast<uint8_t>(value);
    ++groups;
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
    if (text.starts_with(':')) {
      if (gap)
        return std::nullopt;
      gap = groups;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a trailing single ':'
    }
  }
  if (!gap)
    return groups == 8 ? std::optional(bytes) : std::nullopt;
  if (groups == 8)
    return std::nullopt;
  // The groups after the gap move to the end.
  const size_t after = groups - *gap;
  std::copy_backward(bytes.begin() + 2 * *gap, bytes.begin() + 2 * groups, bytes.end());
  std::fill(bytes.begin() + 2 * *gap, bytes.end() - 2 * after, uint8_t{0});
  return bytes;
}

// A dotted quad or an IPv6 address, as libVLC hands the host to the resolver; names are not
// taken, since the check cannot see what they resolve to.
std::optional<IpAddress> parse_ip_literal(std::string_view text) {
  if (auto quad = parse_dotted_quad(text)) {
    IpAddress mapped{};
    mapped[10] = mapped[11] = 0xFF;
    std::ranges::copy(*quad, mapped.begin() + 12);
    return mapped;
  }
  return parse_ipv6(text);
}

bool is_ipv4_mapped(const IpAddress& a) {
  return std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; }) &&
         a[10] == 0xFF && a[11] == 0xFF;
}

// A multicast group: IPv4 224.0.0.0/4, IPv6 ff00::/8.
bool is_multicast(const IpAddress& a) {
  return is_ipv4_mapped(a) ? (a[12] & 0xF0) == 0xE0 : a[0] == 0xFF;
}

// An address a datagram can come from: not unspecified, not a group, not broadcast (IPv4 0/8 and
// 224.0.0.0 up are not).
bool is_unicast(const IpAddress& a) {
  if (is_ipv4_mapped(a))
    return a[12] != 0 && a[12] < 224;
  return a[0] != 0xFF && std::ranges::any_of(a, [](uint8_t b) { return b != 0; });
}

// The host of one end of a udp or rtp address as libVLC splits it, brackets removed; an empty
// host is the wildcard address.
//
// libVLC's udp access: the host runs to the first ':' after a bracketed address's ']'; the
// resolver then drops the brackets when they enclose the whole host.
std::string_view udp_host(std::string_view part) {
  size_t from = 0;
  if (part.starts_with('[')) {
    from = part.find(']');
    if (from == std::string_view::npos)
      return part;
  }
  std::string_view host = part.substr(0, part.find(':', from));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// libVLC's rtp access: a bracketed host runs to its ']' (or the end), else to the first ':'.
std::string_view rtp_host(std::string_view part) {
  if (part.starts_with('[')) {
    part.remove_prefix(1);
    return part.substr(0, part.find(']'));
  }
  return part.substr(0, part.find(':'));
}

bool names_a_group(std::string_view host) {
  auto address = parse_ip_literal(host);
  return address && is_multicast(*address);
}

bool names_a_source(std::string_view host) {
  auto address = parse_ip_literal(host);
  return address && is_unicast(*address);
}

// A udp or rtp address listens on a multicast group, from any sender or from the one unicast
// source it names: never on every interface or on a local unicast address (without a group, udp
// binds every interface, whatever source it names). Both accesses read
// "[source[:port]]@[group][:port]"; without '@' udp reads the source, rtp the group. libVLC
// drops what follows the first '#'.
bool is_datagram_address_safe(std::string_view scheme, std::string_view text) {
  std::string_view location = text.substr(text.find("://") + 3);
  location = location.substr(0, location.find('#'));
  auto host_of = scheme == "udp" ? udp_host : rtp_host;
  const size_t at = location.find('@');
  if (at == std::string_view::npos)
    return scheme == "rtp" && names_a_group(host_of(location));
  std::string_view source = host_of(location.substr(0, at));
  std::string_view group = host_of(location.substr(at + 1));
  return names_a_group(group) && (source.empty() || names_a_source(source));
}

}  // namespace

host::Result<void> check_stream_address(std::string_view text) {
  // The URL parser drops tabs and line breaks that libVLC would read: none may be there, nor a
  // NUL, which would end the address.
  if (text.size() > kMaxStreamAddress || std::ranges::any_of(text, is_control))
    return host::unexpected(std::string(kInvalidAddress));
  const std::string scheme = scheme_of(text);
  if (!is_stream_scheme(scheme))
    return host::unexpected(std::string(kInvalidAddress));
  auto url = host::Url::parse(text);
  if (!url || url->hostname().empty())
    return host::unexpected(std::string(kInvalidAddress));
  if ((scheme == "udp" || scheme == "rtp") && !is_datagram_address_safe(scheme, text))
    return host::unexpected(std::string(kInvalidAddress));
  return {};
}

}  // namespace vlc
