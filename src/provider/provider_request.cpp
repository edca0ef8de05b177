/*
 * Reads what the page asks for from a provider scheme request and classifies who asked, from its
 * Origin headers.
 */
#include "provider/provider_request.h"

#include <strings.h>
#include <algorithm>
#include <utility>

namespace tivenza::provider {

std::optional<ProviderRequest> parse_provider_request(const host::SchemeRequest& request) {
  if (request.method != "GET")
    return std::nullopt;
  auto uri = host::Url::parse(request.url);
  if (!uri)
    return std::nullopt;
  // A URI with no query counts as an empty one, so it has no "u" pair.
  const auto pairs = host::parse_form_urlencoded(uri->query().value_or(""));
  // Only the first "u" pair is used; any later ones are ignored.
  auto u = std::ranges::find_if(pairs, [](const auto& pair) { return pair.first == "u"; });
  if (u == pairs.end())
    return std::nullopt;
  const bool is_image = std::ranges::any_of(
      pairs, [](const auto& pair) { return pair.first == "k" && pair.second == "img"; });
  auto target = host::Url::parse(u->second);
  // The target must parse as an absolute http or https URL; a relative target fails here.
  if (!target || (target->scheme() != "https" && target->scheme() != "http"))
    return std::nullopt;
  return ProviderRequest{std::move(*target), is_image};
}

RequestOrigin request_origin(const host::SchemeRequest& request, std::string_view page_origin) {
  // An empty or opaque page origin can match no header.
  const bool usable = !page_origin.empty() && page_origin != "null";
  bool named = false;
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Origin") != 0)
      continue;
    // One header that does not match is enough: with Origin headers naming the page and then
    // another origin, the answer is foreign.
    if (!usable || value != page_origin)
      return RequestOrigin::foreign;
    named = true;
  }
  return named ? RequestOrigin::page : RequestOrigin::none;
}

}  // namespace tivenza::provider
