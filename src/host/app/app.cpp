#include "host/app/app.h"

#include <unistd.h>

#include <cstdlib>

namespace host {
namespace {

// $name when it is set to an absolute path, else $HOME/fallback.
Result<std::filesystem::path> xdg_dir(const char* name, const char* fallback) {
  if (const char* v = std::getenv(name); v && *v == '/')
    return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/')
    return unexpected(std::string("cannot find the home folder: HOME is not set"));
  return std::filesystem::path(home) / fallback;
}

}  // namespace

Result<std::filesystem::path> PathResolver::app_config_dir() const {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base)
    return base;
  return *base / identifier_;
}

Result<std::filesystem::path> PathResolver::app_local_data_dir() const {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base)
    return base;
  return *base / identifier_;
}

Result<std::filesystem::path> PathResolver::resource_dir() const {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return unexpected("cannot find the running program: " + ec.message());
  return exe.parent_path();
}

App::App(HostContext context, Platform* platform)
    : context_(std::move(context)), paths_(context_.identifier), platform_(platform) {}

Result<void> App::add_capability(const Capability& capability) {
  return context_.authority.add_capability(capability, context_.bridge.local_scheme);
}

Result<std::shared_ptr<Window>> App::create_window(const WindowSettings& settings) {
  if (window_by_label(settings.label))
    return unexpected("a window labelled " + settings.label + " already exists");
  auto window = platform_->create_window(settings);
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
  if (auto it = windows_.find(label); it != windows_.end())
    windows_.erase(it);
}

void App::exit(int code) {
  platform_->exit(code);
}

}  // namespace host
