#include "host/app/autostart.h"

#include "host/base/utf8.h"

namespace host {
namespace {

// A string value of a desktop entry: backslash and control characters escaped.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string quoted_program_path(const std::filesystem::path& program) {
  return "\"" + program.string() + "\"";
}

std::string desktop_exec_value(const std::filesystem::path& program) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash, and '%' is doubled so that
  // it is no field code; the value as a whole is then escaped as any string value.
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escape_value(quoted);
}

std::string autostart_desktop_entry(std::string_view name, const std::filesystem::path& program) {
  return "[Desktop Entry]\nType=Application\nName=" + escape_value(name) +
         "\nExec=" + desktop_exec_value(program) + "\n";
}

bool desktop_entry_readable(std::string_view bytes) {
  return is_valid_utf8(bytes);
}

}  // namespace host
