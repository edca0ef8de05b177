// The signed-in account, kept in "session.json" in the application's local data folder. Every
// operation works on the whole file afresh; none reports a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace host {
class App;
}

namespace tivenza::shell {

inline constexpr std::string_view kSessionFileName = "session.json";

struct Session {
  int64_t user_id = 0;
  std::string sid;
  std::string username;

  friend bool operator==(const Session&, const Session&) = default;
};

// The file's place; none when there is no local data folder.
using SessionPath = std::optional<std::filesystem::path>;

SessionPath session_file_path(const host::App& app);
SessionPath session_file_in(const std::optional<std::filesystem::path>& data_dir);

// {"user_id":42,"sid":"…","username":"…"}: compact, members in this order.
std::string write_session(const Session& session);
// One object holding "user_id" (a JSON integer in the signed 64-bit range), "sid" and "username"
// (strings) exactly once each, in any order, other members skipped; or the array of these three
// values in this order. Only white space may follow.
std::optional<Session> read_session(std::string_view text);

// None when there is no path, no readable file, or the file is not valid UTF-8 or not a session.
std::optional<Session> load_session(const SessionPath& path);
// Creates the missing folders (mode 0700) and replaces the file (mode 0600) through a
// temporary file in the same folder. A write that fails deletes the file instead, so that no
// earlier session stays; false then.
bool save_session(const SessionPath& path, const Session& session);
// Deletes the file; failures, a missing file included, are ignored.
void clear_session(const SessionPath& path);

// The session of this run: the file's, and, when the file cannot take a session (no folder, a
// file or link in the folder's place, a full disk), that session in memory until the program
// ends, so that the user who signed in still reaches the site; it is then not remembered.
// Managed state; its operations may run on any thread.
class SessionStore {
 public:
  explicit SessionStore(SessionPath file) : file_(std::move(file)) {}

  std::optional<Session> load() const;
  void save(const Session& session);
  void clear();

 private:
  const SessionPath file_;
  mutable std::mutex mutex_;
  std::optional<Session> unsaved_;
};

// The application's store, on the application's local data folder; made on first use and kept
// until the program ends.
SessionStore& session_store(host::App& app);

}  // namespace tivenza::shell
