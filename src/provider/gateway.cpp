#include "provider/gateway.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/provider_client.h"
#include "provider/provider_request.h"
#include "provider/provider_response.h"

namespace tivenza::provider {
namespace {

// The provider's Content-Type when it is there and every byte is visible ASCII or a tab.
std::string relayed_content_type(const std::string* value) {
  const bool usable = value != nullptr && std::ranges::all_of(*value, [](char c) {
                        return c == '\t' || (c >= 0x20 && c <= 0x7E);
                      });
  return usable ? *value : "application/octet-stream";
}

// The body of the final response as it arrives, on the transfer thread. Its memory is taken
// from the gateway's budget before it is allocated.
class BodyReader {
 public:
  BodyReader(std::size_t limit, MemoryBudget& budget) : limit_(limit), share_(budget) {}

  void append(const host::HttpResponseHead& head, std::string_view chunk) {
    if (chunk.size() > limit_ - bytes_.size())
      throw std::length_error("the body is longer than " + std::to_string(limit_) + " bytes");
    const std::size_t needed = bytes_.size() + chunk.size();
    if (needed > bytes_.capacity())
      grow(head, needed);
    bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // What the body's memory has taken from the budget, to be given back when it is freed.
  BudgetShare take_share() { return std::move(share_); }

 private:
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;

  void grow(const host::HttpResponseHead& head, std::size_t needed) {
    const std::size_t old = bytes_.capacity();
    std::size_t want = std::min(limit_, std::max(old * 2, kFirstBlock));
    // The announced length (of the coded body, when coded) saves regrowing; a lie costs at most
    // the limit.
    if (old == 0) {
      if (auto length = head.content_length())
        want = static_cast<std::size_t>(std::min<uint64_t>(*length, limit_));
    }
    want = std::max(want, needed);
    // The old and the new buffer live together while the bytes move.
    if (!share_.take(want))
      throw std::length_error("the gateway's memory for bodies is spent");
    bytes_.reserve(want);
    share_.give_back(old);
  }

  const std::size_t limit_;
  BudgetShare share_;
  std::vector<uint8_t> bytes_;
};

asio::awaitable<host::SchemeResponse> fetch_reply(Gateway& gateway,
                                                  const host::Url& target,
                                                  bool is_image,
                                                  std::string_view page_origin,
                                                  const host::SchemeResponder& responder) {
  auto client = gateway.provider_client();
  if (!client)
    co_return upstream_failure_response(page_origin, client_fault_body(client.error()));
  const std::string& target_text = target.href();
  BodyReader body(gateway.max_body_bytes(), gateway.memory_budget());
  host::HttpRequest request(host::HttpMethod::Get, target_text);
  request.abandoned = [responder] { return responder.cancelled(); };
  auto head = co_await client->send_streaming(
      std::move(request), [&body](const host::HttpResponseHead& head, std::string_view chunk) {
        body.append(head, chunk);
      });
  if (!head)
    co_return upstream_failure_response(page_origin, provider_error_body(head.error()));
  const int status = head->status >= 100 && head->status <= 999 ? head->status : 502;
  const std::string content_type = relayed_content_type(head->header("Content-Type"));
  const bool cacheable = is_image && status >= 200 && status <= 299;
  if (cacheable)
    gateway.image_cache().cache_image(target_text, content_type, body.bytes());
  host::SchemeResponse reply =
      provider_response(page_origin, status, content_type, body.take(), cacheable);
  reply.body_hold = body.take_share().into_hold();
  co_return reply;
}

// The reply of a fetch that ends without one of its own (a fault in the task), and of a cache hit
// that the memory budget cannot hold.
host::SchemeResponse unanswered_reply(std::string_view page_origin) {
  return upstream_failure_response(page_origin, unreachable_body());
}

}  // namespace

Gateway::Gateway(ClientBuilder build_client, GatewayLimits limits)
    : build_client_(std::move(build_client)),
      max_body_bytes_(limits.max_body_bytes),
      memory_budget_(limits.memory_budget_bytes),
      list_permits_(limits.list_permits) {}

Gateway::~Gateway() {
  std::unique_lock lock(tasks_mutex_);
  tasks_done_.wait(lock, [this] { return tasks_ == 0; });
}

host::Result<host::HttpClient, std::string> Gateway::provider_client() {
  std::lock_guard lock(client_mutex_);
  if (!client_) {
    auto built = build_client_();
    if (!built)
      return host::unexpected(std::move(built).error());
    client_ = std::move(*built);
  }
  return *client_;
}

void Gateway::task_started() {
  std::lock_guard lock(tasks_mutex_);
  ++tasks_;
}

void Gateway::task_ended() {
  std::lock_guard lock(tasks_mutex_);
  if (--tasks_ == 0)
    tasks_done_.notify_all();
}

Gateway& provider_gateway() {
  static Gateway* const gateway = new Gateway(build_provider_client);
  return *gateway;
}

namespace {

// Counts a fetch task from its spawn until its frame is gone, however it ends.
class TaskScope {
 public:
  explicit TaskScope(Gateway& gateway) : gateway_(gateway) {}
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope() { gateway_.task_ended(); }

 private:
  Gateway& gateway_;
};

}  // namespace

asio::awaitable<void> fetch_from_provider(Gateway& gateway, ProviderFetch fetch) {
  TaskScope scope(gateway);
  // Every fetch waits its turn; one that the page has given up meanwhile is dropped unfetched.
  host::Semaphore& permits = fetch.is_image ? gateway.image_permits() : gateway.list_permits();
  host::Semaphore::Permit permit = co_await permits.acquire();
  if (fetch.responder.cancelled())
    co_return;
  host::SchemeResponse reply = co_await fetch_reply(gateway, fetch.target, fetch.is_image,
                                                    fetch.page_origin, fetch.responder);
  fetch.responder.respond(std::move(reply));
  // The permit goes back now that the page has its answer.
}

void handle_provider_request(Gateway& gateway,
                             std::string_view page_origin,
                             const host::SchemeRequest& request,
                             host::SchemeResponder responder) {
  if (!from_page_origin(request, page_origin)) {
    responder.respond(foreign_origin_response(page_origin));
    return;
  }
  auto parsed = parse_provider_request(request);
  if (!parsed) {
    responder.respond(bad_request_response(page_origin));
    return;
  }
  if (parsed->is_image) {
    if (auto hit = gateway.image_cache().find_cached_image(parsed->target.href())) {
      BudgetShare share(gateway.memory_budget());
      if (!share.take(hit->body.size())) {
        responder.respond(unanswered_reply(page_origin));
        return;
      }
      host::SchemeResponse reply =
          provider_response(page_origin, 200, hit->content_type, std::move(hit->body), true);
      reply.body_hold = std::move(share).into_hold();
      responder.respond(std::move(reply));
      return;
    }
  }
  responder.set_fallback(unanswered_reply(page_origin));
  ProviderFetch fetch{std::move(parsed->target), parsed->is_image, std::move(responder),
                      std::string(page_origin)};
  gateway.task_started();
  host::spawn_detached(fetch_from_provider(gateway, std::move(fetch)));
}

void handle_provider_request(std::string_view page_origin,
                             const host::SchemeRequest& request,
                             host::SchemeResponder responder) {
  handle_provider_request(provider_gateway(), page_origin, request, std::move(responder));
}

}  // namespace tivenza::provider
