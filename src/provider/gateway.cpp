#include "provider/gateway.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "provider/body_buffer.h"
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

// The body of the final response as it arrives, on the transfer thread. For a request that may be
// answered with an image only, a reply of another type is refused at its first piece.
class BodyReader {
 public:
  BodyReader(std::size_t limit, MemoryBudget& budget, bool images_only)
      : body_(limit, budget), images_only_(images_only) {}

  void append(const host::HttpResponseHead& head, std::string_view chunk) {
    if (!started_) {  // the head is the same for every piece
      started_ = true;
      if (images_only_ && !is_image_type(relayed_content_type(head.header("Content-Type")))) {
        refused_ = true;
        throw std::invalid_argument("not an image");
      }
      announced_ = head.content_length();
    }
    body_.append(announced_, chunk);
  }
  bool refused() const { return refused_; }
  BodyBuffer& body() { return body_; }

 private:
  BodyBuffer body_;
  const bool images_only_;
  bool started_ = false;
  bool refused_ = false;
  std::optional<uint64_t> announced_;
};

asio::awaitable<host::SchemeResponse> fetch_reply(Gateway& gateway, const ProviderFetch& fetch) {
  const std::string_view page_origin = fetch.page_origin;
  auto client = gateway.provider_client();
  if (!client)
    co_return upstream_failure_response(page_origin, client_fault_body(client.error()));
  const std::string& target_text = fetch.target.href();
  BodyReader reader(gateway.max_body_bytes(), gateway.memory_budget(), fetch.images_only);
  host::HttpRequest request(host::HttpMethod::Get, target_text);
  request.abandoned = [responder = fetch.responder] { return responder.cancelled(); };
  // An image that stops coming gives its permit back; a list may take minutes to start.
  if (fetch.is_image)
    request.stall_timeout = gateway.image_stall_timeout();
  auto head = co_await client->send_streaming(
      std::move(request), [&reader](const host::HttpResponseHead& head, std::string_view chunk) {
        reader.append(head, chunk);
      });
  if (reader.refused())
    co_return foreign_origin_response(page_origin);
  if (!head)
    co_return upstream_failure_response(page_origin, provider_error_body(head.error()));
  const int status = head->status >= 100 && head->status <= 999 ? head->status : 502;
  const std::string content_type = relayed_content_type(head->header("Content-Type"));
  if (fetch.images_only && !is_image_type(content_type))
    co_return foreign_origin_response(page_origin);
  const bool cacheable = fetch.is_image && status >= 200 && status <= 299;
  BodyBuffer& body = reader.body();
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
      image_stall_timeout_(limits.image_stall_timeout),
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
  host::SchemeResponse reply = co_await fetch_reply(gateway, fetch);
  fetch.responder.respond(std::move(reply));
  // The permit goes back now that the page has its answer.
}

void handle_provider_request(Gateway& gateway,
                             std::string_view page_origin,
                             const host::SchemeRequest& request,
                             host::SchemeResponder responder) {
  const RequestOrigin origin = request_origin(request, page_origin);
  if (origin == RequestOrigin::foreign) {
    responder.respond(foreign_origin_response(page_origin));
    return;
  }
  auto parsed = parse_provider_request(request);
  if (!parsed) {
    responder.respond(bad_request_response(page_origin));
    return;
  }
  // Without an Origin the reply may be used by any page, as an image or, were it not one, as a
  // script or a style: only images are given.
  const bool images_only = origin == RequestOrigin::none;
  if (parsed->is_image) {
    if (auto hit = gateway.image_cache().find_cached_image(parsed->target.href())) {
      if (images_only && !is_image_type(hit->content_type)) {
        responder.respond(foreign_origin_response(page_origin));
        return;
      }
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
                      std::string(page_origin), images_only};
  gateway.task_started();
  host::spawn_detached(fetch_from_provider(gateway, std::move(fetch)));
}

}  // namespace tivenza::provider
