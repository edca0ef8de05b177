// Semantic versions (semver.org 2.0.0): parsing and the text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when absent
  std::string build;  // dot-separated identifiers, empty when absent

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses a full version "MAJOR.MINOR.PATCH[-PRE][+BUILD]". Numbers have no leading zeros.
Result<SemVer> parse_semver(std::string_view text);

// major.minor.patch, then "-" and the pre-release and "+" and the build metadata when present.
std::string to_string(const SemVer& v);

// Precedence order of semver.org: build metadata is ignored. Returns <0, 0 or >0.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace host
