/*
 * Keeps one desktop entry in the autostart folder under the user's config folder. entry_path looks
 * that folder up anew at each call, and entry_readable, write and remove each start from it and
 * pass on its error.
 */
#include "host/gtk/xdg_autostart.h"

#include <system_error>

#include "host/app/system_folders.h"
#include "host/base/files.h"

namespace host::gtk {

Result<std::filesystem::path> XdgAutostartStore::entry_path() const {
  auto config = user_roaming_data_folder();
  if (!config)
    return config;
  return *config / "autostart" / file_name_;
}

bool XdgAutostartStore::entry_readable() const {
  auto path = entry_path();
  if (!path)
    return false;
  auto text = read_file(*path);
  return text && desktop_entry_readable(*text);
}

Result<void> XdgAutostartStore::write(const std::filesystem::path& program) {
  auto path = entry_path();
  if (!path)
    return unexpected(std::move(path).error());
  std::error_code ec;
  // create_directories succeeds when the folder already exists, but fails when a config folder
  // along the path is a plain file, so write stops before touching anything.
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec)
    return unexpected("cannot create " + path->parent_path().string() + ": " + ec.message());
  return write_file_atomically(*path, autostart_desktop_entry(name_, program), 0644);
}

Result<void> XdgAutostartStore::remove() {
  auto path = entry_path();
  if (!path)
    return unexpected(std::move(path).error());
  std::error_code ec;
  // filesystem::remove returns false with no error when nothing is there, so a missing entry gets
  // its own message, apart from an I/O failure.
  if (!std::filesystem::remove(*path, ec)) {
    if (ec)
      return unexpected("cannot remove " + path->string() + ": " + ec.message());
    return unexpected("no autostart entry at " + path->string());
  }
  return {};
}

}  // namespace host::gtk
