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

// Whether a page of `page_origin` (serialised) may have the reply: every Origin header of the
// request names it exactly. A request without one is the page's own or one whose reply its page
// cannot read (an image without crossorigin); a provider document, whose own requests carry none,
// is never loaded. An opaque ("null") or empty page origin lets no request with an Origin in.
bool from_page_origin(const host::SchemeRequest& request, std::string_view page_origin);

}  // namespace tivenza::provider
