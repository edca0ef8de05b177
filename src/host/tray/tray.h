// The tray facility: an icon in the desktop's notification area with an id, an image, a tooltip
// and a menu, and one handler for the menu's chosen entries, run on the main thread.
//
// A backend provides the facility and installs it into the application before the event loop
// starts (install_tray_facility); the program finds it with tray_facility().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/app/icon.h"
#include "host/base/result.h"
#include "host/tray/menu.h"

namespace host {

struct TrayIconSettings {
  std::string id;
  std::optional<RgbaImage> icon;
  std::string tooltip;
  std::vector<std::shared_ptr<MenuItem>> menu;  // in order
  // A left click opens the menu as a right click does.
  bool menu_on_left_click = false;
  // Runs on the main thread for every chosen enabled entry, after a check item's mark flipped.
  MenuEventHandler on_menu_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // From any thread; takes effect on the main thread in the order of the changes.
  virtual Result<void> set_tooltip(std::string tooltip) = 0;
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;
  // Main thread only. The icon shows until the process ends.
  virtual Result<std::shared_ptr<TrayIcon>> create_icon(TrayIconSettings settings) = 0;
};

// Backend side: makes `facility` the application's. A second one replaces nothing.
void install_tray_facility(App& app, std::shared_ptr<TrayFacility> facility);
// The installed facility, or null when the backend has none.
TrayFacility* tray_facility(const App& app);

}  // namespace host
