// Which addresses the player opens: network streams only, never a local file or device.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/base/result.h"

namespace vlc {

inline constexpr std::string_view kInvalidAddress = "Adresse invalide";

// The longest address opened, in bytes.
inline constexpr size_t kMaxStreamAddress = 8192;

// The schemes of the network streams that libVLC plays.
inline constexpr std::string_view kStreamSchemes[] = {"http",  "https", "rtsp", "rtsps", "rtmp",
                                                      "rtmps", "rtp",   "udp",  "mms",   "mmsh",
                                                      "mmst",  "mmsu",  "srt"};

// Whether libVLC may open `text`: at most kMaxStreamAddress bytes without control characters,
// beginning with one of kStreamSchemes and "://" (in any case), and an absolute URL with a host;
// else "Adresse invalide". libVLC reads the scheme as the text before the first "://", so both
// readings name the same scheme. A udp or rtp address must listen on a multicast group (IPv4
// 224.0.0.0/4, IPv6 ff00::/8) or name a unicast source, both as IP literals: never every
// interface nor a local unicast address.
host::Result<void> check_stream_address(std::string_view text);

}  // namespace vlc
