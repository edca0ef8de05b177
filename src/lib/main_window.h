// The main window: its settings, its page script and user agent, and its frame rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/app/window.h"
#include "host/base/result.h"
#include "host/base/semver.h"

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

struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The frame rule of the non-client size calculation: true when the window procedure answers it
// itself (the proposed rectangle becomes the client area unchanged), false when it goes on to
// the default handling. `monitor` is the full rectangle of the nearest monitor, when known.
bool frame_rule_keeps_whole_monitor(bool calc_valid_rects,
                                    bool maximized,
                                    const std::optional<ScreenRect>& monitor,
                                    const ScreenRect& proposed);

}  // namespace tivenza
