/*
 * Converts between std::filesystem::path and UTF-8 text. On Windows the native wide string is
 * treated as UTF-16 code units and converted lossily in each direction; elsewhere the native
 * narrow string is copied byte for byte.
 */
#include "host/base/path_text.h"

#include "host/base/utf16.h"

namespace host {

#ifdef _WIN32
// Makes the reinterpret_cast below to char16_t match the unit size.
static_assert(sizeof(std::filesystem::path::value_type) == sizeof(char16_t));

std::string path_text(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

std::filesystem::path path_from_text(std::string_view text) {
  std::u16string units = utf8_to_utf16_lossy(text);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
}
#else
std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::string(text));
}
#endif

}  // namespace host
