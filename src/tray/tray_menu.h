// The notification-area icon and its menu: open the main window, the online status, the
// version, start with the session, quit; and the command app_status that rewrites the status.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/app/app.h"
#include "host/app/autostart.h"
#include "host/base/semver.h"
#include "host/ipc/command.h"
#include "host/tray/tray.h"
#include "tray/autostart.h"

namespace tivenza::tray {

inline constexpr std::string_view kTrayId = "tivenza";
inline constexpr std::string_view kOpenId = "open";
inline constexpr std::string_view kStatusId = "status";
inline constexpr std::string_view kVersionId = "version";
inline constexpr std::string_view kAutostartId = "autostart";
inline constexpr std::string_view kQuitId = "quit";

inline constexpr std::string_view kOpenText = "Ouvrir Tivenza";
// Start with the session is the Run key on Windows, the session's autostart elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kAutostartText = "Lancer au d\u00e9marrage de Windows";
#else
inline constexpr std::string_view kAutostartText = "Lancer au d\u00e9marrage de la session";
#endif
inline constexpr std::string_view kQuitText = "Quitter Tivenza";
inline constexpr std::string_view kOfflineStatus = "\u25cb  Hors ligne";
inline constexpr std::string_view kOnlineStatus = "\u25cf  En ligne";
inline constexpr std::string_view kOfflineTooltip = "Tivenza \u00b7 Hors ligne";
inline constexpr std::string_view kOnlineTooltip = "Tivenza \u00b7 En ligne";
inline constexpr std::string_view kNoIconError = "ic\u00f4ne de l'application";

// "Version " followed by the package version.
std::string version_text(const host::SemVer& version);

// Managed state: the icon and its status line, for app_status. Written once by setup_tray;
// used on the main thread only.
struct TrayState {
  std::shared_ptr<host::TrayIcon> tray;
  std::shared_ptr<host::MenuItem> status;
};

// What the menu reaches beyond the application.
struct TrayServices {
  std::shared_ptr<host::AutostartStore> autostart;
  ProgramPath program;
  // Brings the main window forward (shared with the second launch).
  std::function<void(host::App&)> show_main_window;
};

// The eight entries, in order, with the autostart mark as given.
std::vector<std::shared_ptr<host::MenuItem>> build_tray_menu(const host::SemVer& version,
                                                             bool autostart_checked);

// Builds the menu and the icon with the application's tray facility and registers TrayState.
// Main thread only, once.
host::Result<void> setup_tray(host::App& app, TrayServices services);

// The menu's handler: "autostart" switches start with the session as the (already flipped)
// mark asks, and puts the mark back to what the store holds when that fails; "open" brings the
// main window forward; "quit" ends the program with 0.
void on_tray_menu_event(host::MenuItem& autostart_item,
                        host::App& app,
                        const TrayServices& services,
                        const host::MenuEvent& event);

// Sets the status line and the tooltip; failures are ignored.
void app_status(TrayState& state, bool online);

}  // namespace tivenza::tray
