// The HTTP client's rule for following a redirect: which responses are followed, where they
// lead, with which method and Referer, and the redirects that are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/net/url.h"

namespace host {

// A response that asks to be followed: 301, 302, 303, 307 or 308 with a Location. Any other
// status, 304 and 300 included, is a response in its own right.
bool is_redirect(int status, const std::string* location);

struct RedirectRules {
  // false: a redirect from https to http is refused.
  bool https_to_http = true;
  // When set: a redirect to any other origin is refused.
  std::optional<Origin> within;
};

struct RedirectTarget {
  Url url;
  // A POST answered by 301, 302 or 303 becomes a GET without its body.
  bool becomes_get = false;
};

// Where the redirect of the response at `from` leads. Refused: a Location that is not an http or
// https URL, and what `rules` refuse.
Result<RedirectTarget> follow_redirect(const Url& from,
                                       int status,
                                       std::string_view location,
                                       bool is_post,
                                       const RedirectRules& rules);

// The Referer for the request to `to` that `from` redirected: within the origin, `from` without
// credentials and fragment; to another origin, the origin of `from` alone; from https to http,
// none.
std::optional<std::string> referer_of(const Url& from, const Url& to);

}  // namespace host
