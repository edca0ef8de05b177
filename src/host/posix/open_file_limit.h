// The process's limit on open files.
#pragma once

#include <string>

#include "host/base/result.h"

namespace host::posix {

// Raises the soft limit on open files to the hard limit; the soft limit it now has, or why not.
Result<unsigned long long, std::string> raise_open_file_limit();

}  // namespace host::posix
