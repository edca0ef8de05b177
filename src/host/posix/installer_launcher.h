// The Linux hand-over to a release's installer, a self-extracting shell archive (makeself):
// written into a fresh folder under the temporary folder ($TMPDIR or /tmp) that only the user can
// open, as a file only the user can run, then run through sh (a temporary folder mounted noexec
// cannot start it) in a new session, detached from this process (not its child), as
//
//   sh <installer> --target <folder>/unpacked --passive -- <program> <arguments...>
//
// with standard input from /dev/null and this process's environment, standard output and error.
// The installer installs without questions, then starts <program> with <arguments>; when it
// refuses, it starts <program> with the refusal variable set (see kInstallerGaveBack). An
// installer that ends any other way, before it could do either (it could not be unpacked, say),
// is followed by a start of <program>, once this process has ended, with the refusal variable
// set to "<version><TAB>unpack<TAB><temporary folder>". The folder goes in every case.
#pragma once

#include <memory>
#include <string>

#include "host/updater/installer.h"

namespace host::posix {

// The installer's exit status when it has refused and started the program again itself.
inline constexpr int kInstallerGaveBack = 3;

class ExecutableInstallerLauncher final : public InstallerLauncher {
 public:
  explicit ExecutableInstallerLauncher(std::string refusal_variable)
      : refusal_variable_(std::move(refusal_variable)) {}
  Result<void> launch(const InstallRequest& request) override;

 private:
  std::string refusal_variable_;
};

std::shared_ptr<InstallerLauncher> installer_launcher(std::string refusal_variable);

}  // namespace host::posix
