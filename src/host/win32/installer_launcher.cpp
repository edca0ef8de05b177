/*
 * Hands a downloaded installer to the Windows shell. launch makes a new folder under the temporary
 * folder with fresh_folder and writes the bytes there with write_new_file. It then builds the
 * command with installer_command, msiexec for "msi" and the file itself otherwise, and starts it
 * with ShellExecuteExW. quote_argument and command_line produce text that CommandLineToArgvW
 * splits back into the same arguments. Each step's failure ends the launch with its own error
 * text.
 */
#include "host/win32/installer_launcher.h"

#include <windows.h>

#include <shellapi.h>

#include <fstream>
#include <random>

#include "host/base/path_text.h"
#include "host/win32/text.h"

namespace host::win32 {
namespace {

// A fresh folder under the temporary folder, made by this call (an existing one is never reused).
Result<std::filesystem::path> fresh_folder() {
  wchar_t temp[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, temp);
  // When the buffer is too small, GetTempPathW returns the size it needs, so any n above MAX_PATH
  // + 1 means the path did not fit.
  if (n == 0 || n > MAX_PATH + 1)
    return unexpected("cannot find the temporary folder: " + error_text(GetLastError()));
  std::random_device random;
  // Up to 16 random names. A name that is already taken is tried again; any other failure stops at
  // once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    wchar_t name[32];
    // Two 8-digit hex numbers after the 15-character prefix make 31 characters, and with the NUL
    // they fill the 32 slots exactly.
    swprintf(name, 32, L"tivenza-update-%08x%08x", random(), random());
    std::filesystem::path folder = std::filesystem::path(temp) / name;
    if (CreateDirectoryW(folder.c_str(), nullptr))
      return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return unexpected("cannot create a folder for the installer: " + error_text(GetLastError()));
  }
  return unexpected(std::string("cannot create a folder for the installer"));
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_NEW fails when the file exists, so nothing already there is overwritten; share mode 0
  // keeps others out while writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return unexpected("cannot write the installer: " + error_text(GetLastError()));
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    DWORD written = 0;
    // At most 1 MiB per WriteFile, so each chunk fits a DWORD; 2.5 MiB takes three writes.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  // Saved before CloseHandle can overwrite it. A failed write reports this code; otherwise the
  // code from the failed close is reported.
  const DWORD code = GetLastError();
  if (!CloseHandle(file) || !ok) {
    // Any failure deletes the partial file.
    DeleteFileW(path.c_str());
    return unexpected("cannot write the installer: " + error_text(ok ? GetLastError() : code));
  }
  return {};
}

// Each argument is widened, quoted and joined by single spaces; an empty list gives an empty
// string.
std::wstring command_line(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (const std::string& argument : arguments) {
    if (!line.empty())
      line += L' ';
    line += quote_argument(to_wide(argument));
  }
  return line;
}

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
  // An empty argument is quoted as "" so it still counts as an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    // Backslashes are only counted here, because how many get written depends on the next
    // character: for a\"b the one backslash before the quote becomes three, giving "a\\\"b".
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote gets one of its own.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, L'\\');
  return out + L'"';
}

ShellCommand installer_command(const InstallRequest& request,
                               const std::filesystem::path& installer) {
  const std::wstring program = quote_argument(to_wide(path_text(request.program)));
  if (request.bundle_type == "msi") {
    // The argument list is joined into one command line and quoted again, so msiexec receives it
    // as a single property value.
    return {L"msiexec.exe", L"/i " + quote_argument(installer.native()) +
                                L" /passive /norestart TIVENZA_RESTART=1 TIVENZA_PROGRAM=" +
                                program + L" TIVENZA_ARGUMENTS=" +
                                quote_argument(command_line(request.arguments))};
  }
  // For NSIS, the arguments follow the program, each as an argument of its own.
  std::wstring parameters = L"/P /R -- " + program;
  if (!request.arguments.empty())
    parameters += L" " + command_line(request.arguments);
  return {installer.native(), parameters};
}

Result<void> ShellInstallerLauncher::launch(const InstallRequest& request) {
  auto folder = fresh_folder();
  if (!folder)
    return unexpected(std::move(folder).error());
  const std::filesystem::path installer = *folder / to_wide(request.file_name);
  if (auto written = write_new_file(installer, request.installer); !written)
    return written;
  const ShellCommand command = installer_command(request, installer);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // SEE_MASK_FLAG_NO_UI keeps the shell's error dialogs away, so a failure comes back only as this
  // call's error.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = command.file.c_str();
  info.lpParameters = command.parameters.c_str();
  info.nShow = SW_SHOW;
  if (!ShellExecuteExW(&info))
    return unexpected("cannot start the installer: " + error_text(GetLastError()));
  return {};
}

// A new launcher per call; it holds no state.
std::shared_ptr<InstallerLauncher> installer_launcher() {
  return std::make_shared<ShellInstallerLauncher>();
}

}  // namespace host::win32
