// The library loader on dlopen/dlsym.
#pragma once

#include "host/app/library_loader.h"

namespace host::posix {

// The process's one loader; it keeps no state of its own.
LibraryLoader& dynamic_loader();

}  // namespace host::posix
