// Building and running an application on GTK and WebKitGTK.
#pragma once

#include "host/app/app_builder.h"

namespace host::gtk {

// Builds the application and runs its event loop on this thread, which becomes the main
// thread. Returns the exit code once the loop has ended (0 when the last window closed, or the
// code given to App::exit), or the error when the application cannot be built. When another
// instance already runs, hands it this launch's arguments and returns 0 without a window.
// A setup hook that fails ends the process with status 101. The application is never destroyed
// (tasks may outlive the event loop), so the caller ends the process once this returns, and
// `builder` must be kept until then.
Result<int> build_and_run(const AppBuilder& builder, HostContext context, int argc, char** argv);

}  // namespace host::gtk
