#include "vlc/stream_address.h"

#include <algorithm>
#include <string>

#include "host/net/url.h"

namespace vlc {
namespace {

bool is_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The scheme of kStreamSchemes that `text` begins with, followed by "://".
bool begins_with_stream_scheme(std::string_view text) {
  size_t end = text.find("://");
  if (end == std::string_view::npos)
    return false;
  std::string scheme(text.substr(0, end));
  std::ranges::transform(scheme, scheme.begin(), ascii_lower);
  return std::ranges::find(kStreamSchemes, scheme) != std::end(kStreamSchemes);
}

}  // namespace

host::Result<void> check_stream_address(std::string_view text) {
  // The URL parser drops tabs and line breaks that libVLC would read: none may be there, nor a
  // NUL, which would end the address.
  if (text.size() > kMaxStreamAddress || std::ranges::any_of(text, is_control) ||
      !begins_with_stream_scheme(text))
    return host::unexpected(std::string(kInvalidAddress));
  auto url = host::Url::parse(text);
  if (!url || url->hostname().empty())
    return host::unexpected(std::string(kInvalidAddress));
  return {};
}

}  // namespace vlc
