/*
 * Acts as a minimal StatusNotifierWatcher on a given bus address and records what tray items do.
 * start() runs run() on a thread with its own main context. run() connects, exports the watcher
 * interface at /StatusNotifierWatcher and requests the well-known name, then reports the result
 * through a promise before it enters its loop. Registrations and every signal on the connection
 * arrive on that thread and are stored under mutex_, with changed_ notified, so test threads can
 * block in wait_registration or read signal_count. call, property and choose make synchronous
 * calls from the caller's thread on the same connection. read_menu_layout flattens a dbusmenu
 * layout reply.
 */
#include "tests/e2e/tray_watcher.h"

#include <algorithm>
#include <future>

namespace tivenza::e2e {
namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// Takes ownership of the error: it frees the error and returns its message, or "unknown error"
// when the error is null.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error)
    g_error_free(error);
  return text;
}

}  // namespace

// ready lives on this stack. run() may hold a pointer to it because start() does not return before
// started.get() has the result. When setup fails, run() has already returned, so the join finishes
// at once.
host::Result<std::unique_ptr<TrayWatcher>> TrayWatcher::start(const std::string& address) {
  std::unique_ptr<TrayWatcher> watcher(new TrayWatcher);
  std::promise<host::Result<void>> ready;
  auto started = ready.get_future();
  watcher->thread_ = std::thread(&TrayWatcher::run, watcher.get(), address, &ready);
  if (auto ok = started.get(); !ok) {
    watcher->thread_.join();
    return host::unexpected(std::move(ok).error());
  }
  return watcher;
}

// The new context becomes this thread's default before the connection is made. The connection's
// callbacks, the exported object's calls and the signal handler are then dispatched only in this
// context, on this thread. Each setup step runs only if the one before it succeeded, so error
// holds the first failure.
void TrayWatcher::run(std::string address, std::promise<host::Result<void>>* ready) {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION makes this a member of the bus, with a unique name, able to own names
  // and receive broadcasts.
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  GDBusNodeInfo* node = bus_ ? g_dbus_node_info_new_for_xml(kWatcherXml, &error) : nullptr;
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  guint object =
      node ? g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                               &vtable, this, nullptr, &error)
           : 0;
  if (node)
    g_dbus_node_info_unref(node);
  GVariant* owned =
      object ? g_dbus_connection_call_sync(
                   bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0x4),
                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error)
             : nullptr;
  // Covers any failure from connecting to RequestName. The context is popped and released on this
  // path too, because the loop never runs.
  if (!owned) {
    ready->set_value(host::unexpected("cannot be the watcher: " + take_error(error)));
    if (bus_)
      g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    return;
  }
  g_variant_unref(owned);
  // Every signal that an item sends: the item's own and its menu's.
  g_dbus_connection_signal_subscribe(
      bus_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant*,
         gpointer data) {
        auto* self = static_cast<TrayWatcher*>(data);
        std::lock_guard lock(self->mutex_);
        self->signals_.push_back(member);
        self->changed_.notify_all();
      },
      this, nullptr);
  // loop_ is set before ready is fulfilled, so by the time start() returns, the destructor can see
  // the loop and quit it.
  loop_ = g_main_loop_new(context_, FALSE);
  ready->set_value({});
  g_main_loop_run(loop_);
  // Once the loop ends, the connection is closed, which drops the name and the object before the
  // context is released.
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

// g_main_loop_quit is called from the test's thread and wakes the watcher's context, so run()
// leaves g_main_loop_run and cleans up before the join returns.
TrayWatcher::~TrayWatcher() {
  if (loop_)
    g_main_loop_quit(loop_);
  if (thread_.joinable())
    thread_.join();
}

