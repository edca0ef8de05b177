// The provider scheme's request, as the web view hands it over: the method, then after the first
// line break the request URI. A request that reads names an http or https target, and the same
// target and image flag written back as the page writes them read the same.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "provider/provider_request.h"

using tivenza::provider::parse_provider_request;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos)
    return 0;
  host::SchemeRequest request{
      std::string(input.substr(0, line_end)), std::string(input.substr(line_end + 1)), {}, {}};
  auto parsed = parse_provider_request(request);
  if (!parsed)
    return 0;
  FUZZ_CHECK(request.method == "GET");
  const host::Url& target = parsed->target;
  FUZZ_CHECK(target.scheme() == "http" || target.scheme() == "https");
  FUZZ_CHECK(target.has_host());

  host::SchemeRequest again{"GET",
                            "provider://localhost/?u=" + host::form_urlencode_bytes(target.href()) +
                                (parsed->is_image ? "&k=img" : ""),
                            {},
                            {}};
  auto reread = parse_provider_request(again);
  FUZZ_CHECK(reread);
  FUZZ_CHECK(reread->target.href() == target.href());
  FUZZ_CHECK(reread->is_image == parsed->is_image);

  // Another method is never served.
  again.method = "POST";
  FUZZ_CHECK(!parse_provider_request(again));
  return 0;
}
