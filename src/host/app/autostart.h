// Start with the session: one entry in the platform's own store (a desktop entry in the XDG
// autostart folder, a value of the Run registry key) that starts a program when the user signs in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host {

class AutostartStore {
 public:
  virtual ~AutostartStore() = default;
  // Whether the entry is there and reads as text; which program it names is not looked at.
  virtual bool entry_readable() const = 0;
  // Stores the entry that starts `program`, replacing whatever was stored.
  virtual Result<void> write(const std::filesystem::path& program) = 0;
  // Removes the entry; an error when there is none.
  virtual Result<void> remove() = 0;
};

// The program's path between two double quotes, as the Run key holds it.
std::string quoted_program_path(const std::filesystem::path& program);

// The Exec value of a desktop entry that runs `program` with no arguments: the path quoted by
// the rules of the desktop entry specification. For a path without '"', '`', '$', '\' or '%'
// that is the path between two double quotes.
std::string desktop_exec_value(const std::filesystem::path& program);

// An autostart desktop entry: Type, Name and Exec, with their values escaped.
std::string autostart_desktop_entry(std::string_view name, const std::filesystem::path& program);

// Whether the stored bytes of a desktop entry read as an entry: UTF-8 text.
bool desktop_entry_readable(std::string_view bytes);

}  // namespace host
