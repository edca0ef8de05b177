/*
 * Builds the settings for the gateway's outgoing HTTP client and the client made from them.
 */
#include "provider/provider_client.h"

namespace tivenza::provider {

host::HttpHeaders provider_default_headers() {
  return {{"Connection", "keep-alive"},
          {"Accept", "*/*"},
          {"User-Agent", "IPTVSmartersPro"},
          {"Accept-Encoding", "gzip, deflate"},
          {"Accept-Language", "fr"}};
}

host::HttpClientSettings provider_client_settings() {
  host::HttpClientSettings settings;
  settings.default_headers = provider_default_headers();
  settings.connect_timeout = kConnectTimeout;
  settings.total_timeout = kRequestTimeout;
  // At most 10 redirects are followed, with no Referer sent on any of them.
  settings.max_redirects = 10;
  settings.referer_on_redirect = false;
  settings.accept_encoding = true;
  return settings;
}

// The error string is passed through unchanged from the client builder.
host::Result<host::HttpClient, std::string> build_provider_client() {
  return host::HttpClient::build(provider_client_settings());
}

}  // namespace tivenza::provider
