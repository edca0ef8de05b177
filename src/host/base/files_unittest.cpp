#include "host/base/files.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace host {
namespace {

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
  ASSERT_TRUE(write_file_atomically(path, std::string("se\0cond", 7), 0600));
  EXPECT_EQ(*read_file(path), std::string("se\0cond", 7));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entries(), 1u);
  EXPECT_FALSE(write_file_atomically(dir_ / "missing" / "f.json", "x"));
  EXPECT_FALSE(read_file(dir_ / "missing" / "f.json"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, ConcurrentAtomicWritesLeaveOneWholeContent) {
  const auto path = dir_ / "f.json";
  std::set<std::string> contents;
  for (int i = 0; i < 8; ++i)
    contents.insert(std::string(1000 + i * 5000, char('a' + i)));
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> writers;
    for (const std::string& content : contents)
      writers.emplace_back([&path, &content] { (void)write_file_atomically(path, content); });
    for (std::thread& t : writers)
      t.join();
    ASSERT_TRUE(contents.count(*read_file(path))) << "round " << round;
    ASSERT_EQ(entries(), 1u);
  }
}

}  // namespace
}  // namespace host
