/*
 * Starts the process and assembles the application. program_main clears the web-view override
 * variables, tries to raise the open-file limit, calls run, and ends the process with _exit. run
 * applies the probe settings, takes any recorded update refusal, and sets up an AppBuilder with
 * the provider scheme, plugins, managed states and the setup hook. It then builds the
 * configuration context on a thread of its own with an 8 MiB stack, and passes both to
 * host::gtk::build_and_run. A failure to clear the overrides, build the context or run the
 * application prints to stderr and gives kStartupFailureStatus.
 */
#include "lib/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "config/app_config.h"
#include "host/app/system_folders.h"
#include "host/gtk/application.h"
#include "host/gtk/status_notifier.h"
#include "host/gtk/xdg_autostart.h"
#include "host/posix/dynamic_loader.h"
#include "host/posix/installer_launcher.h"
#include "host/posix/open_file_limit.h"
#include "host/updater/updater.h"
#include "lib/dispatcher.h"
#include "lib/main_window.h"
#include "lib/page_recovery.h"
#include "lib/setup.h"
#include "lib/site_address.h"
#include "pip/pip.h"
#include "provider/gateway.h"
#include "provider/provider_client.h"
#include "shell/account_client.h"
#include "update/update_state.h"
#include "vlc/engine.h"

namespace tivenza {
namespace {

// 8 MiB. The error text in run_on_configuration_thread states the same size, so the two must
// change together.
constexpr size_t kConfigurationStack = 8 * 1024 * 1024;

// arg is the job given to run_on_configuration_thread. It stays valid because that function joins
// the thread before returning.
void* configuration_thread_main(void* arg) {
  // Named from inside, so that the name is there before any of its work.
  pthread_setname_np(pthread_self(), kConfigurationThreadName);
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

// The connectivity probe's address is a setting: TIVENZA_PROBE_HOST and TIVENZA_PROBE_PORT
// replace the built-in public host and port 80.
void apply_probe_settings() {
  // Anything not set from the environment keeps the AccountClientSettings defaults.
  shell::AccountClientSettings settings;
  if (const char* probe_host = std::getenv("TIVENZA_PROBE_HOST"); probe_host && *probe_host)
    settings.probe_host = probe_host;
  if (const char* port = std::getenv("TIVENZA_PROBE_PORT")) {
    char* end = nullptr;
    long n = std::strtol(port, &end, 10);
    // The whole value must parse as a base-10 number from 1 to 65535. "8080" is used, while "",
    // "80x", "0" or "70000" leave the default port.
    if (*port && *end == '\0' && n > 0 && n < 65536)
      settings.probe_port = static_cast<uint16_t>(n);
  }
  shell::set_account_client_settings(std::move(settings));
}

}  // namespace

host::Result<void> clear_webview_overrides() {
  // Stops at the first variable that unsetenv refuses; the variables removed before it stay
  // removed.
  for (const char* name : kWebViewOverrideVariables) {
    if (unsetenv(name) != 0)
      return host::unexpected(std::string("failed to remove the environment variable ") + name +
                              ": " + std::strerror(errno));
  }
  return {};
}

host::Result<void> run_on_configuration_thread(const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigurationStack);
  pthread_t thread;
  // The const_cast only carries the job through the void* argument; the thread calls the job and
  // does not change it.
  int err = pthread_create(&thread, &attr, configuration_thread_main,
                           const_cast<std::function<void()>*>(&job));
  // The attributes are released whether or not the thread was created.
  pthread_attr_destroy(&attr);
  if (err != 0)
    return host::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                            std::strerror(err));
  // Blocks until the job has finished, so the job and everything it captures by reference outlive
  // the thread.
  pthread_join(thread, nullptr);
  return {};
}

host::Result<config::AppContext> build_context_on_thread(host::AssetTable assets,
                                                         config::ContextInputs inputs) {
  // Filled by the job on the configuration thread and read after the join. When the thread ran,
  // the job has always assigned it.
  std::optional<host::Result<config::AppContext>> result;
  if (auto ran =
          run_on_configuration_thread([&] { result = config::generate_context(assets, inputs); });
      !ran)
    return host::unexpected(ran.error());
  if (!result->has_value())
    return host::unexpected("the generated configuration could not be created: " + result->error());
  return std::move(*result);
}

host::HostContext to_host_context(config::AppContext context) {
  return host::HostContext{
      context.config.identifier,
      std::move(context.package_info.version),
      std::move(context.assets),
      std::move(context.default_window_icon),
      std::move(context.authority),
      {context.config.plugins.begin(), context.config.plugins.end()},
      host::BridgeNames{"tivenza", "__TIVENZA_IPC__", "data-tivenza-drag-region"}};
}

