/*
 * Shows a tray icon on freedesktop desktops by exporting a StatusNotifierItem object over GDBus
 * and its menu through a dbusmenu server. StatusNotifierFacility builds each icon, picks a
 * per-process bus name when a session bus is reachable, and keeps every icon that started alive
 * until the process ends. StatusNotifierIcon::start attaches itself as observer of its menu items,
 * mirrors them into dbusmenu items, exports the item object, claims the bus name and then watches
 * for the watcher so it registers whenever one appears. Tooltip and menu changes may come from any
 * thread and are carried to the main thread before they touch GLib objects; only the tooltip text
 * is shared across threads, under a mutex.
 */
#include "host/gtk/status_notifier.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/tray/tray.h"

namespace host::gtk {
namespace {

// Object paths and names the item lives at and talks to; the Menu property hands kMenuPath to the
// desktop, which must match the path the dbusmenu server is created on.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Interface description handed to GDBus: property reads are answered by on_get_property and method
// calls by on_method_call, both through the vtable registered in start().
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// One image of the item: width, height and ARGB32 pixels in network byte order.
GVariant* pixmap_variant(const std::optional<RgbaImage>& image) {
  // Always returns an a(iiay) array: with one entry for a usable image, empty when there is no
  // image or its buffer is too short (a 2×2 image needs at least 16 bytes).
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (image && image->rgba.size() >= size_t(image->width) * image->height * 4) {
    // Each RGBA pixel is reordered to A,R,G,B; for example the bytes 10,20,30,255 become
    // 255,10,20,30.
    std::vector<uint8_t> argb(size_t(image->width) * image->height * 4);
    for (size_t i = 0; i < argb.size(); i += 4) {
      argb[i] = image->rgba[i + 3];
      argb[i + 1] = image->rgba[i];
      argb[i + 2] = image->rgba[i + 1];
      argb[i + 3] = image->rgba[i + 2];
    }
    // The bytes are copied into the variant, so the local vector may go away when the function
    // returns.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(uint8_t));
    g_variant_builder_add(&list, "(ii@ay)", int(image->width), int(image->height), bytes);
  }
  return g_variant_builder_end(&list);
}

// An empty pixmap list, used for the overlay and attention images and inside the tooltip.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// A menu label as dbusmenu shows it: '_' marks an access key, so a literal one is doubled.
std::string menu_label(const std::string& text) {
  // For example "Save_As" becomes "Save__As", so no character of the text turns into an access
  // key.
  std::string out;
  for (char c : text) {
    if (c == '_')
      out += '_';
    out += c;
  }
  return out;
}

// The exported item for one icon; it observes its menu items so that changes reach the desktop's
// menu. It must be owned by a shared_ptr before start(), since start() and on_main() rely on
// weak_from_this().
class StatusNotifierIcon final : public TrayIcon,
                                 public MenuObserver,
                                 public std::enable_shared_from_this<StatusNotifierIcon> {
 public:
  StatusNotifierIcon(App& app, TrayIconSettings settings, std::string bus_name)
      : app_(app),
        id_(settings.id),
        menu_on_left_click_(settings.menu_on_left_click),
        icon_(std::move(settings.icon)),
        items_(std::move(settings.menu)),
        on_menu_event_(std::move(settings.on_menu_event)),
        bus_name_(std::move(bus_name)),
        tooltip_(std::move(settings.tooltip)) {}

  // Releases what start() made, also when it failed half-way, so that nothing on the bus or in
  // the menu's signals points at this icon any more.
  ~StatusNotifierIcon() override;

  // Main thread. Exports the menu and the item; registers with the watcher whenever there is
  // one. Without a session bus the icon works but shows nowhere.
  Result<void> start();

  const std::string& id() const override { return id_; }

  // The text is stored under the lock from the calling thread; the signal is sent on the main
  // thread, where tooltip_variant() reads it back under the same lock.
  Result<void> set_tooltip(std::string tooltip) override {
    {
      std::lock_guard lock(mutex_);
      tooltip_ = std::move(tooltip);
    }
    on_main([](StatusNotifierIcon& self) {
      self.emit_changed("NewToolTip", "ToolTip", self.tooltip_variant());
    });
    return {};
  }

  // The changed item is found by address in items_, which has the same index as its dbusmenu
  // counterpart in menu_items_.
  void menu_item_changed(const MenuItem& item) override {
    on_main([&item](StatusNotifierIcon& self) {
      for (size_t i = 0; i < self.items_.size(); ++i) {
        if (self.items_[i].get() == &item)
          self.update_menu_item(i);
      }
    });
  }

 private:
  // Runs fn at once on the main thread; from another thread it is posted, holding only a weak
  // reference, so it is dropped if the icon is gone by then.
  template <class F>
  void on_main(F fn) {
    if (app_.platform()->on_main_thread()) {
      fn(*this);
      return;
    }
    app_.post_to_main([self = weak_from_this(), fn = std::move(fn)] {
      if (auto icon = self.lock())
        fn(*icon);
    });
  }

  // Only the tooltip's title carries text; its icon name, pixmaps and body stay empty.
  GVariant* tooltip_variant() {
    std::lock_guard lock(mutex_);
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), "");
  }

