/*
 * Maps each page command name to an adapter that reads the call's arguments and answers through
 * its resolver. invoke_handler finds the command with match_command, which compares only names of
 * the same length against kNames. It then looks the command up in kAdapters and either hands the
 * call to a runtime task or runs the adapter on the spot. Adapters read their arguments with
 * take_arg in a fixed order and return at the first one that fails, the call then being rejected
 * with a text naming the command and the key. kNames, kAdapters and the Command enum are all
 * indexed by the enum value, so their orders must agree.
 */
#include "lib/dispatcher.h"

#include <array>
#include <cstdio>

#include "config/update_settings.h"
#include "host/app/app.h"
#include "host/ipc/async_command.h"
#include "lib/main_window.h"
#include "lib/setup.h"
#include "lib/site_address.h"
#include "pip/pip.h"
#include "shell/boot_status.h"
#include "shell/navigation.h"
#include "shell/sign_in.h"
#include "tray/tray_menu.h"
#include "update/app_update.h"
#include "update/update_state.h"
#include "vlc/control.h"
#include "vlc/playback.h"
#include "vlc/status.h"

namespace tivenza {
namespace {

using host::CommandCall;
using host::take_arg;

// Each name is its enumerator's spelling, placed at its enumerator's index; match_command and
// command_name both index this table by the enum.
constexpr std::array<std::string_view, kCommandCount> kNames = {
    "vlc_open",   "vlc_close",           "vlc_rect",   "vlc_status",  "vlc_tracks",
    "vlc_stats",  "vlc_pause",           "vlc_seek",   "vlc_volume",  "vlc_rate",
    "vlc_audio",  "vlc_subtitle",        "vlc_fit",    "window_pip",  "app_status",
    "app_update", "app_update_progress", "shell_boot", "shell_login", "shell_set_password",
    "shell_open", "shell_page",          "shell_home", "shell_adopt",
};

// Asynchronous: the window, the picture-in-picture state and the on flag are read in that order,
// and window_pip's result is the answer.
asio::awaitable<void> invoke_window_pip(CommandCall& call) {
  constexpr std::string_view kCommand = "window_pip";
  std::shared_ptr<host::Window> window;
  pip::PipState* state;
  bool on;
  if (!take_arg(host::command_window_arg(kCommand, call), window, call) ||
      !take_arg(host::command_state_arg<pip::PipState>(kCommand, "state", call), state, call) ||
      !take_arg(host::command_bool_arg(kCommand, "on", call), on, call))
    co_return;
  host::ipc_respond_result(call.resolver, pip::window_pip(window, *state, on));
}

void invoke_app_status(CommandCall& call) {
  constexpr std::string_view kCommand = "app_status";
  tray::TrayState* state;
  bool online;
  if (!take_arg(host::command_state_arg<tray::TrayState>(kCommand, "state", call), state, call) ||
      !take_arg(host::command_bool_arg(kCommand, "online", call), online, call))
    return;
  // tray::app_status returns nothing, so the call is answered with null after it.
  tray::app_status(*state, online);
  call.resolver.resolve(nullptr);
}

void invoke_app_update_progress(CommandCall& call) {
  constexpr std::string_view kCommand = "app_update_progress";
  update::UpdateState* state;
  if (!take_arg(host::command_state_arg<update::UpdateState>(kCommand, "state", call), state, call))
    return;
  // The progress is answered as the JSON that update::to_json makes of it.
  call.resolver.resolve(update::to_json(update::app_update_progress(*state)));
}

asio::awaitable<void> invoke_app_update(CommandCall& call) {
  constexpr std::string_view kCommand = "app_update";
  // The app handle comes from the call itself with no failure path, so it is taken before the
  // arguments.
  host::App& app = host::command_app_handle_arg(call);
  UpdateEndpoint* endpoint;
  update::UpdateState* state;
  if (!take_arg(host::command_state_arg<UpdateEndpoint>(kCommand, "endpoint", call), endpoint,
                call) ||
      !take_arg(host::command_state_arg<update::UpdateState>(kCommand, "state", call), state, call))
    co_return;
  // Asked for by the user: a release refused a while ago is downloaded again. Anything but true
  // is no such request.
  const bool retry = host::command_bool_arg(kCommand, "retry", call).value_or(false);
  // The task suspends here until the update ends. A Boolean result is the answer; an error is both
  // printed and rejected.
  host::Result<bool> updated =
      co_await update::app_update(app, endpoint->url, *state, config::kUpdateAccessKey, retry);
  if (updated) {
    call.resolver.resolve(*updated);
    co_return;
  }
  // The start page shows its own text: the reason goes to the standard error.
  std::fprintf(stderr, "%s\n", updated.error().c_str());
  std::fflush(stderr);
  // The error text is moved into the rejection only after it has been printed above.
  call.resolver.reject(host::Json(std::move(updated).error()));
}

asio::awaitable<void> invoke_shell_boot(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_boot";
  host::App& app = host::command_app_handle_arg(call);
  SiteState* site;
  if (!take_arg(host::command_state_arg<SiteState>(kCommand, "site", call), site, call))
    co_return;
  // The boot request carries the app's package version as text and uses the app's own session
  // store.
  shell::BootReply reply =
      co_await shell::shell_boot(shell::account_client(), site->url, shell::session_store(app),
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
  // The reply is always resolved, never rejected, whether the login worked or not; its JSON
  // carries ok, error, must_change and unreachable.
  shell::LoginReply reply =
      co_await shell::shell_login(shell::account_client(), site->url, shell::session_store(app),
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
      shell::account_client(), site->url, shell::session_store(app), std::move(current),
      std::move(next));
  // A returned message, such as the server's refusal text, resolves as a string, and no message
  // resolves as null; this command never rejects here.
  call.resolver.resolve(message ? host::Json(*message) : host::Json(nullptr));
}

void invoke_shell_open(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_open";
  host::App& app = host::command_app_handle_arg(call);
  SiteState* site;
  if (!take_arg(host::command_state_arg<SiteState>(kCommand, "site", call), site, call))
    return;
  // Needs only the site and the saved session; with no session saved, the answer is a rejection.
  host::ipc_respond_serialized(call.resolver,
                               shell::shell_open(shell::session_store(app), site->url));
}

void invoke_shell_page(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_page";
  host::App& app = host::command_app_handle_arg(call);
  SiteState* site;
  std::string page;
  if (!take_arg(host::command_state_arg<SiteState>(kCommand, "site", call), site, call) ||
      !take_arg(host::command_text_arg(kCommand, "page", call), page, call))
    return;
  // The main window is looked up at each call; when no window has the label, the shell function
  // gets a null pointer.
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
                           shell::shell_home(shell::session_store(app), window.get(), reason));
}

void invoke_shell_adopt(CommandCall& call) {
  constexpr std::string_view kCommand = "shell_adopt";
  host::App& app = host::command_app_handle_arg(call);
  // userId must be a 64-bit integer: 1.0, "1" and 9223372036854775808 are all refused as the
  // `userId` argument.
  int64_t user_id;
  std::string sid, username;
  if (!take_arg(host::command_i64_arg(kCommand, "userId", call), user_id, call) ||
      !take_arg(host::command_text_arg(kCommand, "sid", call), sid, call) ||
      !take_arg(host::command_text_arg(kCommand, "username", call), username, call))
    return;
  auto window = app.window_by_label(kMainWindowLabel);
  host::ipc_respond_result(call.resolver, shell::shell_adopt(shell::session_store(app),
                                                             window.get(), user_id, sid, username));
}

// The player commands: the state first, then the payload arguments in their fixed order.
bool take_vlc_state(std::string_view command, CommandCall& call, vlc::VlcState*& state) {
  return take_arg(host::command_state_arg<vlc::VlcState>(command, "state", call), state, call);
}

// && stops at the first field that fails, so x, y, width, height is also the order in which a
// failing key is reported.
bool take_rect(std::string_view command, CommandCall& call, vlc::SurfaceRect& rect) {
  return take_arg(host::command_int_arg(command, "x", call), rect.x, call) &&
         take_arg(host::command_int_arg(command, "y", call), rect.y, call) &&
         take_arg(host::command_int_arg(command, "width", call), rect.width, call) &&
         take_arg(host::command_int_arg(command, "height", call), rect.height, call);
}

void invoke_vlc_open(CommandCall& call) {
  constexpr std::string_view kCommand = "vlc_open";
  host::App& app = host::command_app_handle_arg(call);
  vlc::VlcState* state;
  vlc::OpenRequest request;
  // The order is state, url, start, audioLang, then the rectangle; the first failure decides which
  // key is reported.
  if (!take_vlc_state(kCommand, call, state) ||
      !take_arg(host::command_text_arg(kCommand, "url", call), request.url, call) ||
      !take_arg(host::command_f64_arg(kCommand, "start", call), request.start, call) ||
      !take_arg(host::command_text_arg(kCommand, "audioLang", call), request.audio_lang, call) ||
      !take_rect(kCommand, call, request.rect))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_open(app, *state, request));
}

void invoke_vlc_close(CommandCall& call) {
  host::App& app = host::command_app_handle_arg(call);
  vlc::VlcState* state;
  if (!take_vlc_state("vlc_close", call, state))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_close(app, *state));
}

