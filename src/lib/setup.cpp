/*
 * Sets up the program on a host App. It resolves the site address and adds two capabilities bound
 * to the main window's label: one for the shell and one for the site's origin. It derives the
 * update endpoint from the site, manages both as state, then creates the main window and the tray.
 * The first failing step returns its error and the later steps do not run.
 */
#include "lib/setup.h"

#include "lib/main_window.h"
#include "lib/site_address.h"

namespace tivenza {

host::Capability shell_permission_set() {
  return host::Capability{
      "tivenza-shell",
      "",
      true,
      {},
      {std::string(kMainWindowLabel)},
      {"core:window:allow-start-dragging", "core:window:allow-minimize",
       "core:window:allow-toggle-maximize", "core:window:allow-close",
       "core:window:allow-internal-toggle-maximize", "allow-shell", "allow-update"}};
}

host::Capability site_permission_set(const host::Url& site) {
  return host::Capability{
      "tivenza-site",
      "",
      false,
      {site.origin().serialize() + "/*"},
      {std::string(kMainWindowLabel)},
      {"core:window:allow-start-dragging", "core:window:allow-start-resize-dragging",
       "core:window:allow-minimize", "core:window:allow-toggle-maximize", "core:window:allow-close",
       "allow-vlc", "allow-pip", "allow-update", "allow-status", "allow-shell-home",
       "allow-shell-open", "allow-shell-adopt"}};
}

host::Result<host::Url> update_endpoint_url(const host::Url& site) {
  return host::Url::parse("api/app.php?updater=1", &site);
}

host::Result<void> setup(host::App& app, tray::TrayServices tray) {
  auto site = resolve_site_url(app);
  if (!site)
    return host::unexpected(std::move(site).error());
  if (auto ok = app.add_capability(shell_permission_set()); !ok)
    return ok;
  if (auto ok = app.add_capability(site_permission_set(*site)); !ok)
    return ok;
  auto endpoint = update_endpoint_url(*site);
  if (!endpoint)
    return host::unexpected(std::move(endpoint).error());
  // Managed before the window is created, so commands called from its pages find both states.
  app.manage<UpdateEndpoint>(UpdateEndpoint{std::move(*endpoint)});
  app.manage<SiteState>(SiteState{*site});
  if (auto ok = create_main_window(app); !ok)
    return ok;
  return tray::setup_tray(app, std::move(tray));
}

}  // namespace tivenza
