// A launch that takes over from a running instance whose program file this launch has replaced:
// after an upgrade by hand while the program runs, starting the program starts the new version
// instead of bringing back the old one.
#pragma once

#include <gio/gio.h>

namespace host::gtk {

// `app` is registered and remote: another process holds its name. When that process runs this
// program's file as it was before the file was replaced, it is ended, and true is returned once
// the name is free. False otherwise (another program, another installation, the same file, or
// nothing could be told): the launch then hands over to it as any second launch does.
bool end_replaced_instance(GApplication* app);

}  // namespace host::gtk
