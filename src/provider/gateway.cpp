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

// The body of the final response as it arrives, on the transfer thread.
class BodyReader {
 public:
  explicit BodyReader(std::size_t limit) : limit_(limit) {}

  void append(const host::HttpResponseHead& head, std::string_view chunk) {
    if (bytes_.empty()) {
      // The announced length (of the coded body, when coded) saves regrowing; a lie costs at
      // most the limit.
      if (auto length = head.content_length())
        bytes_.reserve(static_cast<std::size_t>(std::min<uint64_t>(*length, limit_)));
    }
    if (chunk.size() > limit_ - bytes_.size())
      throw std::length_error("the body is longer than " + std::to_string(limit_) + " bytes");
    bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  const std::size_t limit_;
  std::vector<uint8_t> bytes_;
};

asio::awaitable<host::SchemeResponse> fetch_reply(Gateway& gateway,
                                                  const host::Url& target,
                                                  bool is_image,
                                                  std::string_view page_origin) {
  auto client = gateway.provider_client();
  if (!client)
    co_return upstream_failure_response(page_origin, client_fault_body(client.error()));
  const std::string& target_text = target.href();
  BodyReader body(gateway.max_body_bytes());
  host::HttpRequest request(host::HttpMethod::Get, target_text);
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
  co_return provider_response(page_origin, status, content_type, body.take(), cacheable);
}

}  // namespace

Gateway::Gateway(ClientBuilder build_client, std::size_t max_body_bytes)
    : build_client_(std::move(build_client)), max_body_bytes_(max_body_bytes) {}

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
  host::Semaphore::Permit permit;
  if (fetch.is_image)
    permit = co_await gateway.image_permits().acquire();
  host::SchemeResponse reply =
      co_await fetch_reply(gateway, fetch.target, fetch.is_image, fetch.page_origin);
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
      responder.respond(
          provider_response(page_origin, 200, hit->content_type, std::move(hit->body), true));
      return;
    }
  }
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
