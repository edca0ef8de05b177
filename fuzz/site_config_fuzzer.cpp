// site.json: the reader gives an address or an error that says where, and an address that it
// gives is checked like any other.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "lib/site_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = tivenza::read_site_config(fuzz::text(data, size));
  if (!config) {
    FUZZ_CHECK(config.error().find(" line ") != std::string::npos);
    return 0;
  }
  auto url = tivenza::validate_site_url(config->site_url);
  if (url)
    FUZZ_CHECK(url->scheme() == "http" || url->scheme() == "https");
  return 0;
}
