// The library loader on the Windows loader: SetDllDirectoryW, LoadLibraryExW, GetProcAddress.
#pragma once

#include "host/app/library_loader.h"

namespace host::win32 {

// The process's one loader; it keeps no state of its own.
LibraryLoader& library_loader();

}  // namespace host::win32
