// The system's folders that the path resolver builds on, and the running program file. Each
// platform defines them: system_folders_xdg.cpp on Linux, win32/system_folders.cpp on Windows.
#pragma once

#include <filesystem>

#include "host/base/result.h"

namespace host {

// The user's roaming application-data folder: $XDG_CONFIG_HOME (else ~/.config); on Windows the
// known folder RoamingAppData.
Result<std::filesystem::path> user_roaming_data_folder();

// The user's local application-data folder: $XDG_DATA_HOME (else ~/.local/share); on Windows the
// known folder LocalAppData.
Result<std::filesystem::path> user_local_data_folder();

// The full path of the running program file.
Result<std::filesystem::path> running_program_file();

}  // namespace host
