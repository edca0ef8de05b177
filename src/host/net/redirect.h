// The HTTP client's rule for following a redirect: where it leads, with which method, and the
// redirects that are refused.
#pragma once

#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/net/url.h"

namespace host {

// A response that asks to be followed: a 3xx status with a Location.
bool is_redirect(int status, const std::string* location);

struct RedirectTarget {
  Url url;
  // A POST answered by 301, 302 or 303 becomes a GET without its body.
  bool becomes_get = false;
};

// Where the redirect of the response at `from` leads. Refused: a Location that is not an http or
// https URL, and, unless `allow_https_to_http`, a redirect from https to http.
Result<RedirectTarget> follow_redirect(const Url& from,
                                       int status,
                                       std::string_view location,
                                       bool is_post,
                                       bool allow_https_to_http);

// The Referer for a request that `from` redirected: its address without credentials and fragment.
std::string referer_of(const Url& from);

}  // namespace host