  GVariant* property(const char* name);
  void emit_changed(const char* signal, const char* property_name, GVariant* value);
  void update_menu_item(size_t index);
  void register_with_watcher();

  // Every method (ContextMenu, Activate, SecondaryActivate, Scroll) gets an empty reply.
  static void on_method_call(GDBusConnection*,
                             const char*,
                             const char*,
                             const char*,
                             const char*,
                             GVariant*,
                             GDBusMethodInvocation* invocation,
                             gpointer) {
    // The desktop draws the menu itself (ItemIsMenu, Menu); clicks on the icon do nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Returns a new floating variant per read; property() answers every name.
  static GVariant* on_get_property(GDBusConnection*,
                                   const char*,
                                   const char*,
                                   const char*,
                                   const char* name,
                                   GError**,
                                   gpointer self) {
    return static_cast<StatusNotifierIcon*>(self)->property(name);
  }
  // Runs on the main loop each time the watcher's name appears on the bus.
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
    static_cast<StatusNotifierIcon*>(self)->register_with_watcher();
  }
  static void on_item_activated(DbusmenuMenuitem* mi, guint, gpointer self);

  // Fields from app_ to bus_name_ are fixed at construction, so property() reads them on the main
  // thread without locking.
  App& app_;
  const std::string id_;
  const bool menu_on_left_click_;
  const std::optional<RgbaImage> icon_;
  const std::vector<std::shared_ptr<MenuItem>> items_;
  const MenuEventHandler on_menu_event_;
  const std::string bus_name_;  // empty without a session bus

  // Main thread only.
  GDBusConnection* bus_ = nullptr;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  // menu_items_[i] is the dbusmenu item built for items_[i]; the two vectors keep the same order
  // and length after start().
  std::vector<DbusmenuMenuitem*> menu_items_;  // beside items_, held by root_
  guint object_ = 0;                           // the item's registration on bus_
  guint watch_ = 0;                            // the watch of the watcher's name

  std::mutex mutex_;  // guards tooltip_
  std::string tooltip_;
};

// Unwatching first stops new registrations; unregistering the object stops property reads that
// carry this pointer.
StatusNotifierIcon::~StatusNotifierIcon() {
  if (watch_)
    g_bus_unwatch_name(watch_);
  if (object_)
    g_dbus_connection_unregister_object(bus_, object_);
  // Disconnects only the handlers whose data is this icon, so activation no longer reaches a freed
  // object.
  for (DbusmenuMenuitem* mi : menu_items_)
    g_signal_handlers_disconnect_by_data(mi, this);
  if (server_)
    g_object_unref(server_);
  if (root_)
    g_object_unref(root_);
  if (bus_)
    g_object_unref(bus_);
}

// Each early return leaves whatever was built so far in the fields, for the destructor to release.
Result<void> StatusNotifierIcon::start() {
  for (const auto& item : items_) {
    // weak_from_this() is empty unless the icon is already held by a shared_ptr; the facility
    // creates it with make_shared before calling start().
    if (auto attached = item->attach(weak_from_this()); !attached)
      return attached;
  }
  root_ = dbusmenu_menuitem_new();
  DbusmenuMenuitem* root = root_;
  for (size_t i = 0; i < items_.size(); ++i) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    if (items_[i]->kind() == MenuItemKind::separator) {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else if (items_[i]->kind() == MenuItemKind::check) {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
    }
    // Appended under root before update_menu_item(i), which reads menu_items_[i] and so needs the
    // push_back below to have happened first.
    dbusmenu_menuitem_child_append(root, mi);
    g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                     this);
    menu_items_.push_back(mi);
    update_menu_item(i);
  }

  // With no bus name, the menu tree is still built so that item updates and observers keep
  // working.
  if (bus_name_.empty())
    return {};  // the items keep working, shown nowhere
  server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(server_, root);

  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    std::string text =
        std::string("cannot reach the session bus: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return unexpected(std::move(text));
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  // Static, because GDBus keeps the vtable pointer for as long as the object stays registered.
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  object_ = node ? g_dbus_connection_register_object(
                       bus_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface),
                       &vtable, this, nullptr, &error)
                 : 0;
  // The node info is only needed for the lookup above and is released whatever the outcome.
  if (node)
    g_dbus_node_info_unref(node);
  if (!object_) {
    std::string text =
        std::string("cannot export the tray icon: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return unexpected(std::move(text));
  }
  // Claims bus_name_ on the connection so that the watcher and desktop can reach the item under
  // the name registered below.
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name_.c_str(), 0x4 /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) {
    std::string text = "cannot own " + bus_name_ + ": " + (error ? error->message : "");
    g_clear_error(&error);
    return unexpected(std::move(text));
  }
  g_variant_unref(owned);
  // Called at once when a watcher is there, and again each time one appears.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          on_watcher_appeared, nullptr, this, nullptr);
  return {};
}

