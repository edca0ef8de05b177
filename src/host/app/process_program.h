// The program file that a running process was started from, as Linux's /proc names it.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "host/base/result.h"

namespace host {

struct ProcessProgram {
  // Where the file was when the process started.
  std::filesystem::path path;
  // The file there is no longer the one the process runs: replaced (an upgrade) or removed.
  bool replaced = false;

  friend bool operator==(const ProcessProgram&, const ProcessProgram&) = default;
};

// The program of process `pid`; an error when /proc does not show it (no such process, or one of
// another user).
Result<ProcessProgram> process_program(pid_t pid);

}  // namespace host
