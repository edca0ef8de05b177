#include "host/app/process_program.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace host {
namespace {

// What the kernel appends to the name of a file that is gone from its folder.
constexpr std::string_view kGoneSuffix = " (deleted)";

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<ProcessProgram> process_program(pid_t pid) {
  const std::filesystem::path link = "/proc/" + std::to_string(pid) + "/exe";
  std::error_code ec;
  const std::filesystem::path named = std::filesystem::read_symlink(link, ec);
  struct stat running {};
  if (ec || ::stat(link.c_str(), &running) != 0)
    return unexpected("cannot find the program of process " + std::to_string(pid) + ": " +
                      (ec ? ec.message() : std::string(std::strerror(errno))));
  // The name is the file's own as long as that path still leads to the running file, whatever
  // the name says.
  struct stat there {};
  if (::stat(named.c_str(), &there) == 0 && same_file(running, there))
    return ProcessProgram{named, false};
  std::string path = named.string();
  if (path.ends_with(kGoneSuffix))
    path.resize(path.size() - kGoneSuffix.size());
  return ProcessProgram{std::move(path), true};
}

}  // namespace host
