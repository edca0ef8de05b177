/*
 * Converts between UTF-16 code units and UTF-8. A high surrogate immediately followed by a low one
 * forms a pair; any other surrogate makes is_valid_utf16 fail or becomes U+FFFD. Decoding UTF-8
 * leaves validation to utf8_sequence and only assembles code points from the sequences it accepts,
 * so the encoders get only valid scalar values.
 */
#include "host/base/utf16.h"

#include "host/base/utf8.h"

namespace host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The byte count follows the thresholds. For U+00E9: 0xE9 < 0x800 gives 0xC0 | 3 = 0xC3, then 0x80
// | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// For 0x1F3AC: subtracting 0x10000 leaves 0xF3AC; its top bits 0x3C give 0xD83C and its low ten
// bits 0x3AC give 0xDFAC.
void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
    return;
  }
  c -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (c >> 10));
  out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

}  // namespace

bool is_valid_utf16(std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    // A high surrogate in the last position has no partner and falls through to false.
    if (is_high(units[i]) && i + 1 < units.size() && is_low(units[i + 1]))
      ++i;
    else if (is_high(units[i]) || is_low(units[i]))
      return false;
  }
  return true;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  // Only a lower bound: every unit yields at least one byte.
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (is_high(units[i]) && i + 1 < units.size() && is_low(units[i + 1])) {
      // Reverses append_utf16's split of a code point into two units.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (is_high(units[i]) || is_low(units[i])) {
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view bytes) {
  std::u16string out;
  // A valid sequence of n bytes never yields more than n units, so this bound avoids regrowth.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    // `bad` covers the whole rejected prefix, so a cut-short three-byte sequence costs one U+FFFD,
    // not two.
    if (len == 0) {
      out += static_cast<char16_t>(kReplacement);
      i += bad;
      continue;
    }
    auto b = [&](size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k]));
    };
    // utf8_sequence already guaranteed that the len bytes exist and lie in their allowed ranges,
    // so the bits assembled here form a valid scalar value.
    char32_t c = len == 1   ? b(0)
                 : len == 2 ? ((b(0) & 0x1F) << 6) | (b(1) & 0x3F)
                 : len == 3 ? ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)
                            : ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                                  (b(3) & 0x3F);
    append_utf16(out, c);
    i += len;
  }
  return out;
}

}  // namespace host
