/*
 * Builds the tray menu and icon and routes menu clicks. setup_tray takes shared_ptrs to the status
 * item (index 2) and the autostart item (index 5). It then hands the menu and a handler lambda to
 * the facility and registers TrayState. app_status later rewrites that same status item and the
 * icon tooltip. on_tray_menu_event keeps the autostart mark in line with the store after every
 * switch.
 */
#include "tray/tray_menu.h"

namespace tivenza::tray {

using host::MenuItem;

std::string version_text(const host::SemVer& version) {
  return "Version " + host::to_string(version);
}

std::vector<std::shared_ptr<MenuItem>> build_tray_menu(const host::SemVer& version,
                                                       bool autostart_checked) {
  // The order of these entries matters: setup_tray reads the status item and the autostart item by
  // their positions 2 and 5.
  return {
      MenuItem::item(std::string(kOpenId), std::string(kOpenText), true),
      MenuItem::separator(),
      MenuItem::item(std::string(kStatusId), std::string(kOfflineStatus), false),
      MenuItem::item(std::string(kVersionId), version_text(version), false),
      MenuItem::separator(),
      MenuItem::check_item(std::string(kAutostartId), std::string(kAutostartText), true,
                           autostart_checked),
      MenuItem::separator(),
      MenuItem::item(std::string(kQuitId), std::string(kQuitText), true),
  };
}

host::Result<void> setup_tray(host::App& app, TrayServices services) {
  host::TrayFacility* facility = host::tray_facility(app);
  if (!facility)
    return host::unexpected(std::string("no tray facility"));
  // The check is computed before services is moved into the handler. Without a store the mark
  // starts off.
  bool checked = services.autostart && autostart_enabled(*services.autostart);
  auto menu = build_tray_menu(app.package_version(), checked);
  std::shared_ptr<MenuItem> status = menu[2];
  std::shared_ptr<MenuItem> autostart = menu[5];

  // The icon is checked after the menu is built, but every failure returns before TrayState is
  // registered.
  if (!app.context().default_window_icon)
    return host::unexpected(std::string(kNoIconError));
  host::TrayIconSettings settings;
  settings.id = std::string(kTrayId);
  settings.icon = *app.context().default_window_icon;
  settings.tooltip = std::string(kOfflineTooltip);
  settings.menu = std::move(menu);
  settings.menu_on_left_click = true;
  // The handler keeps the autostart item alive through a shared_ptr and captures app by reference,
  // so the app must outlive the icon.
  settings.on_menu_event = [autostart, &app,
                            services = std::move(services)](const host::MenuEvent& event) {
    on_tray_menu_event(*autostart, app, services, event);
  };
  auto icon = facility->create_icon(std::move(settings));
  if (!icon)
    return host::unexpected(std::move(icon).error());
  app.manage<TrayState>(TrayState{std::move(*icon), std::move(status)});
  return {};
}

void on_tray_menu_event(MenuItem& autostart_item,
                        host::App& app,
                        const TrayServices& services,
                        const host::MenuEvent& event) {
  if (event.id == kAutostartId) {
    // The mark was already flipped by the click, so it holds the requested state. It is read
    // before the store check.
    bool wish = autostart_item.is_checked().value_or(false);
    if (!services.autostart)
      return;
    if (set_autostart(*services.autostart, wish, services.program))
      return;
    (void)autostart_item.set_checked(autostart_enabled(*services.autostart));
  } else if (event.id == kOpenId) {
    if (services.show_main_window)
      services.show_main_window(app);
  } else if (event.id == kQuitId) {
    app.exit(0);
  }
}

// Every call rewrites both texts, even when the state has not changed.
void app_status(TrayState& state, bool online) {
  (void)state.status->set_text(std::string(online ? kOnlineStatus : kOfflineStatus));
  (void)state.tray->set_tooltip(std::string(online ? kOnlineTooltip : kOfflineTooltip));
}

}  // namespace tivenza::tray
