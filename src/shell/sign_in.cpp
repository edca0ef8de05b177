/*
 * Implements the sign-in flow and the password change against "api/auth.php", both through
 * post_account_form. A login reply is read with member() walks that tolerate any shape. A session
 * is saved to the store only when success is boolean true and a positive id and a non-empty sid
 * are present. The password change reads that stored session and sends its id and sid with the
 * form. Network failures surface as Unreachable in LoginReply and as a fixed message for the
 * password change.
 */
#include "shell/sign_in.h"

#include <cstdint>
#include <limits>

namespace tivenza::shell {
namespace {

// The member at `path` through nested objects; null when one is missing or not an object.
const host::Json& member(const host::Json& value, std::initializer_list<const char*> path) {
  // A static null, so the returned reference stays valid for the caller whatever path fails.
  static const host::Json kAbsent;
  const host::Json* at = &value;
  for (const char* key : path) {
    if (!at->is_object())
      return kAbsent;
    auto it = at->find(key);
    if (it == at->end())
      return kAbsent;
    // Steps one level down for each key. Walking {"data","user","id"} on {"data":[...]} stops at
    // the array and yields null.
    at = &*it;
  }
  return *at;
}

bool is_true(const host::Json& value) {
  return value.is_boolean() && value.get<bool>();
}

std::optional<std::string> text(const host::Json& value) {
  if (!value.is_string())
    return std::nullopt;
  return value.get<std::string>();
}

// A JSON integer in the signed 64-bit range, else 0.
int64_t account_id(const host::Json& value) {
  // An unsigned JSON number above INT64_MAX maps to 0, which the login check rejects. For example,
  // 18446744073709551615 gives 0. Floats and strings also give 0, so 42.0 and "42" are refused.
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0
                                                                          : static_cast<int64_t>(n);
  }
  if (value.is_number_integer())
    return value.get<int64_t>();
  return 0;
}

LoginReply refused(std::string error) {
  LoginReply reply;
  reply.error = std::move(error);
  return reply;
}

}  // namespace

host::Json to_json(const LoginReply& r) {
  host::Json j = host::Json::object();
  j["ok"] = r.ok;
  j["error"] = r.error ? host::Json(*r.error) : host::Json(nullptr);
  j["must_change"] = r.must_change;
  j["unreachable"] = r.unreachable ? to_json(*r.unreachable) : host::Json(nullptr);
  return j;
}

asio::awaitable<LoginReply> shell_login(const AccountClient& client,
                                        host::Url site,
                                        SessionStore& store,
                                        std::string username,
                                        std::string password) {
  FormPairs pairs = {
      {"action", "login"}, {"username", std::move(username)}, {"password", std::move(password)}};
  AccountReply reply =
      co_await post_account_form(client, std::move(site), "api/auth.php", std::move(pairs));

  // An unreachable server gives ok false with no error text. The caller tells the kind from
  // unreachable.
  if (auto* unreachable = std::get_if<Unreachable>(&reply)) {
    LoginReply out;
    out.unreachable = std::move(*unreachable);
    co_return out;
  }
  const host::Json& answer = std::get<host::Json>(reply);
  // Only a boolean true counts: "true" and 1 are refused. The server's error is shown only if it
  // is a string, so "" passes through and 7 becomes kLoginFailed.
  if (!is_true(member(answer, {"success"})))
    co_return refused(text(member(answer, {"error"})).value_or(std::string(kLoginFailed)));

  Session session;
  // The fields are read from data only. A missing or non-string username becomes empty and is
  // still stored.
  session.user_id = account_id(member(answer, {"data", "user", "id"}));
  session.sid = text(member(answer, {"data", "sid"})).value_or("");
  session.username = text(member(answer, {"data", "user", "username"})).value_or("");
  // Nothing is saved before this check, so a rejected reply keeps whatever session was stored
  // before.
  if (session.user_id <= 0 || session.sid.empty())
    co_return refused(std::string(kUnexpectedReply));

  store.save(session);
  LoginReply out;
  out.ok = true;
  // must_change is read inside data, and only a boolean true sets it.
  out.must_change = is_true(member(answer, {"data", "must_change"}));
  co_return out;
}

asio::awaitable<std::optional<std::string>> shell_set_password(const AccountClient& client,
                                                               host::Url site,
                                                               SessionStore& store,
                                                               std::string current,
                                                               std::string next) {
  // With no session, no request is sent at all.
  std::optional<Session> session = store.load();
  if (!session)
    co_return std::string(kSessionExpired);

  FormPairs pairs = {{"action", "set_password"},
                     {"user_id", std::to_string(session->user_id)},
                     {"sid", session->sid},
                     {"current_password", std::move(current)},
                     {"new_password", std::move(next)}};
  AccountReply reply =
      co_await post_account_form(client, std::move(site), "api/auth.php", std::move(pairs));

  if (std::holds_alternative<Unreachable>(reply))
    co_return std::string(kServerUnreachable);
  const host::Json& answer = std::get<host::Json>(reply);
  if (is_true(member(answer, {"success"})))
    co_return std::nullopt;
  // A non-string error falls back to kChangeFailed. A string error, even empty, is returned as is.
  co_return text(member(answer, {"error"})).value_or(std::string(kChangeFailed));
}

}  // namespace tivenza::shell