// The only player command without the state: it works from the app and the rectangle alone.
void invoke_vlc_rect(CommandCall& call) {
  host::App& app = host::command_app_handle_arg(call);
  vlc::SurfaceRect rect;
  if (!take_rect("vlc_rect", call, rect))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_rect(app, rect));
}

// Status, tracks and stats only read the state and are answered as their serialized values.
void invoke_vlc_status(CommandCall& call) {
  vlc::VlcState* state;
  if (!take_vlc_state("vlc_status", call, state))
    return;
  host::ipc_respond_serialized(call.resolver, vlc::vlc_status(*state));
}

void invoke_vlc_tracks(CommandCall& call) {
  vlc::VlcState* state;
  if (!take_vlc_state("vlc_tracks", call, state))
    return;
  host::ipc_respond_serialized(call.resolver, vlc::vlc_tracks(*state));
}

void invoke_vlc_stats(CommandCall& call) {
  vlc::VlcState* state;
  if (!take_vlc_state("vlc_stats", call, state))
    return;
  host::ipc_respond_serialized(call.resolver, vlc::vlc_stats(*state));
}

void invoke_vlc_pause(CommandCall& call) {
  vlc::VlcState* state;
  bool pause;
  if (!take_vlc_state("vlc_pause", call, state) ||
      !take_arg(host::command_bool_arg("vlc_pause", "pause", call), pause, call))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_pause(*state, pause));
}

