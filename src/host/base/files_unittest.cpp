/*
 * Tests the file helpers, each test in a fresh temporary folder. Atomic writes are checked for
 * content and mode, for leftover temporaries, concurrent writers, failed syncs and stale
 * temporaries; reads for taking only bounded regular files without blocking; private reads and
 * folders for tightening modes only on what they accept. A replacement fsync lets a test make
 * syncs fail, and a count of /proc/self/fd entries shows that no failing path keeps a descriptor
 * open.
 */
#include "host/base/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Failing syncs on demand: this definition takes the place of the C library's for the whole
// test program.
std::atomic<bool> g_fail_fsync{false};
// While g_fail_fsync is off, each call goes to the next fsync in symbol lookup order, the C
// library's, resolved once through dlsym with RTLD_NEXT; while it is on, every call fails with
// EIO, which write_file_atomically reports as "cannot write".
extern "C" int fsync(int fd) {
  if (g_fail_fsync) {
    errno = EIO;
    return -1;
  }
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace host {
namespace {

// The iterator holds a descriptor of its own on /proc/self/fd while counting, but it does so in
// every call, so two counts taken around some code differ only by what that code left open.
size_t open_descriptors() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// The permission bits of `p`, or 01000 when it cannot be read.
unsigned mode(const std::filesystem::path& p) {
  struct stat st {};
  // 01000 matches none of the modes the tests expect (0600, 0644, 0700, 0755), so a path that
  // cannot be looked at fails every such comparison.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
}

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "host-files-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~FilesTest() override { std::filesystem::remove_all(dir_); }

  size_t entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  std::filesystem::path dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesTheFileWithTheGivenMode) {
  const auto path = dir_ / "f.json";
  ASSERT_TRUE(write_file_atomically(path, "first", 0644));
  // The second content holds a NUL byte, and its mode 0600 replaces the first write's 0644 because
  // a new temporary is renamed over the file rather than the file being rewritten.
  ASSERT_TRUE(write_file_atomically(path, std::string("se\0cond", 7), 0600));
  EXPECT_EQ(*read_file(path), std::string("se\0cond", 7));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entries(), 1u);
  // The folder cannot be opened, so the write fails before any temporary exists and the count
  // stays 1.
  EXPECT_FALSE(write_file_atomically(dir_ / "missing" / "f.json", "x"));
  EXPECT_FALSE(read_file(dir_ / "missing" / "f.json"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, ReadsOnlyARegularFileOfBoundedSizeAndNeverWaits) {
  const std::string bound(kMaxReadFileBytes, 'b');
  std::ofstream(dir_ / "small") << "small";
  std::ofstream(dir_ / "empty");
  std::ofstream(dir_ / "bound") << bound;
  std::ofstream(dir_ / "over") << bound << 'o';
  std::filesystem::create_symlink(dir_ / "small", dir_ / "link");
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
  std::filesystem::create_symlink(dir_ / "missing", dir_ / "dangling");
  // The FIFO has no writer: read_file's non-blocking open returns at once, and fstat then refuses
  // it as not regular.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: an error
  } cases[] = {
      {"small", "small"},        {"empty", ""},
      {"bound", bound},          {"link", "small"},
      {"over", std::nullopt},    {"zero", std::nullopt},
      {"fifo", std::nullopt},    {"folder", std::nullopt},
      {"missing", std::nullopt}, {"dangling", std::nullopt},
  };
  // The descriptor count around all ten reads shows that each refusal path closes what it opened.
  const size_t before = open_descriptors();
  for (const Case& c : cases) {
    auto read = read_file(dir_ / c.name);
    if (c.content) {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      // Compared as a bool, so a mismatch reports only the case name instead of printing a 1 MiB
      // string.
      EXPECT_EQ(*read == *c.content, true) << c.name;
    } else {
      EXPECT_FALSE(read) << c.name;
    }
  }
  // A device is refused by what it is, whatever its size.
  EXPECT_NE(read_file("/dev/null").error().find("not a regular file"), std::string::npos);
  // A bound of the caller's own.
  EXPECT_EQ(*read_file(dir_ / "small", 5), "small");
  EXPECT_FALSE(read_file(dir_ / "small", 4));
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(FilesTest, APrivateReadLeavesTheFileTheUsersAlone) {
  std::ofstream(dir_ / "open") << "open";
  std::ofstream(dir_ / "target") << "target";
  std::filesystem::create_symlink(dir_ / "target", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  for (const char* name : {"open", "target", "fifo"})
    ASSERT_EQ(::chmod((dir_ / name).c_str(), 0644), 0);

  EXPECT_EQ(*read_private_file(dir_ / "open"), "open");
  EXPECT_EQ(mode(dir_ / "open"), 0600u);
  // The file a link names is the one read, so it is the one made private.
  EXPECT_EQ(*read_private_file(dir_ / "link"), "target");
  EXPECT_EQ(mode(dir_ / "target"), 0600u);
  // What is refused is left as it was.
  EXPECT_FALSE(read_private_file(dir_ / "fifo"));
  // The mode stays 0644 because the regular-file check comes before any fchmod.
  EXPECT_EQ(mode(dir_ / "fifo"), 0644u);
  // The plain read changes nothing.
  ASSERT_EQ(::chmod((dir_ / "open").c_str(), 0644), 0);
  EXPECT_EQ(*read_file(dir_ / "open"), "open");
  EXPECT_EQ(mode(dir_ / "open"), 0644u);
}

TEST_F(FilesTest, ConcurrentAtomicWritesLeaveOneWholeContent) {
  const auto path = dir_ / "f.json";
  std::set<std::string> contents;
  // Eight contents of distinct letters and lengths, 1000 to 36000 bytes, so a torn or mixed write
  // would match none of them.
  for (int i = 0; i < 8; ++i)
    contents.insert(std::string(1000 + i * 5000, char('a' + i)));
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> writers;
    for (const std::string& content : contents)
      writers.emplace_back(
          [&path, &content] { EXPECT_TRUE(write_file_atomically(path, content)); });
    for (std::thread& t : writers)
      t.join();
    ASSERT_TRUE(contents.count(*read_file(path))) << "round " << round;
    ASSERT_EQ(entries(), 1u);
  }
}

TEST_F(FilesTest, AFailedSyncKeepsTheOldContentAndNoDescriptor) {
  const auto path = dir_ / "f.json";
  ASSERT_TRUE(write_file_atomically(path, "old"));
  const size_t before = open_descriptors();
  // With every sync failing, each of the three writes must unlink its temporary, close its
  // descriptor and leave the old content in place.
  g_fail_fsync = true;
  for (int i = 0; i < 3; ++i) {
    auto written = write_file_atomically(path, "new");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("cannot write"), std::string::npos) << written.error();
  }
  g_fail_fsync = false;
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(*read_file(path), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, TheNextWriteRemovesTemporariesThatKilledWritesLeft) {
  const auto path = dir_ / "f.json";
  // Only names made of "f.json", ".tmp-" and exactly six characters count as this file's
  // temporaries: the one for g.json, the one with a seven-character suffix and the backup stay.
  for (const char* name : {"f.json.tmp-a1B2c3", "f.json.tmp-zzzzzz", "g.json.tmp-a1B2c3",
                           "f.json.tmp-toolong", "f.json.bak"})
    std::ofstream(dir_ / name) << "partial";
  ASSERT_TRUE(write_file_atomically(path, "whole"));
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"f.json", "g.json.tmp-a1B2c3", "f.json.tmp-toolong",
                                         "f.json.bak"}));

  // While another write is under way in the folder, its temporary is left alone.
  std::ofstream(dir_ / "f.json.tmp-q9Q9q9") << "being written";
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // flock locks belong to the open file description, so this separate open's shared lock makes the
  // write's exclusive LOCK_NB attempt fail, while the write's own shared lock is still granted.
  ASSERT_EQ(::flock(folder, LOCK_SH), 0);
  ASSERT_TRUE(write_file_atomically(path, "again"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "f.json.tmp-q9Q9q9"));
  ::close(folder);
  ASSERT_TRUE(write_file_atomically(path, "and again"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "f.json.tmp-q9Q9q9"));
  EXPECT_EQ(*read_file(path), "and again");
}

