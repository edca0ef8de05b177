#include "host/base/utf8.h"

namespace host {

namespace {
constexpr char kReplacement[] = "\xEF\xBF\xBD";
}

// The length of the UTF-8 sequence at s[i] when it is well formed; otherwise 0, with `bad` set to
// the number of bytes that one U+FFFD replaces (the longest valid prefix, at least one byte).
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80)
    return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0)
      lo = 0xA0;
    if (b == 0xED)
      hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0)
      lo = 0x90;
    if (b == 0xF4)
      hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size() || static_cast<unsigned char>(s[i + k]) < lo ||
        static_cast<unsigned char>(s[i + k]) > hi) {
      bad = k;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

void append_utf8_lossy(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0;
    const size_t len = utf8_sequence(s, i, bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace host
