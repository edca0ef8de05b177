// Which udp locations libVLC's udp access may open: those that listen on a multicast group only.
#pragma once

#include <string_view>

namespace vlc {

// Whether the udp location `location` ("[source]@bind[:port]", an IPv6 address in brackets) binds
// a literal multicast group (IPv4 224.0.0.0/4, IPv6 ff00::/8). False for everything else: no "@",
// an empty, wildcard, unicast or named bind address, or a form that does not parse.
bool binds_multicast_group(std::string_view location);

}  // namespace vlc
