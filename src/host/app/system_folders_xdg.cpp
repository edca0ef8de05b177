// The system folders on Linux: the XDG base directories and /proc.
#include <cstdlib>

#include "host/app/system_folders.h"

namespace host {
namespace {

// $name when it is set to an absolute path, else $HOME/fallback.
Result<std::filesystem::path> xdg_dir(const char* name, const char* fallback) {
  if (const char* v = std::getenv(name); v && *v == '/')
    return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/')
    return unexpected(std::string("cannot find the home folder: HOME is not set"));
  return std::filesystem::path(home) / fallback;
}

}  // namespace

Result<std::filesystem::path> user_roaming_data_folder() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> user_local_data_folder() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> running_program_file() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return unexpected("cannot find the running program: " + ec.message());
  return exe;
}

}  // namespace host
