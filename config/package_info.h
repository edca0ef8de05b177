// The program's package information.
#pragma once

#include <string>
#include <string_view>

#include "config/package_version.h"
#include "host/base/semver.h"

namespace tivenza::config {

struct PackageInfo {
  std::string name;
  host::SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The version as the program shows it, e.g. "0.4.6".
std::string display_package_version(const PackageInfo& info);

}  // namespace tivenza::config
