/*
 * Tests for the session file: saving and loading it, what a failed save leaves behind, how the
 * in-memory store behaves when the file cannot be used, and how strict the reader is. TempFolder
 * gives each test its own folder. mode_of and put inspect and plant files directly. FileSizeLimit
 * simulates a full disk, so a real write fails partway. Paths come from session_file_in, and a
 * missing folder gives an empty SessionPath.
 */
#include "shell/session_store.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "host/base/files.h"
#include "shell/account_server.h"

namespace tivenza::shell {
namespace {

using fixtures::TempFolder;

// Returns the permission bits, including setuid, setgid and sticky, so 0700 compares exactly. If
// stat fails, st stays zeroed and the result is 0.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Writes the bytes raw in binary mode. The temporary stream is closed at the end of the statement,
// so the file is complete before the next line reads it.
void put(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The folder sits two levels below temp, so the save must create both "share" and the app folder
// itself. Both are checked for mode 0700.
TEST(SessionStore, SaveWritesCompactJsonPrivatelyAndLoadReadsItBack) {
  TempFolder temp;
  const std::filesystem::path dir = temp.path() / "share" / "com.tivenza.desktop";
  const SessionPath path = session_file_in(dir);
  // The username mixes a quote, a backslash, a newline, a control byte, accented letters, a slash
  // and a non-BMP emoji, to exercise every escaping rule at once.
  const Session session{42, "5f2a", "an\"a\\b\nc\x01 \u00e9t\u00e9/\U0001F600"};
  save_session(path, session);

  EXPECT_EQ(*host::read_file(dir / "session.json"),
            "{\"user_id\":42,\"sid\":\"5f2a\",\"username\":\"an\\\"a\\\\b\\nc\\u0001 "
            "\u00e9t\u00e9/\U0001F600\"}");
  EXPECT_EQ(load_session(path), session);
  // Both created folders are private, not just the last one.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir / "session.json"), 0600u);

  // A second save replaces the file and leaves nothing else in the folder.
  save_session(path, Session{-7, "", ""});
  EXPECT_EQ(*host::read_file(*path), R"({"user_id":-7,"sid":"","username":""})");
  // Exactly one entry remains, so the replacement left no temporary file beside session.json.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  EXPECT_EQ(mode_of(dir / "session.json"), 0600u);

  clear_session(path);
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_EQ(load_session(path), std::nullopt);
  clear_session(path);  // no file: nothing happens
}

// While it lives, no file of this process can grow past `bytes`: writes fail as on a full disk.
class FileSizeLimit {
 public:
  // Lowers only the soft limit (rlim_cur) and keeps the rest of saved_. It ignores SIGXFSZ, so
  // going past the limit fails the write instead of ending the test process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Copies are deleted because each copy's destructor would restore the limit and the signal
  // handler again.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // Restores the saved limit and the previous handler, so tests that run later can write normally.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit saved_{};
  void (*previous_signal_)(int) = nullptr;
};

// An 8-byte limit is too small for the new session. The failed save must not leave Marie's old
// session, which would sign the next run in as another account.
TEST(SessionStore, ASaveThatFailsLeavesNoSessionOfAnotherAccount) {
  TempFolder temp;
  const SessionPath path = session_file_in(temp.path());
  save_session(path, Session{7, "sid-7", "marie"});
  ASSERT_EQ(load_session(path), (Session{7, "sid-7", "marie"}));
  {
    FileSizeLimit full(8);
    save_session(path, Session{99, "sid-99", "lea"});
  }
  // The folder is empty afterwards: no old file and no partial temporary file.
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_EQ(load_session(path), std::nullopt);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 0);
}

// Each case makes the file unusable in a different way. The store must still return the saved
// session for this run, while a fresh store (the next run) finds nothing.
TEST(SessionStore, ASessionTheFileCannotTakeLastsForThisRunOnly) {
  TempFolder temp;
  const std::filesystem::path documents = temp.path() / "documents";
  std::filesystem::create_directory(documents);
  ASSERT_EQ(::chmod(documents.c_str(), 0755), 0);
  const Session ana{7, "sid-7", "ana"};
  const struct {
    const char* name;
    std::function<SessionPath(const std::filesystem::path&)> place;
  } cases[] = {
      {"a file in the folder's place",
       [](const std::filesystem::path& dir) {
         put(dir, "x");
         return session_file_in(dir);
       }},
      {"a link to another folder",
       [&](const std::filesystem::path& dir) {
         std::filesystem::create_directory_symlink(documents, dir);
         return session_file_in(dir);
       }},
      {"no folder", [](const std::filesystem::path&) { return session_file_in(std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = temp.path() / "com.tivenza.desktop";
    const SessionPath path = c.place(dir);
    SessionStore store(path);
    store.save(ana);
    EXPECT_EQ(store.load(), ana);
    EXPECT_EQ(SessionStore(path).load(), std::nullopt);  // the next run
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    // Removes the planted file, link or nothing, so the next case can reuse the same path.
    std::filesystem::remove(dir);
  }
  // The symlink case must not have written into, or changed the mode of, the folder it points to.
  EXPECT_TRUE(std::filesystem::is_empty(documents));
  EXPECT_EQ(mode_of(documents), 0755u);

  // A full disk: the session of this run is the one signed in last, and a save that the file
  // takes again is remembered.
  const SessionPath path = session_file_in(temp.path() / "data");
  SessionStore store(path);
  store.save(Session{99, "sid-99", "lea"});
  {
    FileSizeLimit full(8);
    store.save(ana);
  }
  // The failed save of Ana replaced Lea in memory, but the file cleanup leaves nothing on disk. A
  // later save that succeeds is visible to a new store as well.
  EXPECT_EQ(store.load(), ana);
  EXPECT_EQ(load_session(path), std::nullopt);
  store.save(Session{99, "sid-99", "lea"});
  EXPECT_EQ(SessionStore(path).load(), (Session{99, "sid-99", "lea"}));
  EXPECT_EQ(store.load(), (Session{99, "sid-99", "lea"}));
}

TEST(SessionStore, WithoutAFolderNothingIsReadOrWritten) {
  const SessionPath none = session_file_in(std::nullopt);
  EXPECT_EQ(none, std::nullopt);
  save_session(none, Session{1, "s", "u"});
  clear_session(none);
  EXPECT_EQ(load_session(none), std::nullopt);
}

// The reader accepts member keys in any order, ignores unknown members whatever their type (even
// numbers beyond double range), and accepts a three-element array in id, sid, username order. It
// refuses anything else: duplicates, missing or wrongly typed members, fractional or exponent ids,
// ids above INT64_MAX, trailing text (including a NUL), leading bytes before the value, and
// truncated input.
TEST(SessionStore, ReaderIsStrict) {
  const Session s{7, "s", "u"};
  const struct {
    std::string text;
    std::optional<Session> expected;
  } cases[] = {
      {R"({"user_id":7,"sid":"s","username":"u"})", s},
      {R"({"username":"u","sid":"s","user_id":7})", s},
      {R"({"x":{"user_id":"no","sid":[1]},"user_id":7,"y":null,"sid":"s","username":"u"})", s},
      {R"({"x":1e400,"user_id":7,"sid":"s","username":"u","y":-1e400})", s},
      {R"({"user_id":7,"sid":"s","username":"u"})" + std::string("\0x", 2), std::nullopt},
      {" \t{\"user_id\":7,\"sid\":\"s\",\"username\":\"u\"}\r\n\n\n", s},
      {R"([7,"s","u"])", s},
      {R"({"user_id":7,"sid":"\u0073","username":"\u00e9\n"})", Session{7, "s", "\u00e9\n"}},
      {R"({"user_id":0,"sid":"","username":""})", Session{0, "", ""}},
      {R"({"user_id":-5,"sid":"s","username":"u"})", Session{-5, "s", "u"}},
      {R"({"user_id":-9223372036854775808,"sid":"s","username":"u"})",
       Session{INT64_MIN, "s", "u"}},
      {R"({"user_id":9223372036854775807,"sid":"s","username":"u"})", Session{INT64_MAX, "s", "u"}},
      {R"({"user_id":9223372036854775808,"sid":"s","username":"u"})", std::nullopt},
      {R"({"user_id":7.0,"sid":"s","username":"u"})", std::nullopt},
      {R"({"user_id":7e0,"sid":"s","username":"u"})", std::nullopt},
      {R"({"user_id":"7","sid":"s","username":"u"})", std::nullopt},
      {R"({"user_id":7,"sid":"s","username":null})", std::nullopt},
      {R"({"user_id":7,"sid":["s"],"username":"u"})", std::nullopt},
      {R"({"user_id":7,"sid":"s"})", std::nullopt},
      {R"({"user_id":7,"sid":"s","username":"u","sid":"t"})", std::nullopt},
      {R"({"user_id":7,"sid":"s","username":"u"}x)", std::nullopt},
      {R"({"user_id":7,"sid":"s","username":"u"}{})", std::nullopt},
      {"\xEF\xBB\xBF{\"user_id\":7,\"sid\":\"s\",\"username\":\"u\"}", std::nullopt},
      {R"({"user_id":7,"sid":"s","username":"u")", std::nullopt},
      {R"([7,"s"])", std::nullopt},
      {R"([7,"s","u",1])", std::nullopt},
      {R"(["s",7,"u"])", std::nullopt},
      {R"({})", std::nullopt},
      {R"(null)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_session(c.text), c.expected) << c.text;
}

// A lone 0xFF byte is not valid UTF-8, so the load fails. The file is still left in place rather
// than deleted.
TEST(SessionStore, LoadRefusesFilesThatAreNotUtf8) {
  TempFolder temp;
  const SessionPath path = session_file_in(temp.path());
  put(*path, "{\"user_id\":7,\"sid\":\"s\",\"username\":\"\xFF\"}");
  EXPECT_EQ(load_session(path), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(*path));  // left as it is
  put(*path, "{\"user_id\":7,\"sid\":\"s\",\"username\":\"\xC3\xA9\"}");
  EXPECT_EQ(load_session(path), (Session{7, "s", "\u00e9"}));
}

}  // namespace
}  // namespace tivenza::shell