void invoke_vlc_seek(CommandCall& call) {
  vlc::VlcState* state;
  double time;
  if (!take_vlc_state("vlc_seek", call, state) ||
      !take_arg(host::command_f64_arg("vlc_seek", "time", call), time, call))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_seek(*state, time));
}

void invoke_vlc_volume(CommandCall& call) {
  vlc::VlcState* state;
  double volume;
  bool muted;
  if (!take_vlc_state("vlc_volume", call, state) ||
      !take_arg(host::command_f64_arg("vlc_volume", "volume", call), volume, call) ||
      !take_arg(host::command_bool_arg("vlc_volume", "muted", call), muted, call))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_volume(*state, volume, muted));
}

void invoke_vlc_rate(CommandCall& call) {
  vlc::VlcState* state;
  // The rate is read as a 32-bit float, unlike the doubles of seek and volume.
  float rate;
  if (!take_vlc_state("vlc_rate", call, state) ||
      !take_arg(host::command_f32_arg("vlc_rate", "rate", call), rate, call))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_rate(*state, rate));
}

// Track ids are 32-bit integers, read the same way as in vlc_subtitle.
void invoke_vlc_audio(CommandCall& call) {
  vlc::VlcState* state;
  int32_t id;
  if (!take_vlc_state("vlc_audio", call, state) ||
      !take_arg(host::command_int_arg("vlc_audio", "id", call), id, call))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_audio(*state, id));
}

