// Signing in on this device, and changing the password of the stored account.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "host/base/json.h"
#include "host/net/url.h"
#include "shell/account_client.h"
#include "shell/session_store.h"

namespace tivenza::shell {

inline constexpr std::string_view kUnexpectedReply = "Réponse inattendue du serveur.";
inline constexpr std::string_view kLoginFailed = "Connexion impossible.";
inline constexpr std::string_view kSessionExpired = "Session expirée : reconnecte-toi.";
inline constexpr std::string_view kServerUnreachable =
    "Serveur injoignable : réessaie dans un instant.";
inline constexpr std::string_view kChangeFailed = "Changement impossible.";

struct LoginReply {
  bool ok = false;
  std::optional<std::string> error;
  bool must_change = false;
  std::optional<Unreachable> unreachable;
};

// {"ok":…,"error":…,"must_change":…,"unreachable":…}, null for what is absent.
host::Json to_json(const LoginReply& reply);

// Posts the credentials to "api/auth.php"; stores the session when the server accepts them with
// a positive account id and a session id.
asio::awaitable<LoginReply> shell_login(const AccountClient& client,
                                        host::Url site,
                                        SessionStore& store,
                                        std::string username,
                                        std::string password);

// Changes the stored account's password: nothing on success, else the message to show.
asio::awaitable<std::optional<std::string>> shell_set_password(const AccountClient& client,
                                                               host::Url site,
                                                               SessionStore& store,
                                                               std::string current,
                                                               std::string next);

}  // namespace tivenza::shell
