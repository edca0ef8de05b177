// The command dispatcher: the one entry point of the program's 24 page commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/ipc/command.h"

namespace tivenza {

enum class Command : uint8_t {
  vlc_open,
  vlc_close,
  vlc_rect,
  vlc_status,
  vlc_tracks,
  vlc_stats,
  vlc_pause,
  vlc_seek,
  vlc_volume,
  vlc_rate,
  vlc_audio,
  vlc_subtitle,
  vlc_fit,
  window_pip,
  app_status,
  app_update,
  app_update_progress,
  shell_boot,
  shell_login,
  shell_set_password,
  shell_open,
  shell_page,
  shell_home,
  shell_adopt,
};
inline constexpr size_t kCommandCount = 24;

// The command of exactly this name (byte for byte), without allocating.
std::optional<Command> match_command(std::string_view name);
std::string_view command_name(Command command);
// Asynchronous commands run as tasks on the runtime; the others on the calling (main) thread.
bool is_async(Command command);

// Handles a call: true when the name is a command whose call is answered (or handed to the task
// that answers it); false, without answering, for any other name.
bool invoke_handler(host::CommandCall call);

}  // namespace tivenza
