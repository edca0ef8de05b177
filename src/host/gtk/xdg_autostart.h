// Start with the session on a freedesktop desktop: a desktop entry in the XDG autostart folder.
#pragma once

#include <filesystem>
#include <string>

#include "host/app/autostart.h"

namespace host::gtk {

class XdgAutostartStore final : public AutostartStore {
 public:
  // The entry $XDG_CONFIG_HOME/autostart/<file_name> (~/.config when the variable is unset),
  // whose Name is `name`. The folder is looked up at each call.
  XdgAutostartStore(std::string file_name, std::string name)
      : file_name_(std::move(file_name)), name_(std::move(name)) {}

  bool entry_readable() const override;
  Result<void> write(const std::filesystem::path& program) override;
  Result<void> remove() override;

  Result<std::filesystem::path> entry_path() const;

 private:
  const std::string file_name_;
  const std::string name_;
};

}  // namespace host::gtk
