// Process entry and start-up: clearing the web-view overrides, the configuration thread, the
// assembly of the application and its exit status.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "config/app_context.h"
#include "host/app/app.h"
#include "host/base/result.h"

namespace tivenza {

// Removed from the process's own environment before anything else, in this order.
inline constexpr std::array<const char*, 5> kWebViewOverrideVariables = {
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
    "WEBVIEW2_USER_DATA_FOLDER", "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
    "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"};

inline constexpr int kStartupFailureStatus = 101;

// The configuration thread's name; Linux takes at most 15 bytes.
inline constexpr char kConfigurationThreadName[] = "generate-config";
static_assert(sizeof kConfigurationThreadName - 1 <= 15);

// Removes the override variables; the text of the first refusal otherwise.
host::Result<void> clear_webview_overrides();

// Runs `job` on the configuration thread: a thread of its own, named kConfigurationThreadName,
// with an 8 MiB stack; returns when it has ended.
host::Result<void> run_on_configuration_thread(const std::function<void()>& job);

// Builds the context on the configuration thread and waits for it.
host::Result<config::AppContext> build_context_on_thread(host::AssetTable assets,
                                                         config::ContextInputs inputs = {});

// What the host needs of the context; moves the parts it owns.
host::HostContext to_host_context(config::AppContext context);

// Brings the main window back when the program is launched again; the arguments and the working
// directory are not looked at.
void on_second_instance(host::App& app, std::vector<std::string> args, std::string cwd);
void show_main_window(host::App& app);

// Assembles and runs the application; returns the process's exit status.
int run(int argc, char** argv, config::ContextInputs inputs = {});

// The whole process: clears the overrides, runs, and ends the process with run's status.
[[noreturn]] void program_main(int argc, char** argv, config::ContextInputs inputs = {});

}  // namespace tivenza
