/*
 * Builds the application's folders by appending its identifier to a system folder, or takes the
 * running program file's folder, and passes any lookup error through unchanged. It also holds the
 * App methods that reach the platform or the window map. create_window refuses a label already in
 * the map, asks the platform for the window and records it under its label. window_by_label and
 * forget_window read and change that same map under windows_mutex_. cleanup_before_exit goes
 * through query_on_main so the platform's clean-up runs on the main thread.
 */
#include "host/app/app.h"

#include "host/app/system_folders.h"

namespace host {

Result<std::filesystem::path> PathResolver::app_config_dir() const {
  auto base = user_roaming_data_folder();
  // A failed lookup is returned as it is, so the caller gets the system-folder error instead of a
  // path.
  if (!base)
    return base;
  // With a roaming folder of /tmp/cfg, this gives /tmp/cfg/<identifier>.
  return *base / identifier_;
}

Result<std::filesystem::path> PathResolver::app_local_data_dir() const {
  auto base = user_local_data_folder();
  if (!base)
    return base;
  return *base / identifier_;
}

Result<std::filesystem::path> PathResolver::resource_dir() const {
  auto program = running_program_file();
  if (!program)
    return program;
  // Resources sit beside the executable, so the path does not depend on the environment.
  return program->parent_path();
}

Result<std::filesystem::path> PathResolver::executable() const {
  return running_program_file();
}

// paths_ reads context_.identifier, not the parameter, because the parameter has already been
// moved into context_. This works only while context_ is declared before paths_.
App::App(HostContext context, Platform* platform)
    : context_(std::move(context)), paths_(context_.identifier), platform_(platform) {}

Result<void> App::add_capability(const Capability& capability) {
  return context_.authority.add_capability(capability, context_.bridge.local_scheme);
}

Result<std::shared_ptr<Window>> App::create_window(const WindowSettings& settings) {
  // A label already in the map gives an error, and the platform is never asked for a window.
  if (window_by_label(settings.label))
    return unexpected("a window labelled " + settings.label + " already exists");
  auto window = platform_->create_window(settings);
  // A platform failure is passed on, and nothing is recorded.
  if (!window)
    return window;
  std::lock_guard lock(windows_mutex_);
  windows_.emplace(settings.label, *window);
  return window;
}

std::shared_ptr<Window> App::window_by_label(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void App::forget_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  // An unknown label leaves the map unchanged.
  if (auto it = windows_.find(label); it != windows_.end())
    windows_.erase(it);
}

void App::exit(int code) {
  platform_->exit(code);
}

void App::cleanup_before_exit() {
  // With no platform nothing runs. From another thread, the call blocks until the main thread has
  // finished the clean-up.
  if (platform_)
    query_on_main([this] { platform_->cleanup_before_exit(); });
}

}  // namespace host
