// Child processes for the end-to-end harness: fork and exec with an exact environment, standard
// streams and passed descriptors, no shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.h"

namespace tivenza::e2e {

using Environment = std::map<std::string, std::string>;

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is a path, or a name looked up in this process's PATH
  Environment env;                // the child's whole environment
  std::filesystem::path cwd;      // empty: this process's
  int stdin_fd = -1;              // -1: /dev/null
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::vector<int> pass_fds;  // become descriptors 3, 4, ... of the child; all others are closed
  // The child gets SIGKILL when the thread that spawned it ends (helpers such as Xvfb, so that
  // they do not outlive a crashed test).
  bool kill_with_parent = false;
};

// The path of an executable: name itself when it holds a '/', else the first match in PATH.
host::Result<std::filesystem::path> find_program(const std::string& name);

// A started child, in its own process group. Exit statuses are the exit code, or minus the signal
// that ended it.
class Child {
 public:
  static host::Result<Child> spawn(const SpawnOptions& options);

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();  // terminate() when still running, then kills what is left in its process group

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The exit status once the child has ended, waiting up to timeout; nothing while it runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL when it has not ended after grace. Returns the exit status.
  int terminate(std::chrono::milliseconds grace);

 private:
  std::optional<int> reap(bool block);
  void end();

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end, capturing both output streams.
struct CommandOutput {
  int status = 0;
  std::string out;
  std::string err;
};
host::Result<CommandOutput> run_command(const std::vector<std::string>& argv,
                                        const Environment& env,
                                        std::chrono::milliseconds timeout);

// Reads up to the first newline from fd (which it then closes), or fails after timeout or at
// end of file.
host::Result<std::string> read_line(int fd, std::chrono::milliseconds timeout);

}  // namespace tivenza::e2e
