/*
 * Checks the installer hand-over against CommandLineToArgvW: that quoting round-trips, the shape
 * of the MSI command, a real launch of the program at FAKE_INSTALLER_PATH, and the failure to
 * start a file that is not a program. The launch test waits for a record file, named in an
 * environment variable, to hold the started command line.
 */
#include "host/win32/installer_launcher.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "host/win32/text.h"

namespace host::win32 {
namespace {

namespace fs = std::filesystem;

// Splits a line the way the started program reads its own command line; the array is copied and
// then freed with LocalFree.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(argv, argv + count);
  LocalFree(argv);
  return out;
}

TEST(InstallerHandOver, ArgumentsQuotedAsTheCommandLineReadsThemBack) {
  // Covers a plain word, a space, an empty argument, an embedded quote, a trailing backslash, a
  // path with a space and a trailing backslash, backslashes before a quote, and a tab.
  const std::vector<std::wstring> arguments = {L"plain",         L"with space", L"",
                                               L"quote\"inside", L"trailing\\", L"C:\\a b\\",
                                               L"\\\\\"x",       L"tab\there"};
  // A program name goes first because CommandLineToArgvW parses the first token by different
  // rules, so only argv[1] onward is compared.
  std::wstring line = L"program.exe";
  for (const auto& a : arguments)
    line += L" " + quote_argument(a);
  auto argv = split_command_line(line);
  ASSERT_EQ(argv.size(), arguments.size() + 1);
  for (size_t i = 0; i < arguments.size(); ++i)
    EXPECT_EQ(argv[i + 1], arguments[i]) << i;
  // An argument that needs no quoting is left as it is.
  EXPECT_EQ(quote_argument(L"plain"), L"plain");
}

TEST(InstallerHandOver, MsiPackageRunsThroughMsiexecInPassiveMode) {
  InstallRequest request;
  request.bundle_type = "msi";
  request.install_mode = "passive";
  request.program = L"C:\\Program Files\\Tivenza\\tivenza-desktop.exe";
  request.arguments = {"--flag", "a b"};
  // Only builds the command; nothing is started.
  ShellCommand command = installer_command(request, L"C:\\Temp\\u1\\Tivenza.msi");
  EXPECT_EQ(command.file, L"msiexec.exe");
  // The file name is prefixed so the parameters split as they would on msiexec's own command line.
  // The last element shows the twice-quoted list arriving as one argument.
  auto argv = split_command_line(L"msiexec.exe " + command.parameters);
  EXPECT_EQ(argv, (std::vector<std::wstring>{
                      L"msiexec.exe", L"/i", L"C:\\Temp\\u1\\Tivenza.msi", L"/passive",
                      L"/norestart", L"TIVENZA_RESTART=1",
                      L"TIVENZA_PROGRAM=C:\\Program Files\\Tivenza\\tivenza-desktop.exe",
                      L"TIVENZA_ARGUMENTS=--flag \"a b\""}));
}

TEST(InstallerHandOver, NsisInstallerStartedWithTheProgramAndItsArguments) {
  std::ifstream file(FAKE_INSTALLER_PATH, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  ASSERT_GT(bytes.str().size(), 0u);

  // Removed first so the wait below ends only on this run's record.
  const fs::path record = fs::temp_directory_path() / "tivenza-installer-record.txt";
  fs::remove(record);
  // The process that the shell starts inherits this environment.
  SetEnvironmentVariableW(L"TIVENZA_FAKE_INSTALLER_RECORD", record.c_str());

  const std::string installer = bytes.str();
  InstallRequest request;
  request.installer = installer;
  request.file_name = "Tivenza_0.4.7_x64-setup.exe";
  request.bundle_type = "nsis";
  request.install_mode = "passive";
  request.program = L"C:\\Program Files\\Tivenza Desktop\\tivenza-desktop.exe";
  // The last argument is UTF-8 and is expected back as the wide é.
  request.arguments = {"--minimized", "two words", "caf\xC3\xA9"};
  ASSERT_TRUE(ShellInstallerLauncher().launch(request));

  // Waits for what the installer writes, however long the machine takes.
  while (!fs::exists(record))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(record, std::ios::binary);
  std::stringstream line;
  line << in.rdbuf();
  auto argv = split_command_line(to_wide(line.str()));
  // Eight items: the installer's path, /P, /R, --, the program and the three arguments.
  ASSERT_EQ(argv.size(), 8u) << line.str();
  const fs::path started = argv[0];
  EXPECT_EQ(started.filename(), L"Tivenza_0.4.7_x64-setup.exe");
  // A folder of its own in the temporary folder.
  EXPECT_EQ((started.parent_path().parent_path() / "").lexically_normal(),
            fs::temp_directory_path().lexically_normal())
      << line.str();
  EXPECT_EQ(std::vector<std::wstring>(argv.begin() + 1, argv.end()),
            (std::vector<std::wstring>{L"/P", L"/R", L"--",
                                       L"C:\\Program Files\\Tivenza Desktop\\tivenza-desktop.exe",
                                       L"--minimized", L"two words", L"caf\u00E9"}));
}

// The bytes are written, but the shell cannot start them, so the error comes from ShellExecuteExW.
TEST(InstallerHandOver, AnInstallerThatCannotStartIsAnError) {
  InstallRequest request;
  request.installer = "not a program";
  request.file_name = "broken.exe";
  request.bundle_type = "nsis";
  auto first = ShellInstallerLauncher().launch(request);
  EXPECT_FALSE(first);
  EXPECT_NE(first.error().find("cannot start the installer"), std::string::npos) << first.error();
}

}  // namespace
}  // namespace host::win32
