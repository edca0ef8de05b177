/*
 * Decides whether a udp location binds a literal multicast group by reading only what follows its
 * single "@". That bind text is split into a host and an optional ":port" rest. A bracketed host
 * is parsed as IPv6, a bare one as IPv4, both by inet_pton. The group test then reads the
 * address's leading bits.
 */
#include "vlc/udp_guard/multicast_bind.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace vlc {
namespace {

bool is_port(std::string_view text) {
  // More than five digits cannot be a port, and the length cap also keeps `value` from
  // overflowing; "99999" gets through the loop and fails the 65535 test.
  if (text.empty() || text.size() > 5) {
    return false;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool is_ipv4_group(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
    return false;
  }
  const uint32_t value = ntohl(address.s_addr);
  return (value >> 28) == 0xE;
}

bool is_ipv6_group(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET6, host.c_str(), &address) == 1 && address.s6_addr[0] == 0xFF;
}

}  // namespace

bool binds_multicast_group(std::string_view location) {
  const size_t at = location.find('@');
  if (at == std::string_view::npos) {
    return false;
  }
  std::string_view bind = location.substr(at + 1);
  if (bind.find('@') != std::string_view::npos) {
    return false;
  }
  std::string_view host;
  std::string_view rest;
  const bool bracketed = !bind.empty() && bind.front() == '[';
  if (bracketed) {
    const size_t close = bind.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    host = bind.substr(1, close - 1);
    rest = bind.substr(close + 1);
  } else {
    const size_t colon = bind.find(':');
    // With no colon, substr(0, npos) takes the whole bind text as the host and `rest` stays empty.
    host = bind.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : bind.substr(colon);
  }
  if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) {
    return false;
  }
  const std::string text(host);
  return bracketed ? is_ipv6_group(text) : is_ipv4_group(text);
}

}  // namespace vlc
