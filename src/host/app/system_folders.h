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

// The user's cache folder: $XDG_CACHE_HOME (else ~/.cache); on Windows the known folder
// LocalAppData.
Result<std::filesystem::path> user_cache_folder();

// The full path of the running program file, as it was named when the program started (the
// installed file, also once an upgrade has replaced it); on Linux an error when the file was
// already replaced at the first call.
Result<std::filesystem::path> running_program_file();

}  // namespace host
