// The gateway's own HTTP client: the request headers of a known IPTV player, no Referer on
// redirects, a 15 s connect and a 600 s whole-request time-out, decoded gzip and deflate bodies,
// the environment's proxies.
#pragma once

#include <chrono>
#include <string>

#include "host/base/result.h"
#include "host/net/http_client.h"

namespace tivenza::provider {

inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kRequestTimeout{600};

// Sent with every request, in this order.
host::HttpHeaders provider_default_headers();
host::HttpClientSettings provider_client_settings();
// Fails only when this machine's HTTP library cannot make a working client.
host::Result<host::HttpClient, std::string> build_provider_client();

}  // namespace tivenza::provider
