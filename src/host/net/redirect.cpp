/*
 * Decides how the HTTP client treats a 3xx response: is_redirect picks the responses to follow,
 * follow_redirect resolves the Location and applies the refusals in order, and referer_of builds
 * the next request's Referer from the redirecting URL.
 */
#include "host/net/redirect.h"

#include <utility>

namespace host {

bool is_redirect(int status, const std::string* location) {
  switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return location != nullptr && !location->empty();
    default:
      return false;
  }
}

Result<RedirectTarget> follow_redirect(const Url& from,
                                       int status,
                                       std::string_view location,
                                       bool is_post,
                                       const RedirectRules& rules) {
  auto url = Url::parse(location, &from);
  if (!url)
    return unexpected("the redirect's location is not a URL: " + url.error());
  if (url->scheme() != "http" && url->scheme() != "https")
    return unexpected("refused a redirect to a " + std::string(url->scheme()) + " address");
  // Checked on the resolved URL, so a scheme-relative "//b.example/" from https stays https and
  // passes.
  if (!rules.https_to_http && from.scheme() == "https" && url->scheme() == "http")
    return unexpected(std::string("refused a redirect from https to http"));
  if (rules.within && !url->origin().same_as(*rules.within))
    return unexpected("refused a redirect to another origin: " + url->origin().serialize());
  // 307 and 308 keep the method and body.
  const bool becomes_get = is_post && (status == 301 || status == 302 || status == 303);
  return RedirectTarget{std::move(*url), becomes_get};
}

std::optional<std::string> referer_of(const Url& from, const Url& to) {
  if (from.scheme() == "https" && to.scheme() == "http")
    return std::nullopt;
  std::string out(from.protocol());
  out += "//";
  out += from.host();
  // Another origin gets only scheme and host plus "/"; built from parts, it never carries
  // credentials or fragment.
  if (!from.origin().same_as(to.origin()))
    return out + "/";
  out += from.pathname();
  out += from.search();
  return out;
}

}  // namespace host
