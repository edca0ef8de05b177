// The tray facility on freedesktop desktops: a StatusNotifierItem of our own over GDBus, its menu
// exported with libdbusmenu-glib. The item registers with the StatusNotifierWatcher whenever one
// is on the session bus; without one (or without a bus) the program runs on and nothing shows.
#pragma once

#include "host/app/app.h"
#include "host/base/result.h"

namespace host::gtk {

// A plugin: installs the facility into the application. Main thread, before the event loop.
Result<void> install_status_notifier_tray(App& app);

}  // namespace host::gtk
