// A StatusNotifierWatcher for the tests, on a Display's session bus: it takes the watcher's name,
// records the items that register with it and the signals they send, and calls their methods.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/base/result.h"
#include "tests/fixtures/standin_site.h"

namespace tivenza::e2e {

// A GVariant reference that unrefs itself.
using Variant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

// One entry at the root of a com.canonical.dbusmenu layout.
struct MenuEntry {
  int id = 0;
  std::string type;  // "separator", or "" for an item
  std::string label;
  bool enabled = true;
  std::string toggle_type;
  int toggle_state = -1;
};

// The root's entries of a GetLayout reply, in order.
std::vector<MenuEntry> read_menu_layout(GVariant* layout);

class TrayWatcher {
 public:
  // Connects to the bus at `address` and owns org.kde.StatusNotifierWatcher there.
  static host::Result<std::unique_ptr<TrayWatcher>> start(const std::string& address);
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;
  ~TrayWatcher();  // leaves the bus, which gives the name up

  // The service named by the n-th registration (from 1), once it has come.
  std::optional<std::string> wait_registration(
      size_t n,
      std::chrono::milliseconds timeout = fixtures::kWaitTimeout) const;
  // How many signals of this member name the bus has carried from items so far.
  size_t signal_count(const std::string& member) const;

  // A method call on this watcher's connection; the reply, or the bus's error text.
  host::Result<Variant> call(const std::string& destination,
                             const std::string& path,
                             const std::string& interface,
                             const std::string& method,
                             GVariant* args) const;
  // org.freedesktop.DBus.Properties.Get: the property's value.
  host::Result<Variant> property(const std::string& destination,
                                 const std::string& path,
                                 const std::string& interface,
                                 const std::string& name) const;
  // What a desktop sends when the user chooses the root menu entry with this label of the item
  // `service`.
  host::Result<void> choose(const std::string& service, const std::string& label) const;

 private:
  TrayWatcher() = default;
  void run(std::string address, std::promise<host::Result<void>>* ready);
  static void on_method_call(GDBusConnection*,
                             const char* sender,
                             const char*,
                             const char*,
                             const char* method,
                             GVariant* params,
                             GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*,
                                   const char*,
                                   const char*,
                                   const char*,
                                   const char* name,
                                   GError**,
                                   gpointer self);

  std::thread thread_;
  GMainContext* context_ = nullptr;  // the thread's
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;

  mutable std::mutex mutex_;  // guards the fields below
  mutable std::condition_variable changed_;
  std::vector<std::string> registrations_;
  std::vector<std::string> signals_;
};

}  // namespace tivenza::e2e
