// UTF-8 checks and lossy decoding.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The length of the well-formed UTF-8 sequence at s[i]; 0 when it is ill-formed, with `bad` set
// to the number of bytes that one U+FFFD replaces (the longest valid prefix, at least one byte).
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad);

void append_utf8_lossy(std::string& out, std::string_view bytes);

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace host
