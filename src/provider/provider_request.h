// The provider scheme's request: a GET of provider://localhost/?u=<target, form-encoded>[&k=img].
#pragma once

#include <optional>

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

}  // namespace tivenza::provider
