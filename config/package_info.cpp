/*
 * Formats a package's semantic version as the text the program shows.
 */
#include "config/package_info.h"

namespace tivenza::config {

std::string display_package_version(const PackageInfo& info) {
  return host::to_string(info.version);
}

}  // namespace tivenza::config
