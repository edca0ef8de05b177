// A program on the host alone, for end-to-end tests of the page bridge: one window on the address
// in TIVENZA_SITE_URL, and commands that answer in every way a command may, or never answer.
//
//   echo       resolves with its arguments
//   drop       lets go of its call without answering, at once
//   throw      an asynchronous command whose task throws before answering
//   drop_late  an asynchronous command whose task ends without answering
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host/gtk/application.h"
#include "host/ipc/async_command.h"

namespace {

asio::awaitable<void> throw_in_task(host::CommandCall&) {
  co_await host::sleep_for(std::chrono::milliseconds(1));
  throw std::runtime_error("the command failed");
}

asio::awaitable<void> end_task_unanswered(host::CommandCall&) {
  co_await host::sleep_for(std::chrono::milliseconds(1));
}

bool handle(host::CommandCall call) {
  if (call.name == "echo") {
    const host::Json* args = std::get_if<host::Json>(&call.payload);
    call.resolver.resolve(args ? *args : host::Json());
    return true;
  }
  if (call.name == "drop")
    return true;
  if (call.name == "throw") {
    host::ipc_spawn_async_command(std::move(call), throw_in_task);
    return true;
  }
  if (call.name == "drop_late") {
    host::ipc_spawn_async_command(std::move(call), end_task_unanswered);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("TIVENZA_SITE_URL");
  if (!url || !*url) {
    std::fprintf(stderr, "TIVENZA_SITE_URL is not set\n");
    return 2;
  }
  host::AppBuilder builder;
  builder.invoke_handler(handle).setup([url](host::App& app) -> host::Result<void> {
    host::WindowSettings settings;
    settings.label = "main";
    settings.url = url;
    settings.title = "Bridge host";
    auto window = app.create_window(settings);
    if (!window)
      return host::unexpected(std::move(window).error());
    return {};
  });
  // No manifest of the program's own: the host lets every command of a top frame through.
  host::HostContext context{"org.example.bridgehost",
                            host::SemVer{1, 0, 0},
                            nullptr,
                            std::nullopt,
                            host::PermissionAuthority({}, {}),
                            {},
                            host::BridgeNames{"bridgehost", "__TIVENZA_IPC__", "data-drag"}};
  auto status = host::gtk::build_and_run(builder, std::move(context), argc, argv);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return *status;
}
