// The URL parser without a base: whatever parses serialises to a text that parses to the same
// URL, and replacing the query or fragment keeps that true.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "host/net/url.h"

namespace {

// `url` read back from its serialisation is the same URL, component by component.
void check_reparses(const host::Url& url) {
  auto again = host::Url::parse(url.href());
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->href() == url.href());
  FUZZ_CHECK(again->scheme() == url.scheme());
  FUZZ_CHECK(again->username() == url.username());
  FUZZ_CHECK(again->password() == url.password());
  FUZZ_CHECK(again->host() == url.host());
  FUZZ_CHECK(again->host_kind() == url.host_kind());
  FUZZ_CHECK(again->port_number() == url.port_number());
  FUZZ_CHECK(again->pathname() == url.pathname());
  FUZZ_CHECK(again->query() == url.query());
  FUZZ_CHECK(again->fragment() == url.fragment());
  FUZZ_CHECK(again->has_opaque_path() == url.has_opaque_path());
  FUZZ_CHECK(again->origin().serialize() == url.origin().serialize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  auto url = host::Url::parse(input);
  if (!url) {
    FUZZ_CHECK(!url.error().empty());
    return 0;
  }
  FUZZ_CHECK(url->href().starts_with(url->protocol()));
  FUZZ_CHECK(url->has_host() ==
             (!url->hostname().empty() || url->host_kind() == host::HostKind::kEmpty));
  check_reparses(*url);
  (void)url->query_pairs();

  host::Url with_query = *url;
  with_query.set_query(input);
  FUZZ_CHECK(with_query.query().has_value());
  FUZZ_CHECK(with_query.fragment() == url->fragment());
  check_reparses(with_query);
  with_query.set_query(std::nullopt);
  FUZZ_CHECK(!with_query.query());

  host::Url with_fragment = *url;
  with_fragment.set_fragment(input);
  FUZZ_CHECK(with_fragment.fragment().has_value());
  FUZZ_CHECK(with_fragment.query() == url->query());
  check_reparses(with_fragment);
  return 0;
}
