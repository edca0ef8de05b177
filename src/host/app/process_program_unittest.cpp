#include "host/app/process_program.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace host {
namespace {

// A copy of sleep(1) under a name of the test's choosing, run until the test ends.
class CopiedProgram {
 public:
  explicit CopiedProgram(const std::filesystem::path& file) : file_(file) {
    std::filesystem::copy_file("/bin/sleep", file_);
    char* argv[] = {const_cast<char*>(file_.c_str()), const_cast<char*>("600"), nullptr};
    ok_ = ::posix_spawn(&pid_, file_.c_str(), nullptr, nullptr, argv, environ) == 0;
  }
  ~CopiedProgram() {
    if (!ok_)
      return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// The program of `pid`, or a path that names the error.
ProcessProgram program_of(pid_t pid) {
  auto program = process_program(pid);
  return program ? *program : ProcessProgram{"error: " + program.error(), false};
}

TEST(ProcessProgram, NamesTheInstalledFileAndTellsWhenItWasReplaced) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "process-program-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  // A name that looks like what /proc shows for a removed file is still the file's own.
  for (const char* name : {"tivenza-desktop", "tivenza-desktop (deleted)"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = dir / name;
    CopiedProgram program(file);
    ASSERT_TRUE(program.ok());
    EXPECT_EQ(program_of(program.pid()), (ProcessProgram{file, false}));

    // An upgrade renames the new version over the file.
    std::filesystem::copy_file("/bin/sleep", dir / "new");
    std::filesystem::rename(dir / "new", file);
    EXPECT_EQ(program_of(program.pid()), (ProcessProgram{file, true}));

    std::filesystem::remove(file);
    EXPECT_EQ(program_of(program.pid()), (ProcessProgram{file, true}));
  }
  std::filesystem::remove_all(dir);

  EXPECT_FALSE(process_program(0));
}

}  // namespace
}  // namespace host
