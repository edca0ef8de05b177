// The provider gateway: the site's pages fetch from the user's IPTV provider through
//   provider://localhost/?u=<target, form-encoded>[&k=img]
// and get the provider's status, content type and body with headers that let the site's origin,
// and no other, read them. A request of another origin is refused; one without an Origin is
// answered with an image only. Bad requests and cached images are answered at once; every other
// request becomes a fetch task on the runtime, with at most four image fetches and 32 other
// fetches on the network at a time (the rest wait their turn, first come first served), and at
// most 768 MiB of bodies in memory for all of them together. An image fetch that receives nothing
// for 30 s fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "host/app/app_builder.h"
#include "host/base/result.h"
#include "host/net/http_client.h"
#include "host/net/url.h"
#include "host/runtime/runtime.h"
#include "provider/image_cache.h"
#include "provider/memory_budget.h"

namespace tivenza::provider {

inline constexpr std::size_t kImagePermits = 4;
inline constexpr std::size_t kListPermits = 32;
// A relayed body is held whole in memory; a longer one is a failed read.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{384} << 20;  // 384 MiB
// What the bodies of all fetches in flight may take together, from the first byte until the web
// view has read the reply; a fetch that would pass it fails.
inline constexpr std::size_t kMemoryBudgetBytes = std::size_t{768} << 20;  // 768 MiB

// An image fetch fails once it has received less than a byte a second for this long, waiting for
// the reply's head included. Lists have no such limit: a provider may take minutes to make one.
inline constexpr std::chrono::seconds kImageStallTimeout{30};

struct GatewayLimits {
  std::size_t max_body_bytes = kMaxBodyBytes;
  std::size_t memory_budget_bytes = kMemoryBudgetBytes;
  std::size_t list_permits = kListPermits;
  std::chrono::seconds image_stall_timeout = kImageStallTimeout;
};

using ClientBuilder = std::function<host::Result<host::HttpClient, std::string>()>;

// The state shared by all requests. The program has one, which lives until the process ends;
// tests make their own with the client they need.
class Gateway {
 public:
  explicit Gateway(ClientBuilder build_client, GatewayLimits limits = {});
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;
  // Waits for the fetch tasks still running.
  ~Gateway();

  // The provider client, built on first use; concurrent first uses build one. A failed build
  // leaves none, so that the next fetch tries again.
  host::Result<host::HttpClient, std::string> provider_client();

  std::size_t max_body_bytes() const { return max_body_bytes_; }
  std::chrono::seconds image_stall_timeout() const { return image_stall_timeout_; }
  MemoryBudget& memory_budget() { return memory_budget_; }
  host::Semaphore& image_permits() { return image_permits_; }
  host::Semaphore& list_permits() { return list_permits_; }
  ImageCache& image_cache() { return image_cache_; }

  // Fetch tasks under way; the gateway must outlive them.
  void task_started();
  void task_ended();

 private:
  // Owned by provider_client().
  std::mutex client_mutex_;
  ClientBuilder build_client_;
  std::optional<host::HttpClient> client_;

  const std::size_t max_body_bytes_;
  const std::chrono::seconds image_stall_timeout_;
  MemoryBudget memory_budget_;
  host::Semaphore image_permits_{kImagePermits};
  host::Semaphore list_permits_;
  ImageCache image_cache_;

  // Owned by task_started() / task_ended().
  std::mutex tasks_mutex_;
  std::condition_variable tasks_done_;
  std::size_t tasks_ = 0;
};

// One request of a fetch task, which answers it exactly once.
struct ProviderFetch {
  host::Url target;  // absolute, http or https
  bool is_image = false;
  host::SchemeResponder responder;
  std::string page_origin;   // the only origin that may read the reply, serialised
  bool images_only = false;  // a reply of another type than an image is refused
};

// Serves the pages of `page_origin` (serialised): a request with an Origin header naming another
// origin is answered 403 and nothing is fetched; one without an Origin header is answered 403,
// with nothing of the provider's reply, unless that reply is an image. Reads only the method, the
// query of the request URI and the Origin header.
void handle_provider_request(Gateway& gateway,
                             std::string_view page_origin,
                             const host::SchemeRequest& request,
                             host::SchemeResponder responder);

asio::awaitable<void> fetch_from_provider(Gateway& gateway, ProviderFetch fetch);

}  // namespace tivenza::provider
