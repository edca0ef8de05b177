#include "host/net/redirect.h"

#include <utility>

namespace host {

bool is_redirect(int status, const std::string* location) {
  return status >= 300 && status < 400 && location != nullptr && !location->empty();
}

Result<RedirectTarget> follow_redirect(const Url& from,
                                       int status,
                                       std::string_view location,
                                       bool is_post,
                                       bool allow_https_to_http) {
  auto url = Url::parse(location, &from);
  if (!url)
    return unexpected("the redirect's location is not a URL: " + url.error());
  if (url->scheme() != "http" && url->scheme() != "https")
    return unexpected("refused a redirect to a " + std::string(url->scheme()) + " address");
  if (!allow_https_to_http && from.scheme() == "https" && url->scheme() == "http")
    return unexpected(std::string("refused a redirect from https to http"));
  const bool becomes_get = is_post && (status == 301 || status == 302 || status == 303);
  return RedirectTarget{std::move(*url), becomes_get};
}

std::string referer_of(const Url& from) {
  std::string out(from.protocol());
  out += "//";
  out += from.host();
  out += from.pathname();
  out += from.search();
  return out;
}

}  // namespace host
