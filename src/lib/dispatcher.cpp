#include "lib/dispatcher.h"

#include <array>

#include "host/app/app.h"
#include "host/ipc/async_command.h"
#include "lib/main_window.h"
#include "lib/site_address.h"
#include "shell/boot_status.h"
#include "shell/navigation.h"
#include "shell/sign_in.h"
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

asio::awaitable<void> invoke_shell_boot(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_boot";
  host::App& app = host::command_app_handle_arg(call);
  SiteState* site;
  if (!take_arg(host::command_state_arg<SiteState>(kCommand, "site", call), site, call))
    co_return;
  shell::BootReply reply =
      co_await shell::shell_boot(shell::account_client(), site->url, shell::session_file_path(app),
                                 host::to_string(app.package_version()));
  call.resolver.resolve(shell::to_json(reply));
}

asio::awaitable<void> invoke_shell_login(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_login";
  host::App& app = host::command_app_handle_arg(call);
  SiteState* site;
  std::string username, password;
  if (!take_arg(host::command_state_arg<SiteState>(kCommand, "site", call), site, call) ||
      !take_arg(host::command_text_arg(kCommand, "username", call), username, call) ||
      !take_arg(host::command_text_arg(kCommand, "password", call), password, call))
    co_return;
  shell::LoginReply reply =
      co_await shell::shell_login(shell::account_client(), site->url, shell::session_file_path(app),
                                  std::move(username), std::move(password));
  call.resolver.resolve(shell::to_json(reply));
}

asio::awaitable<void> invoke_shell_set_password(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_set_password";
  host::App& app = host::command_app_handle_arg(call);
  SiteState* site;
  std::string current, next;
  if (!take_arg(host::command_state_arg<SiteState>(kCommand, "site", call), site, call) ||
      !take_arg(host::command_text_arg(kCommand, "current", call), current, call) ||
      !take_arg(host::command_text_arg(kCommand, "new", call), next, call))
    co_return;
  std::optional<std::string> message = co_await shell::shell_set_password(
      shell::account_client(), site->url, shell::session_file_path(app), std::move(current),
      std::move(next));
  call.resolver.resolve(message ? host::Json(*message) : host::Json(nullptr));
}

void invoke_shell_open(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_open";
  host::App& app = host::command_app_handle_arg(call);
  SiteState* site;
  if (!take_arg(host::command_state_arg<SiteState>(kCommand, "site", call), site, call))
    return;
  host::ipc_respond_serialized(call.resolver,
                               shell::shell_open(shell::session_file_path(app), site->url));
}

void invoke_shell_page(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_page";
  host::App& app = host::command_app_handle_arg(call);
  SiteState* site;
  std::string page;
  if (!take_arg(host::command_state_arg<SiteState>(kCommand, "site", call), site, call) ||
      !take_arg(host::command_text_arg(kCommand, "page", call), page, call))
    return;
  auto window = app.window_by_label(kMainWindowLabel);
  host::ipc_respond_result(call.resolver, shell::shell_page(site->url, window.get(), page));
}

void invoke_shell_home(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_home";
  host::App& app = host::command_app_handle_arg(call);
  std::string reason;
  if (!take_arg(host::command_text_arg(kCommand, "reason", call), reason, call))
    return;
  auto window = app.window_by_label(kMainWindowLabel);
  host::ipc_respond_result(call.resolver,
                           shell::shell_home(shell::session_file_path(app), window.get(), reason));
}

void invoke_shell_adopt(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_adopt";
  host::App& app = host::command_app_handle_arg(call);
  int64_t user_id;
  std::string sid, username;
  if (!take_arg(host::command_i64_arg(kCommand, "userId", call), user_id, call) ||
      !take_arg(host::command_text_arg(kCommand, "sid", call), sid, call) ||
      !take_arg(host::command_text_arg(kCommand, "username", call), username, call))
    return;
  auto window = app.window_by_label(kMainWindowLabel);
  host::ipc_respond_result(call.resolver, shell::shell_adopt(shell::session_file_path(app),
                                                             window.get(), user_id, sid, username));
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
  a[size_t(Command::shell_boot)].async = invoke_shell_boot;
  a[size_t(Command::shell_login)].async = invoke_shell_login;
  a[size_t(Command::shell_set_password)].async = invoke_shell_set_password;
  a[size_t(Command::shell_open)].sync = invoke_shell_open;
  a[size_t(Command::shell_page)].sync = invoke_shell_page;
  a[size_t(Command::shell_home)].sync = invoke_shell_home;
  a[size_t(Command::shell_adopt)].sync = invoke_shell_adopt;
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
