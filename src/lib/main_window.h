// The main window: its settings, its page script and user agent, and its frame rule
// (main_window_frame.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/app/window.h"
#include "host/base/result.h"
#include "host/base/semver.h"
#include "lib/main_window_frame.h"

namespace host {
class App;
}

namespace tivenza {

inline constexpr std::string_view kMainWindowLabel = "tivenza";

// window.__TIVENZA_APP__={version:"0.4.6"};
std::string version_script(std::string_view version);
// TivenzaDesktop/0.4.6 (Windows NT 10.0; Win64; x64)
std::string version_user_agent(std::string_view version);

host::WindowSettings main_window_settings(const host::SemVer& version);

// Creates the main window on the start page and installs its frame handling.
host::Result<void> create_main_window(host::App& app);

}  // namespace tivenza
