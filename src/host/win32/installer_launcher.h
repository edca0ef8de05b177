// The Windows hand-over to a release's installer: an NSIS setup program or an MSI package,
// written into a fresh folder of its own under the user's temporary folder, then started through
// the shell's "open" verb with a visible window, in its passive mode, with the instruction to
// start the program again with its current arguments:
//
//   NSIS: <installer> /P /R -- <program> <arguments...>
//   MSI:  msiexec.exe /i <installer> /passive /norestart TIVENZA_RESTART=1
//         TIVENZA_PROGRAM=<program> TIVENZA_ARGUMENTS=<arguments as one command line>
//
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/updater/installer.h"

namespace host::win32 {

// What the shell is asked to open, and with which parameters.
struct ShellCommand {
  std::wstring file;
  std::wstring parameters;
};

ShellCommand installer_command(const InstallRequest& request,
                               const std::filesystem::path& installer);

// One argument quoted for a command line as CommandLineToArgvW reads it back.
std::wstring quote_argument(std::wstring_view argument);

class ShellInstallerLauncher final : public InstallerLauncher {
 public:
  Result<void> launch(const InstallRequest& request) override;
};

std::shared_ptr<InstallerLauncher> installer_launcher();

}  // namespace host::win32
