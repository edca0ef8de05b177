// Shared libraries opened at run time by full path, their functions found by exported name.
#pragma once

#include <filesystem>
#include <string>

#include "host/base/result.h"

namespace host {

// An open library; null is never a valid handle.
using LibraryHandle = void*;

class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;

  // Makes `folder` the place where the dependencies of libraries opened later are searched.
  // Loaders that resolve dependencies by the names of libraries already open do nothing here.
  virtual Result<void> set_search_folder(const std::filesystem::path& folder) = 0;
  // Opens the library at `path`, with every function resolved now. The error is the loader's
  // own description.
  virtual Result<LibraryHandle> load(const std::filesystem::path& path) = 0;
  // The address of the function exported as `name`, or the loader's description of the failure.
  virtual Result<void*> find(LibraryHandle library, const char* name) = 0;
  virtual void unload(LibraryHandle library) = 0;
};

}  // namespace host