void show_main_window(host::App& app) {
  // Does nothing when no window has the main label.
  std::shared_ptr<host::Window> window = app.window_by_label(kMainWindowLabel);
  if (!window)
    return;
  // The window is restored from minimised before it is shown and given focus.
  window->unminimize();
  window->show();
  window->set_focus();
}

void on_second_instance(host::App& app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

int run(int argc, char** argv, config::ContextInputs inputs) {
  // Runs before the builder is assembled, so the probe settings are in place before anything else
  // starts.
  apply_probe_settings();
  auto data_folder = host::user_local_data_folder();
  // The refusal is looked for in a subfolder named after the identifier, under the local data
  // folder. Without a data folder, take_refusal gets no folder at all.
  update::KnownRefusal refusal = update::take_refusal(
      data_folder ? std::optional(*data_folder / config::kIdentifier) : std::nullopt);
  // Start with the session: the XDG autostart entry named after the identifier.
  tray::TrayServices tray{
      std::make_shared<host::gtk::XdgAutostartStore>(std::string(config::kIdentifier) + ".desktop",
                                                     std::string(config::kProductName)),
      host::running_program_file, show_main_window};
  provider::GatewayLimits gateway_limits;
  // Only the image stall timeout comes from the inputs; every other gateway limit keeps its
  // default.
  if (inputs.image_stall_timeout)
    gateway_limits.image_stall_timeout = *inputs.image_stall_timeout;
  // Its fetch tasks may run until the process ends: one for the process, never destroyed.
  static provider::Gateway* const gateway =
      new provider::Gateway(provider::build_provider_client, gateway_limits);
  host::AppBuilder builder;
  // The setup hook owns the tray services and passes a copy of them to setup when it runs.
  builder
      .register_uri_scheme(
          "provider",
          [](host::App& app, host::SchemeRequest request, host::SchemeResponder responder) {
            // The site's pages only; before the site is known, no page's.
            const SiteState* site = app.try_state<SiteState>();
            // SiteState is read on every request, so requests made after setup stores the site
            // address see its origin.
            const std::string origin = site ? site->url.origin().serialize() : "";
            provider::handle_provider_request(*gateway, origin, request, std::move(responder));
          },
          {.secure = true, .never_a_document = true})
      .plugin(host::gtk::install_status_notifier_tray)
      .single_instance(on_second_instance)
      .manage<vlc::VlcState>(vlc::EngineSource{
          &host::posix::dynamic_loader(), [](host::App& app) { return app.path().resource_dir(); }})
      .plugin(host::updater_plugin(host::posix::installer_launcher(update::kRefusalVariable),
                                   inputs.update_stall_timeout.value_or(host::kUpdateStallTimeout)))
      .manage<update::UpdateState>(std::move(refusal.refusal), std::move(refusal.file))
      .manage<pip::PipState>()
      .invoke_handler(invoke_handler)
      .on_page_process_ended(page_recovery())
      .setup([tray = std::move(tray)](host::App& app) { return setup(app, tray); });

  // The builder is already complete, but nothing starts unless the context is built; if building
  // fails, the application is never run.
  auto context = build_context_on_thread(config::embedded_asset_table(), inputs);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return kStartupFailureStatus;
  }
  // When build_and_run succeeds, its status becomes the process's exit status.
  auto status = host::gtk::build_and_run(builder, to_host_context(std::move(*context)), argc, argv);
  if (!status) {
    std::fprintf(stderr, "Erreur au lancement de Tivenza Desktop: %s\n", status.error().c_str());
    return kStartupFailureStatus;
  }
  return *status;
}

void program_main(int argc, char** argv, config::ContextInputs inputs) {
  // Stays at the failure status when the overrides cannot be cleared, in which case run is never
  // called.
  int status = kStartupFailureStatus;
  if (auto cleared = clear_webview_overrides(); !cleared) {
    std::fprintf(stderr, "%s\n", cleared.error().c_str());
  } else {
    // As browsers do: the web engine, the gateway's connections and the files share one limit.
    if (auto raised = host::posix::raise_open_file_limit(); !raised)
      std::fprintf(stderr, "open-file limit left as it is: %s\n", raised.error().c_str());
    status = run(argc, argv, inputs);
  }
  // Worker threads may still run: end the process without running static destructors under
  // them.
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit skips atexit handlers and static destructors, which is why stdout and stderr are flushed
  // by hand just before it.
  _exit(status);
}

}  // namespace tivenza
