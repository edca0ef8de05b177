// The system folders on Linux: the XDG base directories and /proc.
#include <unistd.h>

#include <cstdlib>

#include "host/app/process_program.h"
#include "host/app/system_folders.h"

namespace host {
namespace {

// $name when it is set to an absolute path, else $HOME/fallback: the XDG base directories ignore
// a relative path.
Result<std::filesystem::path> xdg_dir(const char* name, const char* fallback) {
  if (const char* v = std::getenv(name); v && *v == '/')
    return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/')
    return unexpected(std::string("cannot find the home folder: HOME is not an absolute path"));
  return std::filesystem::path(home) / fallback;
}

Result<std::filesystem::path> read_running_program_file() {
  auto program = process_program(::getpid());
  if (!program)
    return unexpected("cannot find the running program: " + program.error());
  if (program->replaced)
    return unexpected("cannot find the running program: " + program->path.string() +
                      " was replaced");
  return program->path;
}

}  // namespace

Result<std::filesystem::path> user_roaming_data_folder() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> user_local_data_folder() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> user_cache_folder() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

Result<std::filesystem::path> running_program_file() {
  // Read once, on the first call at start-up: once an upgrade has replaced the file, /proc no
  // longer names it, while the path read first names the installed file, the new version.
  static const Result<std::filesystem::path> file = read_running_program_file();
  return file;
}

}  // namespace host
