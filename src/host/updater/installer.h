// The hand-over to a release's installer: the one part of an update that each platform does its
// own way. The updater calls it only with bytes whose signature has verified.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"

namespace host {

struct InstallRequest {
  std::string_view installer;  // the verified installer bytes
  std::string file_name;       // a plain file name for it (no folder)
  std::string bundle_type;     // the installer kind ("run", "nsis", "msi")
  std::string install_mode;    // "passive": progress shown, no questions asked
  // What the installer starts again once it is done: the running program and its arguments.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::string version;  // the release's version
};

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;

  // Writes the installer into a fresh private folder and starts it, detached from this process,
  // in its install mode, with the instruction to start `program` again with `arguments`. An
  // error when it cannot be written or started; nothing has started then.
  virtual Result<void> launch(const InstallRequest& request) = 0;
};

}  // namespace host
