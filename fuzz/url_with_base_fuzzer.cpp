// The URL parser against a base: the first line is the base, the rest the input. A URL that
// parses against a base stands on its own: its serialisation parses, without a base, to itself.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "host/net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const size_t newline = text.find('\n');
  if (newline == std::string_view::npos)
    return 0;
  auto base = host::Url::parse(text.substr(0, newline));
  if (!base)
    return 0;
  auto url = host::Url::parse(text.substr(newline + 1), &*base);
  if (!url) {
    FUZZ_CHECK(!url.error().empty());
    return 0;
  }
  auto again = host::Url::parse(url->href());
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->href() == url->href());
  FUZZ_CHECK(again->origin().serialize() == url->origin().serialize());
  // Resolving the serialisation against the same base changes nothing either.
  auto against_base = host::Url::parse(url->href(), &*base);
  FUZZ_CHECK(against_base);
  FUZZ_CHECK(against_base->href() == url->href());
  return 0;
}
