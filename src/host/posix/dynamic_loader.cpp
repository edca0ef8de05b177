#include "host/posix/dynamic_loader.h"

#include <dlfcn.h>

namespace host::posix {
namespace {

// dlerror()'s text, or the call's name when the system gives none.
std::string last_error(const char* call) {
  const char* text = dlerror();
  if (text && *text)
    return text;
  return std::string(call) + " failed, but system did not report the error";
}

class DynamicLoader final : public LibraryLoader {
 public:
  // dlopen finds a library's dependencies among the libraries already open (by their sonames),
  // so opening the dependencies first by full path is all a folder needs.
  Result<void> set_search_folder(const std::filesystem::path&) override { return {}; }

  Result<LibraryHandle> load(const std::filesystem::path& path) override {
    dlerror();
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
      return handle;
    return unexpected(last_error("dlopen"));
  }

  Result<void*> find(LibraryHandle library, const char* name) override {
    dlerror();
    void* address = dlsym(library, name);
    // A symbol may legitimately be null; only dlerror() tells a failure.
    if (const char* text = dlerror())
      return unexpected(std::string(text));
    if (!address)
      return unexpected(std::string("dlsym failed, but system did not report the error"));
    return address;
  }

  void unload(LibraryHandle library) override { dlclose(library); }
};

}  // namespace

LibraryLoader& dynamic_loader() {
  static DynamicLoader loader;
  return loader;
}

}  // namespace host::posix
