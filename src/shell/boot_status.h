// The status that the start page asks for when it opens: the account server's answer for the
// stored session and this version, and the stored account name.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "host/base/json.h"
#include "host/net/url.h"
#include "shell/account_client.h"
#include "shell/session_store.h"

namespace tivenza::shell {

struct BootReply {
  std::string version;
  std::optional<host::Json> status;  // the server's answer object
  std::optional<Unreachable> unreachable;
  std::optional<std::string> username;
};

// {"version":…,"status":…,"unreachable":…,"username":…}, null for what is absent; the members of
// every object in "status" come out in ascending byte order of their names.
host::Json to_json(const BootReply& reply);

// Posts the stored session and `version` to "api/status.php"; forgets the session when the
// answer calls it "suspended" or "revoked".
asio::awaitable<BootReply> shell_boot(const AccountClient& client,
                                      host::Url site,
                                      SessionStore& store,
                                      std::string version);

}  // namespace tivenza::shell
