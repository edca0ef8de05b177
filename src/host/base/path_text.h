// A path's text form, as UTF-8: the bytes of a POSIX path as they are; a Windows path's UTF-16
// with each unpaired surrogate replaced by U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace host {

std::string path_text(const std::filesystem::path& path);

// The path that a text form names (ill-formed UTF-8 becomes U+FFFD on Windows).
std::filesystem::path path_from_text(std::string_view text);

}  // namespace host
