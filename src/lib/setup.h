// The setup hook: run once on the main thread when the event loop starts.
#pragma once

#include "host/app/app.h"
#include "host/ipc/permission_authority.h"
#include "host/net/url.h"
#include "tray/tray_menu.h"

namespace tivenza {

// The update address: "api/app.php?updater=1" resolved against the site address.
struct UpdateEndpoint {
  host::Url url;
};

// The permission set of the built-in start page.
host::Capability shell_permission_set();
// The permission set of the site's pages: the site's origin followed by "/*".
host::Capability site_permission_set(const host::Url& site);

host::Result<host::Url> update_endpoint_url(const host::Url& site);

// Every step in order; the first failure ends it. `tray` is what the notification-area menu
// reaches.
host::Result<void> setup(host::App& app, tray::TrayServices tray);

}  // namespace tivenza
