// The page bridge on WebKitGTK: page scripts, the message handler in its isolated world, the
// permission check of every call, and the host's own window commands.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "host/app/app.h"

namespace host::gtk {

// A content manager for one window, carrying the bridge and the window's own page scripts.
// Calls that pass the permission check go to `handler` (program commands) or to the host's
// window commands ("plugin:window|…").
WebKitUserContentManager* make_content_manager(App& app,
                                               const WindowSettings& settings,
                                               const std::string& call_key,
                                               const CommandHandler* handler);

// A fresh random key for this run's calls.
std::string make_call_key();

}  // namespace host::gtk