void invoke_vlc_subtitle(CommandCall& call) {
  vlc::VlcState* state;
  int32_t id;
  if (!take_vlc_state("vlc_subtitle", call, state) ||
      !take_arg(host::command_int_arg("vlc_subtitle", "id", call), id, call))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_subtitle(*state, id));
}

void invoke_vlc_fit(CommandCall& call) {
  vlc::VlcState* state;
  std::string fit, ratio;
  if (!take_vlc_state("vlc_fit", call, state) ||
      !take_arg(host::command_text_arg("vlc_fit", "fit", call), fit, call) ||
      !take_arg(host::command_text_arg("vlc_fit", "ratio", call), ratio, call))
    return;
  host::ipc_respond_result(call.resolver, vlc::vlc_fit(*state, fit, ratio));
}

using SyncAdapter = void (*)(CommandCall&);

// One adapter per command: synchronous ones run in the call, asynchronous ones as tasks. A
// command without an adapter is not handled.
struct Adapter {
  SyncAdapter sync = nullptr;
  host::AsyncAdapter async = nullptr;
};

// Each of the 24 commands gets exactly one adapter. The five async ones here are the same five
// that is_async names, and the two lists must be kept in step by hand.
constexpr std::array<Adapter, kCommandCount> make_adapters() {
  // Value-initialized, so an entry not set below keeps both pointers null and invoke_handler
  // treats its command as not handled.
  std::array<Adapter, kCommandCount> a{};
  a[size_t(Command::app_update)].async = invoke_app_update;
  a[size_t(Command::window_pip)].async = invoke_window_pip;
  a[size_t(Command::app_status)].sync = invoke_app_status;
  a[size_t(Command::vlc_open)].sync = invoke_vlc_open;
  a[size_t(Command::vlc_close)].sync = invoke_vlc_close;
  a[size_t(Command::vlc_rect)].sync = invoke_vlc_rect;
  a[size_t(Command::vlc_status)].sync = invoke_vlc_status;
  a[size_t(Command::vlc_tracks)].sync = invoke_vlc_tracks;
  a[size_t(Command::vlc_stats)].sync = invoke_vlc_stats;
  a[size_t(Command::vlc_pause)].sync = invoke_vlc_pause;
  a[size_t(Command::vlc_seek)].sync = invoke_vlc_seek;
  a[size_t(Command::vlc_volume)].sync = invoke_vlc_volume;
  a[size_t(Command::vlc_rate)].sync = invoke_vlc_rate;
  a[size_t(Command::vlc_audio)].sync = invoke_vlc_audio;
  a[size_t(Command::vlc_subtitle)].sync = invoke_vlc_subtitle;
  a[size_t(Command::vlc_fit)].sync = invoke_vlc_fit;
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
// Built once at compile time, so each lookup is a plain index.
constexpr std::array<Adapter, kCommandCount> kAdapters = make_adapters();

}  // namespace

// Switching on the length first means at most ten names are compared byte for byte; "vlc_open", 8
// bytes, is checked against four. A new command whose length has no case here is never matched.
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

// Must name the same commands as the async entries of make_adapters; invoke_handler itself does
// not consult it.
bool is_async(Command command) {
  using enum Command;
  return command == window_pip || command == app_update || command == shell_boot ||
         command == shell_login || command == shell_set_password;
}

// Taken by value: an async command's call is moved into its task, and a sync one's is answered
// during adapter.sync.
bool invoke_handler(CommandCall call) {
  std::optional<Command> command = match_command(call.name);
  // An unknown name returns false and nothing here answers the call.
  if (!command)
    return false;
  const Adapter& adapter = kAdapters[size_t(*command)];
  if (adapter.async) {
    // The task takes the call. True only says the call was handed on; the answer comes later from
    // the task.
    host::ipc_spawn_async_command(std::move(call), adapter.async);
    return true;
  }
  if (!adapter.sync)
    return false;
  adapter.sync(call);
  return true;
}

}  // namespace tivenza