// Only RegisterStatusNotifierItem is recorded. Every method, RegisterStatusNotifierHost included,
// gets an empty successful reply.
void TrayWatcher::on_method_call(GDBusConnection*,
                                 const char* sender,
                                 const char*,
                                 const char*,
                                 const char* method,
                                 GVariant* params,
                                 GDBusMethodInvocation* invocation,
                                 gpointer data) {
  auto* self = static_cast<TrayWatcher*>(data);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    std::lock_guard lock(self->mutex_);
    // A path names an object of the sender; a name is a service of its own.
    self->registrations_.push_back(service[0] == '/' ? std::string(sender) : std::string(service));
    self->changed_.notify_all();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The host is always reported as registered and the protocol version as 0. The one property left
// in the interface, RegisteredStatusNotifierItems, lists the registrations in the order they
// arrived.
GVariant* TrayWatcher::on_get_property(GDBusConnection*,
                                       const char*,
                                       const char*,
                                       const char*,
                                       const char* name,
                                       GError**,
                                       gpointer data) {
  auto* self = static_cast<TrayWatcher*>(data);
  std::string_view n = name;
  if (n == "IsStatusNotifierHostRegistered")
    return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion")
    return g_variant_new_int32(0);
  std::lock_guard lock(self->mutex_);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& r : self->registrations_)
    g_variant_builder_add(&items, "s", r.c_str());
  return g_variant_builder_end(&items);
}

// n counts from 1: wait_registration(1) waits for a first registration and returns
// registrations_[0]. It returns nullopt if fewer than n have arrived when the timeout ends.
std::optional<std::string> TrayWatcher::wait_registration(size_t n,
                                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return registrations_.size() >= n; }))
    return std::nullopt;
  return registrations_[n - 1];
}

// Signals are counted by member alone, so two interfaces that emit the same member name add to the
// same count.
size_t TrayWatcher::signal_count(const std::string& member) const {
  std::lock_guard lock(mutex_);
  return std::count(signals_.begin(), signals_.end(), member);
}

// This blocks for up to kWaitTimeout milliseconds. A floating args value is consumed by the call,
// and the returned Variant releases the reply.
host::Result<Variant> TrayWatcher::call(const std::string& destination,
                                        const std::string& path,
                                        const std::string& interface,
                                        const std::string& method,
                                        GVariant* args) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), args, nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(fixtures::kWaitTimeout.count()), nullptr, &error);
  if (!reply)
    return host::unexpected(take_error(error));
  return Variant(reply, g_variant_unref);
}

// The reply's (v) is unwrapped. g_variant_get with "v" gives its own reference to the inner value,
// which the returned Variant releases.
host::Result<Variant> TrayWatcher::property(const std::string& destination,
                                            const std::string& path,
                                            const std::string& interface,
                                            const std::string& name) const {
  auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface.c_str(), name.c_str()));
  if (!reply)
    return reply;
  GVariant* value = nullptr;
  g_variant_get(reply->get(), "(v)", &value);
  return Variant(value, g_variant_unref);
}

// Like TrayTest::click, but it reads the Menu path again on every call, and it reports a missing
// label as an error instead of a test failure.
host::Result<void> TrayWatcher::choose(const std::string& service, const std::string& label) const {
  auto menu = property(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
  if (!menu)
    return host::unexpected(std::move(menu).error());
  const std::string path = g_variant_get_string(menu->get(), nullptr);
  const char* props[] = {nullptr};
  auto layout = call(service, path, "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii^as)", 0, -1, props));
  if (!layout)
    return host::unexpected(std::move(layout).error());
  for (const MenuEntry& e : read_menu_layout(layout->get())) {
    if (e.label != label)
      continue;
    auto sent = call(service, path, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u));
    if (!sent)
      return host::unexpected(std::move(sent).error());
    return {};
  }
  return host::unexpected("no menu entry " + label);
}

// A GetLayout reply is (u(ia{sv}av)). Child 1 is the root node, and the root's child 2 holds its
// children, each boxed in a variant. Only these direct children are read; their own children are
// skipped by the null av. A property that is absent leaves the MenuEntry's default in place.
// Strings borrowed with &s are copied into the entry before properties is released.
std::vector<MenuEntry> read_menu_layout(GVariant* layout) {
  std::vector<MenuEntry> entries;
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry e;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &e.id, &properties, nullptr);
    const char* text = nullptr;
    gboolean flag = TRUE;
    if (g_variant_lookup(properties, "type", "&s", &text))
      e.type = text;
    if (g_variant_lookup(properties, "label", "&s", &text))
      e.label = text;
    if (g_variant_lookup(properties, "enabled", "b", &flag))
      e.enabled = flag;
    if (g_variant_lookup(properties, "toggle-type", "&s", &text))
      e.toggle_type = text;
    g_variant_lookup(properties, "toggle-state", "i", &e.toggle_state);
    entries.push_back(e);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return entries;
}

}  // namespace tivenza::e2e
