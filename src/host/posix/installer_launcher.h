// The Linux hand-over to a release's installer, an executable: written into a fresh folder under
// the temporary folder ($TMPDIR or /tmp) that only the user can open, as a file only the user can
// run, then started in a new session, detached from this process (not its child), as
//
//   <installer> --passive -- <program> <arguments...>
//
// with standard input from /dev/null and this process's environment, standard output and error.
// The installer installs without questions, then starts <program> with <arguments>.
#pragma once

#include <memory>

#include "host/updater/installer.h"

namespace host::posix {

class ExecutableInstallerLauncher final : public InstallerLauncher {
 public:
  Result<void> launch(const InstallRequest& request) override;
};

std::shared_ptr<InstallerLauncher> installer_launcher();

}  // namespace host::posix
