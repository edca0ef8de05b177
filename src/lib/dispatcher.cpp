#include "lib/dispatcher.h"

#include <array>

#include "host/app.h"
#include "host/async_command.h"
#include "update/update_state.h"

namespace tivenza {
namespace {

using host::CommandCall;
using host::take_arg;

constexpr std::array<std::string_view, kCommandCount> kNames = {
    "vlc_open",   "vlc_close",           "vlc_rect",   "vlc_status",  "vlc_tracks",
    "vlc_stats",  "vlc_pause",           "vlc_seek",   "vlc_volume",  "vlc_rate",
    "vlc_audio",  "vlc_subtitle",        "vlc_fit",    "window_pip",  "app_status",
    "app_update", "app_update_progress", "shell_boot", "shell_login", "shell_set_password",
    "shell_open", "shell_page",          "shell_home", "shell_adopt",
};

void invoke_app_update_progress(CommandCall& call) {
  constexpr std::string_view kCommand = "app_update_progress";
  update::UpdateState* state;
  if (!take_arg(host::command_state_arg<update::UpdateState>(kCommand, "state", call), state, call))
    return;
  call.resolver.resolve(update::to_json(update::app_update_progress(*state)));
}

using SyncAdapter = void (*)(CommandCall&);

// One adapter per command: synchronous ones run in the call, asynchronous ones as tasks. A
// command without an adapter is not handled.
struct Adapter {
  SyncAdapter sync = nullptr;
  host::AsyncAdapter async = nullptr;
};

constexpr std::array<Adapter, kCommandCount> make_adapters() {
  std::array<Adapter, kCommandCount> a{};
  a[size_t(Command::app_update_progress)].sync = invoke_app_update_progress;
  return a;
}
constexpr std::array<Adapter, kCommandCount> kAdapters = make_adapters();

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  auto among = [&](std::initializer_list<Command> candidates) -> std::optional<Command> {
    for (Command c : candidates) {
      if (kNames[size_t(c)] == name)
        return c;
    }
    return std::nullopt;
  };
  using enum Command;
  switch (name.size()) {
    case 7:
      return among({vlc_fit});
    case 8:
      return among({vlc_open, vlc_rect, vlc_seek, vlc_rate});
    case 9:
      return among({vlc_close, vlc_stats, vlc_pause, vlc_audio});
    case 10:
      return among({vlc_status, vlc_tracks, vlc_volume, window_pip, app_update, app_status,
                    shell_boot, shell_page, shell_open, shell_home});
    case 11:
      return among({shell_login, shell_adopt});
    case 12:
      return among({vlc_subtitle});
    case 18:
      return among({shell_set_password});
    case 19:
      return among({app_update_progress});
    default:
      return std::nullopt;
  }
}

std::string_view command_name(Command command) {
  return kNames[size_t(command)];
}

bool is_async(Command command) {
  using enum Command;
  return command == window_pip || command == app_update || command == shell_boot ||
         command == shell_login || command == shell_set_password;
}

bool invoke_handler(CommandCall call) {
  std::optional<Command> command = match_command(call.name);
  if (!command)
    return false;
  const Adapter& adapter = kAdapters[size_t(*command)];
  if (adapter.async) {
    host::ipc_spawn_async_command(std::move(call), adapter.async);
    return true;
  }
  if (!adapter.sync)
    return false;
  adapter.sync(call);
  return true;
}

}  // namespace tivenza
