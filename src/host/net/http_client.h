// An HTTP client on libcurl. All transfers of the process run on one transfer thread; a request
// is awaited from a coroutine and completes on the awaiting coroutine's executor (the runtime's,
// for tasks spawned on it).
//
// TLS uses the system's certificate store, proxies come from the environment (http_proxy,
// https_proxy, no_proxy...), credentials in the URL travel as Basic authorization, redirects are
// followed by the rule of redirect.h without reading their bodies, no cookies are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "host/base/result.h"

namespace host {

namespace detail {
struct HttpClientCore;
}

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The value of the first header called `name` (ASCII case-insensitive), or nullptr.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

struct HttpClientSettings {
  // Sent with every request, in this order. A header named here replaces libcurl's own header of
  // that name (Accept, User-Agent, Accept-Encoding...).
  HttpHeaders default_headers;
  std::string user_agent;  // empty: no User-Agent unless a header gives one
  // Bounds the setting up of a connection; none: libcurl's default (300 s).
  std::optional<std::chrono::milliseconds> connect_timeout;
  // One deadline per request, through redirects, until the body has been read; none: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // A request fails with a time-out once it has received less than a byte a second for this
  // long, waiting for the response head included; none: a stalled peer is waited for.
  std::optional<std::chrono::seconds> stall_timeout;
  int max_redirects = 10;
  // Across origins the Referer is the origin alone, and from https to http there is none.
  bool referer_on_redirect = true;
  // false: a redirect from an https address to an http one fails the request.
  bool https_to_http_redirects = true;
  // true: a redirect away from the origin of the request's own address fails the request, and
  // nothing is sent there.
  bool redirects_within_origin = false;
  // Advertise "gzip, deflate" and decode such bodies before the caller sees them.
  bool accept_encoding = true;
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
  // Not an aggregate on purpose: g++ 12 miscompiles aggregate temporaries written inside a
  // co_await expression, as in co_await client.send({...}).
  HttpRequest(HttpMethod method, std::string url, HttpHeaders headers = {}, std::string body = {})
      : method(method), url(std::move(url)), headers(std::move(headers)), body(std::move(body)) {}

  HttpMethod method;
  std::string url;  // absolute http or https URL
  // After the client's default headers; one with the name of a default header replaces it.
  HttpHeaders headers;
  std::string body;  // sent as is with Post (e.g. application/x-www-form-urlencoded text)
  // Sent after `headers` to the origin of `url` only: left out once a redirect leads elsewhere.
  HttpHeaders same_origin_headers;
  // Asked on the transfer thread about once a second and on every piece of data; true ends the
  // transfer with an error. Empty: the request is never abandoned.
  std::function<bool()> abandoned;
  // This request's own stall_timeout (see HttpClientSettings); none: the client's.
  std::optional<std::chrono::seconds> stall_timeout;
};

// Status line and headers of the final response, after redirects.
struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;  // in order received, names as received
  std::string url;      // the URL that answered, after redirects

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
  // The first Content-Length header when it is a plain decimal number.
  std::optional<uint64_t> content_length() const;
};

struct HttpResponse : HttpResponseHead {
  std::string body;  // decoded from gzip or deflate when so sent
};

enum class HttpErrorKind {
  Timeout,           // the connect or the whole-request time-out, or the system's own
  Connect,           // name resolution or connection failed (refused, unreachable)
  TooManyRedirects,  // more than max_redirects in a chain
  RefusedRedirect,   // a redirect that the settings or the rule of redirect.h refuse
  Other,             // TLS, protocol, bad content coding, invalid request...
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string message;
  // The final response head had arrived before the failure: the body could not be read.
  bool head_received = false;

  bool is_timeout() const { return kind == HttpErrorKind::Timeout; }
};

// Called on the transfer thread for each piece of the final response body, in order, with the
// head of that response. It must not block; an exception thrown by it ends the transfer with an
// error.
using HttpChunkCallback = std::function<void(const HttpResponseHead& head, std::string_view chunk)>;

// A handle to one client's fixed settings and connection pool; copies share them. Cheap to
// create; thread-safe; any number of requests may be under way at once.
class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings);
  // A client, or why this machine cannot make one that works: libcurl without TLS or HTTP, no
  // connection pool, or a default header that cannot be sent.
  static Result<HttpClient, std::string> build(HttpClientSettings settings);

  // Sends the request and reads the whole body.
  asio::awaitable<Result<HttpResponse, HttpError>> send(HttpRequest request) const;
  // Sends the request and hands the body to `on_chunk` as it arrives instead of keeping it.
  asio::awaitable<Result<HttpResponseHead, HttpError>> send_streaming(
      HttpRequest request,
      HttpChunkCallback on_chunk) const;

 private:
  std::shared_ptr<const detail::HttpClientCore> core_;
};

}  // namespace host
