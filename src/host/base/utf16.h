// UTF-16 text, the Windows API's, to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Well-formed UTF-16: every surrogate is half of a pair.
bool is_valid_utf16(std::u16string_view units);

// The units as UTF-8, each unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// The bytes as UTF-16, each ill-formed UTF-8 sequence replaced by U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view bytes);

}  // namespace host
