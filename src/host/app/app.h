// The application: what the program hands the host (its context), the managed state, the
// permission sets, the windows, and the services that commands reach through the handle.
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "host/app/assets.h"
#include "host/app/icon.h"
#include "host/app/window.h"
#include "host/base/json.h"
#include "host/base/result.h"
#include "host/base/semver.h"
#include "host/ipc/bridge_script.h"
#include "host/ipc/command.h"
#include "host/ipc/permission_authority.h"

namespace host {

// Everything the program hands the host when the application is built.
struct HostContext {
  std::string identifier;  // reverse-domain name: folders and the single-instance guard
  SemVer package_version;
  std::unique_ptr<AssetProvider> assets;
  std::optional<RgbaImage> default_window_icon;
  PermissionAuthority authority;
  std::unordered_map<std::string, Json> plugin_config;
  BridgeNames bridge;
};

// Folders of the application, named after its identifier, in the system folders of
// host/app/system_folders.h.
class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  Result<std::filesystem::path> app_config_dir() const;      // roaming app data/<id>
  Result<std::filesystem::path> app_local_data_dir() const;  // local app data/<id>
  Result<std::filesystem::path> resource_dir() const;        // the program file's folder
  Result<std::filesystem::path> executable() const;          // the running program file

 private:
  std::string identifier_;
};

class App;

// What the platform backend provides.
class Platform {
 public:
  virtual ~Platform() = default;

  // Runs `fn` on the main thread, after everything posted before it.
  virtual void post_to_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Main thread only.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Main thread only. Releases what the platform holds before the process ends without its
  // event loop (an update's installer has started).
  virtual void cleanup_before_exit() {}
};

class App {
 public:
  App(HostContext context, Platform* platform);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const HostContext& context() const { return context_; }
  const SemVer& package_version() const { return context_.package_version; }
  const PathResolver& path() const { return paths_; }
  const PermissionAuthority& authority() const { return context_.authority; }
  Platform* platform() const { return platform_; }
  // The arguments the program was started with, after its name; the backend sets them.
  const std::vector<std::string>& arguments() const { return arguments_; }
  void set_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

  // Managed state: one value per type, made from `args`, registered once and kept until the
  // process ends. Returns false (and keeps the first value) when the type is already registered.
  template <class T, class... Args>
  bool manage(Args&&... args) {
    auto value = std::make_shared<T>(std::forward<Args>(args)...);
    std::lock_guard lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  T* try_state() const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  Result<void> add_capability(const Capability& capability);

  // Main thread only. The window is kept until it closes.
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings);
  std::shared_ptr<Window> window_by_label(std::string_view label) const;
  void forget_window(std::string_view label);

  void exit(int code);
  // The host's exit clean-up, run on the main thread (waited for from another thread), for a
  // process about to end at once.
  void cleanup_before_exit();

  void post_to_main(std::function<void()> fn) { platform_->post_to_main(std::move(fn)); }
  // Runs `fn` on the main thread and waits for its result; runs it at once on the main thread.
  template <class F>
  auto query_on_main(F fn) -> decltype(fn()) {
    if (!platform_ || platform_->on_main_thread())
      return fn();
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    platform_->post_to_main([task] { (*task)(); });
    return result.get();
  }

 private:
  HostContext context_;
  PathResolver paths_;
  Platform* platform_;
  std::vector<std::string> arguments_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
};

// The managed value of type T, or the rejection naming the argument and the command.
template <class T>
Result<T*, Json> command_state_arg(std::string_view command,
                                   std::string_view name,
                                   const CommandCall& call) {
  if (T* state = call.app ? call.app->template try_state<T>() : nullptr)
    return state;
  return unexpected(missing_state_error(command, name));
}

}  // namespace host
