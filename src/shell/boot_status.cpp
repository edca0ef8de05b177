/*
 * Builds the boot status that the start page asks for. shell_boot reads the store, posts the
 * session and version with post_account_form, then reads the store again after any clearing, so
 * the username is null once the answer has ended the session. The reply holds either the answer
 * object or its Unreachable kind, never both, and to_json writes null for whichever is absent.
 */
#include "shell/boot_status.h"

namespace tivenza::shell {

host::Json to_json(const BootReply& r) {
  host::Json j = host::Json::object();
  j["version"] = r.version;
  // Through the sorted-map form of the JSON type: object members by name, byte order.
  j["status"] = r.status ? host::Json(nlohmann::json(*r.status)) : host::Json(nullptr);
  j["unreachable"] = r.unreachable ? to_json(*r.unreachable) : host::Json(nullptr);
  j["username"] = r.username ? host::Json(*r.username) : host::Json(nullptr);
  return j;
}

asio::awaitable<BootReply> shell_boot(const AccountClient& client,
                                      host::Url site,
                                      SessionStore& store,
                                      std::string version) {
  std::optional<Session> stored = store.load();
  // Without a stored session both pairs are still sent, empty, giving "user_id=&sid=&v=0.4.6".
  FormPairs pairs = {{"user_id", stored ? std::to_string(stored->user_id) : std::string()},
                     {"sid", stored ? stored->sid : std::string()},
                     {"v", version}};
  AccountReply reply =
      co_await post_account_form(client, std::move(site), "api/status.php", std::move(pairs));

  BootReply out;
  out.version = std::move(version);
  if (auto* answer = std::get_if<host::Json>(&reply)) {
    auto it = answer->find("session");
    // Only these exact strings at the top level match; "Suspended", 7 or a nested "session" leave
    // the store alone.
    if (it != answer->end() && it->is_string() && (*it == "suspended" || *it == "revoked"))
      store.clear();
    out.status = std::move(*answer);
  } else {
    // An unreachable server keeps the stored session.
    out.unreachable = std::get<Unreachable>(std::move(reply));
  }
  if (std::optional<Session> now = store.load())
    out.username = std::move(now->username);
  co_return out;
}

}  // namespace tivenza::shell
