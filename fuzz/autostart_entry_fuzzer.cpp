// The autostart desktop entry. Any stored bytes go through the reader. Then the input split at
// its first NUL byte is a name and a program path: the entry written for them has exactly its
// four lines, reads back as stored when both are text, and its values read by the rules of the
// desktop entry format (escapes, then Exec's quoting and field codes) give the name and the path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "check.h"
#include "host/app/autostart.h"
#include "host/base/utf8.h"

namespace {

// A string value: \s, \n, \t, \r and \\ are the only escapes.
std::optional<std::string> unescape_value(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size())
      return std::nullopt;
    switch (value[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// An Exec value that is one quoted argument: inside the quotes '"', '`', '$' and '\' follow a
// backslash, and "%%" is a '%'.
std::optional<std::string> unquote_exec(std::string_view exec) {
  if (exec.size() < 2 || exec.front() != '"' || exec.back() != '"')
    return std::nullopt;
  exec = exec.substr(1, exec.size() - 2);
  std::string out;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == '\\') {
      if (++i == exec.size())
        return std::nullopt;
      c = exec[i];
      if (c != '"' && c != '`' && c != '$' && c != '\\')
        return std::nullopt;
    } else if (c == '%') {
      if (++i == exec.size() || exec[i] != '%')
        return std::nullopt;
    } else if (c == '"' || c == '`' || c == '$') {
      return std::nullopt;
    }
    out += c;
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    FUZZ_CHECK(end != std::string_view::npos);  // every line ends
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  (void)host::desktop_entry_readable(input);

  const size_t nul = input.find('\0');
  const std::string_view name = input.substr(0, nul);
  std::string_view path = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  path = path.substr(0, path.find('\0'));  // no path holds a NUL byte
  const std::string entry = host::autostart_desktop_entry(name, std::string(path));

  FUZZ_CHECK(host::desktop_entry_readable(entry) ==
             (host::is_valid_utf8(name) && host::is_valid_utf8(path)));
  const std::vector<std::string_view> lines = lines_of(entry);
  FUZZ_CHECK(lines.size() == 4);
  FUZZ_CHECK(lines[0] == "[Desktop Entry]");
  FUZZ_CHECK(lines[1] == "Type=Application");
  FUZZ_CHECK(lines[2].starts_with("Name="));
  FUZZ_CHECK(lines[3].starts_with("Exec="));
  for (std::string_view line : lines)
    FUZZ_CHECK(line.find('\r') == std::string_view::npos);

  FUZZ_CHECK(unescape_value(lines[2].substr(5)) == name);
  auto exec = unescape_value(lines[3].substr(5));
  FUZZ_CHECK(exec);
  FUZZ_CHECK(unquote_exec(*exec) == path);
  return 0;
}
