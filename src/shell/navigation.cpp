/*
 * Carries out the start page's navigation requests: page names resolve against the site address,
 * the main window goes there or to the start page, and the SessionStore is read, saved or cleared.
 * Input is checked before the store is touched, but the store is changed before the window is
 * looked for, so a null window still leaves the session change in place. Failures return the error
 * strings of navigation.h.
 */
#include "shell/navigation.h"

#include <algorithm>

#include "host/app/window.h"

namespace tivenza::shell {
namespace {

constexpr size_t kReasonLetters = 20;
constexpr size_t kSidLength = 64;
// Counted in UTF-8 characters, not bytes.
constexpr size_t kUsernameCharacters = 100;

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The first `count` characters of UTF-8 text.
std::string_view first_characters(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes have the top bits 10, so only lead bytes count as characters.
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    // Cuts before the character at 0-based index `count`: for count 2 on "aéb", the lead byte of
    // "b" at byte 3 is reached with seen 2, giving "aé"; shorter text comes back whole.
    if (!continuation && seen++ == count)
      return text.substr(0, i);
  }
  return text;
}

host::Result<host::Url> site_page(const host::Url& site, std::string_view name) {
  // Resolved like a link, so "open.php" replaces the last segment and drops query and fragment:
  // ".../app/index.php?x=1#top" gives ".../app/open.php".
  return host::Url::parse(name, &site);
}

}  // namespace

host::Json to_json(const OpenReply& r) {
  host::Json j = host::Json::object();
  j["url"] = r.url;
  j["user_id"] = r.user_id;
  j["sid"] = r.sid;
  return j;
}

std::string filter_reason(std::string_view reason) {
  std::string letters;
  for (char c : reason) {
    // Other bytes are skipped, not stopped at: "log-out!" gives "logout", and a two-byte "é" is
    // dropped from "susépended", leaving "suspended".
    if (!is_ascii_letter(c))
      continue;
    letters += c;
    if (letters.size() == kReasonLetters)
      break;
  }
  return letters;
}

bool reason_ends_session(std::string_view reason) {
  // Case-sensitive; "Logout" and "sessions" do not end the session.
  return reason == "suspended" || reason == "session" || reason == "revoked" || reason == "logout";
}

host::Result<OpenReply> shell_open(SessionStore& store, const host::Url& site) {
  std::optional<Session> session = store.load();
  // Checked before the URL, so no store means this error whatever the site.
  if (!session)
    return host::unexpected(std::string(kNoSession));
  auto url = site_page(site, "open.php");
  if (!url)
    return host::unexpected(std::move(url).error());
  return OpenReply{url->href(), session->user_id, std::move(session->sid)};
}

host::Result<void> shell_page(const host::Url& site, host::Window* window, std::string_view page) {
  std::string_view name;
  if (page == "help")
    name = "help.php";
  else if (page == "signup")
    name = "signup.php";
  else
    return host::unexpected(std::string(kUnknownPage));
  auto url = site_page(site, name);
  if (!url)
    return host::unexpected(std::move(url).error());
  if (window == nullptr)
    return host::unexpected(std::string(kNoWindow));
  window->navigate(url->href());
  return {};
}

host::Result<void> shell_home(SessionStore& store, host::Window* window, std::string_view reason) {
  const std::string filtered = filter_reason(reason);
  // The same filtered letters decide the clearing and fill "r", so nothing in the reason can add
  // another query parameter.
  if (reason_ends_session(filtered))
    store.clear();
  if (window == nullptr)
    return host::unexpected(std::string(kNoWindow));
  window->navigate(std::string(kStartPage) + "?r=" + filtered);
  return {};
}

host::Result<void> shell_adopt(SessionStore& store,
                               host::Window* window,
                               int64_t user_id,
                               std::string_view sid,
                               std::string_view username) {
  // The length is tested first, so all_of only scans a 64-byte sid; either case of hex digit
  // passes.
  if (user_id <= 0 || sid.size() != kSidLength ||
      !std::all_of(sid.begin(), sid.end(), is_hex_digit))
    return host::unexpected(std::string(kInvalidSession));
  // The name keeps its first 100 characters without splitting a multi-byte one.
  store.save(Session{user_id, std::string(sid),
                     std::string(first_characters(username, kUsernameCharacters))});
  // The session is already stored when the window is found missing.
  if (window == nullptr)
    return host::unexpected(std::string(kNoWindow));
  window->navigate(std::string(kStartPage));
  return {};
}

}  // namespace tivenza::shell
