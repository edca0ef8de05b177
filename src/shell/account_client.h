// The account server's request shape: a form POST under the site address carrying the device
// cookie, answered by one JSON object; and the connectivity probe that tells a silent server
// from a computer that is offline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "host/base/json.h"
#include "host/net/http_client.h"
#include "host/net/url.h"

namespace tivenza::shell {

inline constexpr std::string_view kAccountUserAgent = "TivenzaDesktop/0.4.6 (Windows)";
inline constexpr std::string_view kDeviceLabel = "PC Windows \u00B7 App 0.4.6";
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// A public host that accepts TCP connections on port 80; only used to tell whether the internet
// can be reached.
inline constexpr std::string_view kProbeHost = "connectivitycheck.gstatic.com";
inline constexpr uint16_t kProbePort = 80;

// The most of an answer that is kept; a longer one is not read further and counts as "server".
// Real answers are a few hundred bytes.
inline constexpr size_t kMaxAccountAnswerBytes = size_t(1) << 20;

struct AccountClientSettings {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // From sending the request until its reply has been read to the end.
  std::chrono::milliseconds total_timeout = std::chrono::seconds(20);
  std::string probe_host = std::string(kProbeHost);
  uint16_t probe_port = kProbePort;
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(4);
};

// The HTTP client of the account requests, with its settings. Copies share one connection pool.
class AccountClient {
 public:
  explicit AccountClient(AccountClientSettings settings = {});

  const AccountClientSettings& settings() const { return settings_; }
  const host::HttpClient& http() const { return http_; }

 private:
  AccountClientSettings settings_;
  host::HttpClient http_;
};

// The process-wide client, built on first use and kept until the process ends.
const AccountClient& account_client();
// Sets what the process-wide client is built with. Only before its first use: afterwards it
// returns false and changes nothing.
bool set_account_client_settings(AccountClientSettings settings);

// Why there is no answer: "server" (the server cannot be reached or answers with something
// else than a JSON object, while the internet can be reached) or "network".
struct Unreachable {
  std::string kind;

  static Unreachable server() { return {"server"}; }
  static Unreachable network() { return {"network"}; }
  friend bool operator==(const Unreachable&, const Unreachable&) = default;
};

// {"kind":"server"}
host::Json to_json(const Unreachable& unreachable);

// The server's JSON object, or why there is none.
using AccountReply = std::variant<host::Json, Unreachable>;

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// qz_dev=PC+Windows+%C2%B7+App+0.4.6
std::string device_cookie();

// The reply body as an answer: decoded as UTF-8 with U+FFFD for bad sequences, then exactly one
// JSON value, which must be an object. Nothing otherwise.
std::optional<host::Json> read_account_answer(std::string_view body);

// Connects to the probe host's first address and closes at once. Blocking: run it on the
// blocking pool.
bool internet_reachable(const AccountClientSettings& settings);

// POSTs the pairs, form-encoded in the given order, to `path` resolved against `site`. Never
// fails; the HTTP status is not looked at.
asio::awaitable<AccountReply> post_account_form(const AccountClient& client,
                                                host::Url site,
                                                std::string path,
                                                FormPairs pairs);

}  // namespace tivenza::shell
