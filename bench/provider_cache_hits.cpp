// Cache hits answered by the provider scheme's handler, per second: image requests whose target
// the cache holds, each answered at once with a copy of the stored 20 KiB body. Beside it, the
// floor: the same number of 20 KiB copies alone.
//
//   build/bench/provider_cache_hits [REQUESTS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "provider/gateway.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long requests = argc > 1 ? std::atol(argv[1]) : 200'000;
  tivenza::provider::Gateway gateway([]() -> host::Result<host::HttpClient, std::string> {
    return host::unexpected(std::string("the benchmark never fetches"));
  });
  const std::vector<uint8_t> image(20 * 1024, 0x42);
  constexpr int kImages = 100;
  // As a site page asks, with its Origin.
  const std::string site = "https://tivenza.app";
  std::vector<host::SchemeRequest> asks;
  for (int i = 0; i < kImages; ++i) {
    const std::string target = "http://provider.example/logos/" + std::to_string(i) + ".png";
    gateway.image_cache().cache_image(target, "image/png", image);
    asks.push_back({"GET",
                    "provider://localhost/?u=" + host::form_urlencode_bytes(target) + "&k=img",
                    {{"Origin", site}},
                    {}});
  }

  size_t answered = 0, bytes = 0;
  const auto start = Clock::now();
  for (long i = 0; i < requests; ++i) {
    tivenza::provider::handle_provider_request(gateway, site,
                                               asks[static_cast<size_t>(i) % kImages],
                                               host::SchemeResponder([&](host::SchemeResponse r) {
                                                 answered += r.status == 200;
                                                 bytes += r.body.size();
                                               }));
  }
  const double handler = seconds_since(start);

  const auto copies_start = Clock::now();
  for (long i = 0; i < requests; ++i) {
    std::vector<uint8_t> copy = image;
    bytes += copy.size() + copy[static_cast<size_t>(i) % copy.size()];
  }
  const double copies = seconds_since(copies_start);

  if (answered != static_cast<size_t>(requests)) {
    std::fprintf(stderr, "only %zu of %ld requests were cache hits\n", answered, requests);
    return 1;
  }
  std::printf(
      "%ld cache hits in the handler: %.0f/s (goal 20000/s); 20 KiB copies alone: %.0f/s; "
      "handler / copies = %.2f\n",
      requests, requests / handler, requests / copies, copies / handler);
  return bytes == 0;
}
