// The tray facility in this process, on a Display's session bus: an icon whose creation fails
// half-way leaves nothing behind, and the next one is the one the desktop meets.
#include <gio/gio.h>

#include <stdlib.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/app/recording_window.h"
#include "host/gtk/status_notifier.h"
#include "host/tray/tray.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/tray_watcher.h"

namespace tivenza::e2e {
namespace {

// Runs the default main context, where the bus delivers this process's objects their calls.
class MainLoopThread {
 public:
  MainLoopThread()
      : thread_([this] {
          while (!stop_)
            g_main_context_iteration(nullptr, TRUE);
        }) {}
  ~MainLoopThread() {
    stop_ = true;
    g_main_context_wakeup(nullptr);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The labels of the menu's entries at the root of its layout, once the menu is on the bus.
std::vector<std::string> menu_labels(const TrayWatcher& watcher,
                                     const std::string& service,
                                     std::vector<int>& ids) {
  std::vector<std::string> labels;
  const char* props[] = {nullptr};
  const auto deadline = std::chrono::steady_clock::now() + fixtures::kWaitTimeout;
  auto get_layout = [&] {
    return watcher.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                        g_variant_new("(ii^as)", 0, -1, props));
  };
  auto layout = get_layout();
  while (!layout && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    layout = get_layout();
  }
  EXPECT_TRUE(layout) << layout.error();
  if (!layout)
    return labels;
  for (const MenuEntry& entry : read_menu_layout(layout->get())) {
    labels.push_back(entry.label);
    ids.push_back(entry.id);
  }
  return labels;
}

TEST(TrayIcon, ACreationThatFailsHalfWayReleasesWhatItMade) {
  auto display = Display::start();
  ASSERT_TRUE(display) << display.error();
  // Before this process's first use of the session bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", display->dbus_address().c_str(), 1);
  auto watcher = TrayWatcher::start(display->dbus_address());
  ASSERT_TRUE(watcher) << watcher.error();

  host::RecordingPlatform platform;
  host::App app(host::HostContext{"org.example.tray", {}, nullptr, std::nullopt, {{}, {}}, {}, {}},
                &platform);
  ASSERT_TRUE(host::gtk::install_status_notifier_tray(app));
  host::TrayFacility* facility = host::tray_facility(app);
  ASSERT_TRUE(facility);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> chosen;
  auto settings = [&](std::string item) {
    host::TrayIconSettings s;
    s.id = "example";
    s.tooltip = "Example";
    s.menu = {host::MenuItem::item(item, item, true)};
    s.on_menu_event = [&](const host::MenuEvent& event) {
      std::lock_guard lock(mutex);
      chosen.push_back(event.id);
      changed.notify_all();
    };
    return s;
  };

  // Another object holds the item's path: the first icon fails once its menu is made.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.kde.StatusNotifierItem'/></node>", nullptr);
  static const GDBusInterfaceVTable vtable = {};
  guint holder = g_dbus_connection_register_object(bus, "/StatusNotifierItem", node->interfaces[0],
                                                   &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  ASSERT_NE(holder, 0u);
  auto failed = facility->create_icon(settings("first"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("cannot export the tray icon"), std::string::npos)
      << failed.error();
  g_dbus_connection_unregister_object(bus, holder);

  auto icon = facility->create_icon(settings("second"));
  ASSERT_TRUE(icon) << icon.error();
  MainLoopThread loop;
  auto service = (*watcher)->wait_registration(1);
  ASSERT_TRUE(service);

  // The menu on the bus is the second icon's, and choosing its entry reaches that icon.
  std::vector<int> ids;
  ASSERT_EQ(menu_labels(**watcher, *service, ids), std::vector<std::string>{"second"});
  auto sent =
      (*watcher)->call(*service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", ids[0], "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(sent) << sent.error();
  std::unique_lock lock(mutex);
  changed.wait_for(lock, fixtures::kWaitTimeout, [&] { return !chosen.empty(); });
  EXPECT_EQ(chosen, std::vector<std::string>{"second"});
  g_object_unref(bus);
}

}  // namespace
}  // namespace tivenza::e2e
