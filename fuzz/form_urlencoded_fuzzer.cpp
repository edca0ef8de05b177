// The form decoder: the pairs it reads are UTF-8 and survive the serialiser and a second read.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "host/base/utf8.h"
#include "host/net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const auto pairs = host::parse_form_urlencoded(input);
  for (const auto& [name, value] : pairs) {
    FUZZ_CHECK(host::is_valid_utf8(name));
    FUZZ_CHECK(host::is_valid_utf8(value));
  }
  FUZZ_CHECK(host::parse_form_urlencoded(host::serialize_form_urlencoded(pairs)) == pairs);

  // Percent-decoding only shortens; encoding any bytes as a value reads back as those bytes.
  FUZZ_CHECK(host::percent_decode(input).size() <= input.size());
  const auto one = host::parse_form_urlencoded("v=" + host::form_urlencode_bytes(input));
  FUZZ_CHECK(one.size() == 1);
  FUZZ_CHECK(one[0].second == host::utf8_lossy(input));
  return 0;
}
