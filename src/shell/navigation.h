// Moving the main window between the start page and the site, and carrying the stored session
// across.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/base/json.h"
#include "host/base/result.h"
#include "host/net/url.h"
#include "shell/session_store.h"

namespace host {
class Window;
}

namespace tivenza::shell {

// The start page, as the host's local pages are named.
inline constexpr std::string_view kStartPage = "index.html";

inline constexpr std::string_view kNoWindow = "Fenêtre introuvable";
inline constexpr std::string_view kNoSession = "Aucune session";
inline constexpr std::string_view kUnknownPage = "Page inconnue";
inline constexpr std::string_view kInvalidSession = "Session invalide";

struct OpenReply {
  std::string url;
  int64_t user_id = 0;
  std::string sid;
};

// {"url":…,"user_id":…,"sid":…}
host::Json to_json(const OpenReply& reply);

// The reason's ASCII letters, at most the first 20 of them.
std::string filter_reason(std::string_view reason);
// Whether a return for this (filtered) reason forgets the stored session.
bool reason_ends_session(std::string_view reason);

// The site's entry page "open.php" with the stored account.
host::Result<OpenReply> shell_open(SessionStore& store, const host::Url& site);

// Sends `window` (the main window, or null when there is none) to the site's "help" or
// "signup" page.
host::Result<void> shell_page(const host::Url& site, host::Window* window, std::string_view page);

// Sends `window` back to the start page with the filtered reason in "r".
host::Result<void> shell_home(SessionStore& store, host::Window* window, std::string_view reason);

// Stores a session that a site page has opened, and sends `window` back to the start page.
host::Result<void> shell_adopt(SessionStore& store,
                               host::Window* window,
                               int64_t user_id,
                               std::string_view sid,
                               std::string_view username);

}  // namespace tivenza::shell