TEST_F(FilesTest, PrivateFoldersAreMadeAndTightened) {
  const mode_t umask_was = ::umask(0);  // a lax umask must not loosen what is made
  ASSERT_TRUE(make_private_folder(dir_ / "a" / "b" / "c"));
  ::umask(umask_was);
  for (const char* p : {"a", "a/b", "a/b/c"})
    EXPECT_EQ(mode(dir_ / p), 0700u) << p;

  ASSERT_EQ(::mkdir((dir_ / "open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir_ / "open").c_str(), 0755), 0);
  ASSERT_TRUE(make_private_folder(dir_ / "open"));
  EXPECT_EQ(mode(dir_ / "open"), 0700u);

  std::ofstream(dir_ / "file") << "x";
  // stat on a path through a regular file fails with ENOTDIR, not ENOENT, so the walk up the path
  // stops with an error before anything is made.
  EXPECT_FALSE(make_private_folder(dir_ / "file" / "below"));
}

TEST_F(FilesTest, OnlyAFolderAtThePathIsTightened) {
  std::ofstream(dir_ / "file") << "x";
  ASSERT_EQ(::mkdir((dir_ / "documents").c_str(), 0755), 0);
  std::filesystem::create_symlink(dir_ / "documents", dir_ / "link");
  std::filesystem::create_symlink(dir_ / "file", dir_ / "link-to-file");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"file", "documents"})
    ASSERT_EQ(::chmod((dir_ / name).c_str(), 0644 | (name[0] == 'd' ? 0111 : 0)), 0);

  for (const char* name : {"file", "link", "link-to-file", "dangling"}) {
    // The plain file fails O_DIRECTORY with ENOTDIR; the three links are not followed under
    // O_NOFOLLOW and fail with ELOOP or ENOTDIR, both reported as not a folder. The dangling link
    // is first taken as missing, and mkdir on it reports EEXIST.
    auto made = make_private_folder(dir_ / name);
    ASSERT_FALSE(made) << name;
    EXPECT_NE(made.error().find("not a folder"), std::string::npos) << made.error();
  }
  EXPECT_EQ(mode(dir_ / "file"), 0644u);
  EXPECT_EQ(mode(dir_ / "documents"), 0755u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
}

}  // namespace
}  // namespace host