// Id and Title both give the icon's id; ItemIsMenu tells the desktop to open the menu on a left
// click when menu_on_left_click_ is set.
GVariant* StatusNotifierIcon::property(const char* name) {
  std::string_view n = name;
  if (n == "Category")
    return g_variant_new_string("ApplicationStatus");
  if (n == "Id" || n == "Title")
    return g_variant_new_string(id_.c_str());
  if (n == "Status")
    return g_variant_new_string("Active");
  if (n == "WindowId")
    return g_variant_new_int32(0);
  if (n == "IconPixmap")
    return pixmap_variant(icon_);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
    return empty_pixmaps();
  if (n == "ToolTip")
    return tooltip_variant();
  if (n == "ItemIsMenu")
    return g_variant_new_boolean(menu_on_left_click_);
  if (n == "Menu")
    return g_variant_new_object_path(kMenuPath);
  // Any other name gets an empty string, so the desktop falls back to IconPixmap.
  return g_variant_new_string("");  // the icon, overlay and attention names and theme path
}

void StatusNotifierIcon::emit_changed(const char* signal,
                                      const char* property_name,
                                      GVariant* value) {
  // Sinks the floating value so it stays alive across both emits and is released exactly once
  // below, also when there is no bus.
  g_variant_ref_sink(value);
  if (bus_) {
    // The bare New* signal first; the PropertiesChanged that follows carries the new value itself.
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr,
                                  nullptr);
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property_name, value);
    g_dbus_connection_emit_signal(
        bus_, nullptr, kItemPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", kItemInterface, &changed, nullptr), nullptr);
  }
  g_variant_unref(value);
}

void StatusNotifierIcon::update_menu_item(size_t index) {
  const MenuItem& item = *items_[index];
  DbusmenuMenuitem* mi = menu_items_[index];
  // Separators carry only their type, set once in start().
  if (item.kind() == MenuItemKind::separator)
    return;
  dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.text()).c_str());
  dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled());
  if (item.kind() == MenuItemKind::check) {
    // A check item whose state is unknown is shown unchecked.
    dbusmenu_menuitem_property_set_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       item.is_checked().value_or(false)
                                           ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                           : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
}

void StatusNotifierIcon::register_with_watcher() {
  // Asynchronous: the main loop is not held up, and the reply callback has no user data, so it
  // never touches the icon.
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* bus, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (reply)
          g_variant_unref(reply);
        if (error) {
          std::fprintf(stderr, "the tray icon could not register: %s\n", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

// Finds the activated dbusmenu item's index and passes the matching MenuItem and the menu handler
// to choose_menu_item.
void StatusNotifierIcon::on_item_activated(DbusmenuMenuitem* mi, guint, gpointer data) {
  auto* self = static_cast<StatusNotifierIcon*>(data);
  for (size_t i = 0; i < self->menu_items_.size(); ++i) {
    if (self->menu_items_[i] == mi)
      choose_menu_item(*self->items_[i], self->on_menu_event_);
  }
}

class StatusNotifierFacility final : public TrayFacility {
 public:
  explicit StatusNotifierFacility(App& app) : app_(app) {}

  // Menu entries are checked before anything is built, so a bad menu creates no icon.
  Result<std::shared_ptr<TrayIcon>> create_icon(TrayIconSettings settings) override {
    if (auto entries = check_menu_entries(settings.menu); !entries)
      return unexpected(std::move(entries).error());
    std::string bus_name;
    GError* error = nullptr;
    // Only probes the bus: the connection is released at once, and start() fetches its own.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
      // Each reachable-bus icon gets a name from pid and a counter, e.g. the second icon of
      // process 4242 is org.kde.StatusNotifierItem-4242-2; the counter does not move without a
      // bus.
      bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                 std::to_string(++icons_);
      g_object_unref(bus);
    } else {
      std::fprintf(stderr, "no D-Bus session (%s): the tray icon is not shown\n",
                   error ? error->message : "no connection");
      g_clear_error(&error);
    }
    auto icon =
        std::make_shared<StatusNotifierIcon>(app_, std::move(settings), std::move(bus_name));
    // On failure the only reference is dropped here, so the destructor tears down what start() did
    // build.
    if (auto started = icon->start(); !started)
      return unexpected(std::move(started).error());
    // Shown until the process ends.
    icons_alive_.push_back(icon);
    return std::shared_ptr<TrayIcon>(icon);
  }

 private:
  App& app_;
  int icons_ = 0;
  std::vector<std::shared_ptr<StatusNotifierIcon>> icons_alive_;
};

}  // namespace

// Always succeeds; the tray facility is in place after this call.
Result<void> install_status_notifier_tray(App& app) {
  install_tray_facility(app, std::make_shared<StatusNotifierFacility>(app));
  return {};
}

}  // namespace host::gtk
