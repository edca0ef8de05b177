/*
 * Sends the account server's form requests and turns any outcome into a JSON object answer or a
 * kind of failure. One leaked, process-wide client is built on first use from settings that can
 * only be changed before then. When nothing came back, a blocking TCP probe, run on the blocking
 * pool, tells a silent server from a machine without internet.
 */
#include "shell/account_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "host/base/utf8.h"
#include "host/runtime/runtime.h"

namespace tivenza::shell {
namespace {

host::HttpClientSettings http_settings(const AccountClientSettings& s) {
  host::HttpClientSettings http;
  http.user_agent = std::string(kAccountUserAgent);
  http.connect_timeout = s.connect_timeout;
  http.total_timeout = s.total_timeout;
  // The form carries the password and the session: it goes to the site's origin alone (an
  // upgrade to https included, which is another origin).
  http.redirects_within_origin = true;
  return http;
}

struct SharedClient {
  std::once_flag built;
  // Both set_account_client_settings and the one-time build take this lock, so the settings cannot
  // change while the client is being built from them.
  std::mutex mutex;  // guards `settings` and `client` being set
  AccountClientSettings settings;
  const AccountClient* client = nullptr;
};

SharedClient& shared() {
  // Deliberately leaked, like the client it holds.
  static SharedClient* const s = new SharedClient();
  return *s;
}

// Waits for a non-blocking connect to finish, at most `timeout`.
bool finish_connect(int fd, std::chrono::milliseconds timeout) {
  // Time left is worked out again on each pass, so a poll cut short by a signal retries without
  // going past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR)
      continue;
    // Zero means the time ran out; below zero is a poll error other than an interruption.
    if (n <= 0)
      return false;
    int error = 0;
    socklen_t size = sizeof error;
    // A socket becomes writable both on success and on failure, so SO_ERROR decides; a refused
    // connection, for instance, yields a non-zero error here.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

}  // namespace

AccountClient::AccountClient(AccountClientSettings settings)
    : settings_(std::move(settings)), http_(http_settings(settings_)) {}

const AccountClient& account_client() {
  SharedClient& s = shared();
  // Taking the lock inside the one-time build means a concurrent set waits, then sees a client and
  // returns false.
  std::call_once(s.built, [&s] {
    std::lock_guard lock(s.mutex);
    s.client = new AccountClient(s.settings);  // never destroyed
  });
  return *s.client;
}

bool set_account_client_settings(AccountClientSettings settings) {
  SharedClient& s = shared();
  std::lock_guard lock(s.mutex);
  if (s.client != nullptr)
    return false;
  s.settings = std::move(settings);
  return true;
}

host::Json to_json(const Unreachable& unreachable) {
  host::Json j = host::Json::object();
  j["kind"] = unreachable.kind;
  return j;
}

std::string device_cookie() {
  return "qz_dev=" + host::form_urlencode_bytes(kDeviceLabel);
}

std::optional<host::Json> read_account_answer(std::string_view body) {
  // Invalid UTF-8 is replaced before parsing, so only the JSON text itself can fail; anything but
  // an object, such as an array or null, yields nothing.
  auto value = host::parse_json(host::utf8_lossy(body));
  if (!value || !value->is_object())
    return std::nullopt;
  return std::move(*value);
}

bool internet_reachable(const AccountClientSettings& settings) {
  addrinfo hints{};
  // AF_UNSPEC accepts IPv4 or IPv6, whichever the name resolves to first.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(settings.probe_port);
  // A name that does not resolve counts as no internet.
  if (::getaddrinfo(settings.probe_host.c_str(), port.c_str(), &hints, &found) != 0)
    return false;
  if (found == nullptr)
    return false;
  // The first address only; the others are never tried.
  bool connected = false;
  // Non-blocking, so connect either succeeds at once, as can happen on loopback, or reports
  // EINPROGRESS and finish_connect waits with the probe time-out.
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          found->ai_protocol);
  if (fd >= 0) {
    if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0)
      connected = true;
    else if (errno == EINPROGRESS)
      connected = finish_connect(fd, settings.probe_timeout);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return connected;
}

asio::awaitable<AccountReply> post_account_form(const AccountClient& client,
                                                host::Url site,
                                                std::string path,
                                                FormPairs pairs) {
  // A base that takes no relative path, like a data: URL, makes no request and runs no probe.
  auto target = host::Url::parse(path, &site);
  if (!target)
    co_return Unreachable::server();

  host::HttpHeaders headers;
  headers.push_back({"Content-Type", std::string(kFormContentType)});
  // Content-Type goes before Cookie, and the cookie is the only Cookie header sent.
  headers.push_back({"Cookie", device_cookie()});
  host::HttpRequest request(host::HttpMethod::Post, target->href(), std::move(headers),
                            host::serialize_form_urlencoded(pairs));
  std::string body;
  auto keep = [&body](const host::HttpResponseHead&, std::string_view chunk) {
    // Throwing stops the read once the kept body would pass the bound: a body of exactly
    // kMaxAccountAnswerBytes is kept, one byte more is not.
    if (body.size() + chunk.size() > kMaxAccountAnswerBytes)
      throw std::length_error("the answer is too long");
    body.append(chunk);
  };
  auto response = co_await client.http().send_streaming(std::move(request), keep);

  // A reply head arrived, or a redirect was refused: the server did reply, so no probe runs.
  if (!response) {
    // The reply had begun: its body could not be read; or the server sent the request elsewhere.
    if (response.error().head_received ||
        response.error().kind == host::HttpErrorKind::RefusedRedirect)
      co_return Unreachable::server();
    // The probe takes a copy of the settings, so it does not refer to the client while it runs on
    // the blocking pool.
    auto probe = [settings = client.settings()] { return internet_reachable(settings); };
    auto reachable = co_await host::run_blocking(std::move(probe));
    // A probe that could not run counts the same as one that failed: "network".
    if (reachable && *reachable)
      co_return Unreachable::server();
    co_return Unreachable::network();
  }

  // The status is not read: a 500 whose body is a JSON object is still an answer.
  if (auto answer = read_account_answer(body))
    co_return std::move(*answer);
  co_return Unreachable::server();
}

}  // namespace tivenza::shell
