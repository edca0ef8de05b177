// The provider scheme's request: a GET of provider://localhost/?u=<target, form-encoded>[&k=img],
// made by a page of the one origin that the gateway serves.
#pragma once

#include <optional>
#include <string_view>

#include "host/app/app_builder.h"
#include "host/net/url.h"

namespace tivenza::provider {

struct ProviderRequest {
  host::Url target;  // absolute, http or https
  bool is_image = false;
};

// The target of the first "u" pair of the request URI's query, and whether any pair is "k=img";
// nothing for another method than GET, a URI that does not parse, no "u" pair, or a target that
// is not an http or https URL. Only the method and the URI are read.
std::optional<ProviderRequest> parse_provider_request(const host::SchemeRequest& request);

// Who made a request, from its Origin headers.
enum class RequestOrigin {
  page,     // every Origin header names the served page origin exactly
  none,     // no Origin header: an image without crossorigin, or a script or style of any page
  foreign,  // another origin; also any Origin while the page origin is opaque ("null") or empty
};
RequestOrigin request_origin(const host::SchemeRequest& request, std::string_view page_origin);

}  // namespace tivenza::provider
