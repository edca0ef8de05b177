// The tray icon as a desktop meets it over D-Bus: its registration with the watcher, its
// properties, its menu, and what choosing each entry does in the real program.
#include <fstream>
#include <functional>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/page_remote.h"
#include "tests/e2e/tray_watcher.h"

namespace tivenza::e2e {
namespace {

// Drives the real program's tray item from the desktop's side of the bus. start() starts a
// TrayWatcher on the Display's session bus, launches the program signed in, waits for the item's
// first registration and reads its Menu property. The other helpers use the service name and menu
// path that start() stores. Through the watcher's connection they call GetLayout, Event and
// Properties.Get, as a panel would, and they look at the program's window with xprop, xdotool and
// wmctrl. Every test calls start() first, under ASSERT_NO_FATAL_FAILURE, so that a setup that
// fails stops the test before the helpers read fields that were never set.
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

class TrayTest : public ProgramTest {
 protected:
  Display::Options display_options() const override { return {.window_manager = true}; }

  // Starts the watcher, then the program signed in on the remote page; waits for the item.
  void start() {
    // The watcher holds its name before the program starts, so the item's first registration
    // reaches this watcher and wait_registration(1) can return it.
    auto watcher = TrayWatcher::start(display().dbus_address());
    ASSERT_TRUE(watcher) << watcher.error();
    watcher_ = std::move(*watcher);
    remote_.emplace(site());
    auto run = launch_signed_in();
    ASSERT_TRUE(run) << run.error();
    run_.emplace(std::move(*run));
    auto service = watcher_->wait_registration(1);
    ASSERT_TRUE(service) << "no registration\n" << run_->stderr_text();
    service_ = *service;
    // The Menu property holds an object path, and every later dbusmenu call uses that path rather
    // than a fixed one.
    auto menu = watcher_->property(service_, "/StatusNotifierItem", kItem, "Menu");
    ASSERT_TRUE(menu) << menu.error();
    menu_path_ = g_variant_get_string(menu->get(), nullptr);
  }

  // Asks for the whole layout under the root (parent 0, depth -1); the null-terminated props array
  // becomes an empty property filter. Only the root's direct children come back. On failure it
  // records a nonfatal failure and returns an empty list.
  std::vector<MenuEntry> menu() {
    const char* props[] = {nullptr};
    auto layout = watcher_->call(service_, menu_path_, kMenu, "GetLayout",
                                 g_variant_new("(ii^as)", 0, -1, props));
    EXPECT_TRUE(layout) << layout.error();
    if (!layout)
      return {};
    return read_menu_layout(layout->get());
  }

  // The entry with this label.
  MenuEntry entry(const std::string& label) {
    for (const MenuEntry& e : menu()) {
      if (e.label == label)
        return e;
    }
    ADD_FAILURE() << "no entry " << label;
    return {};
  }

  // What a desktop sends when the user chooses the entry.
  void click(const std::string& label) {
    int id = entry(label).id;
    auto sent = watcher_->call(service_, menu_path_, kMenu, "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(sent) << sent.error();
  }

  // ToolTip is (icon name, pixmaps, title, description); only the title, the third field, is read.
  // On failure the error text is returned, so a comparison with the expected title fails and shows
  // that text.
  std::string tooltip() {
    auto value = watcher_->property(service_, "/StatusNotifierItem", kItem, "ToolTip");
    if (!value)
      return value.error();
    const char* title = nullptr;
    g_variant_get(value->get(), "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    return title;
  }

  std::string window_id() {
    auto window = display().wait_for_window("^Tivenza$");
    EXPECT_TRUE(window) << window.error();
    return window ? window->substr(0, window->find('\n')) : "";
  }
  // Only a window that the window manager has minimized carries _NET_WM_STATE_HIDDEN.
  bool hidden(const std::string& id) {
    auto state = display().run({"xprop", "-id", id, "_NET_WM_STATE"});
    return state && state->out.find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  }

  // This is the path inside the config folder of the run's own folders, so each run checks its own
  // autostart entry.
  std::filesystem::path autostart_entry() const {
    return run_->folders().config() / "autostart" / "com.tivenza.desktop.desktop";
  }

  std::unique_ptr<TrayWatcher> watcher_;
  std::optional<PageRemote> remote_;
  std::optional<ProgramRun> run_;
  std::string service_;
  std::string menu_path_;
};

TEST_F(TrayTest, TheItemRegistersAndShowsItsIconTooltipAndMenu) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(tooltip(), "Tivenza \u00b7 Hors ligne");
  auto id = watcher_->property(service_, "/StatusNotifierItem", kItem, "Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id->get(), nullptr), "tivenza");
  auto is_menu = watcher_->property(service_, "/StatusNotifierItem", kItem, "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_TRUE(g_variant_get_boolean(is_menu->get()));
  auto pixmaps = watcher_->property(service_, "/StatusNotifierItem", kItem, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  // A single 32×32 image is expected, with 4 bytes per pixel.
  ASSERT_EQ(g_variant_n_children(pixmaps->get()), 1u);
  int width = 0, height = 0;
  GVariant* pixels = nullptr;
  g_variant_get_child(pixmaps->get(), 0, "(ii@ay)", &width, &height, &pixels);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  EXPECT_EQ(g_variant_n_children(pixels), size_t(width * height * 4));
  // ARGB: the mark's opaque pixels lead with an alpha of 255.
  gsize n = 0;
  auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(pixels, &n, 1));
  size_t opaque = 0;
  // Only the first byte of each 4-byte pixel, the alpha, is tested.
  for (gsize i = 0; i + 3 < n; i += 4)
    opaque += bytes[i] == 255;
  // n is 32·32·4 = 4096, so n/16 = 256: more than a quarter of the 1024 pixels must be opaque.
  EXPECT_GT(opaque, n / 16);
  g_variant_unref(pixels);

  // These are the expected root entries in order. Entry 2 is the status line that the app_status
  // test reads by index.
  struct Row {
    const char* type;
    const char* label;
    bool enabled;
    const char* toggle_type;
    int toggle_state;
  } rows[] = {
      {"", "Ouvrir Tivenza", true, "", -1},
      {"separator", "", true, "", -1},
      {"", "\u25cb  Hors ligne", false, "", -1},
      {"", "Version 0.4.6", false, "", -1},
      {"separator", "", true, "", -1},
      {"", "Lancer au d\u00e9marrage de la session", true, "checkmark", 0},
      {"separator", "", true, "", -1},
      {"", "Quitter Tivenza", true, "", -1},
  };
  auto entries = menu();
  ASSERT_EQ(entries.size(), std::size(rows));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].type, rows[i].type);
    EXPECT_EQ(entries[i].label, rows[i].label);
    EXPECT_EQ(entries[i].enabled, rows[i].enabled);
    EXPECT_EQ(entries[i].toggle_type, rows[i].toggle_type);
    EXPECT_EQ(entries[i].toggle_state, rows[i].toggle_state);
  }

  // A watcher that comes later (the desktop's panel restarting) gets the item again.
  watcher_.reset();
  auto again = TrayWatcher::start(display().dbus_address());
  ASSERT_TRUE(again) << again.error();
  watcher_ = std::move(*again);
  auto service = watcher_->wait_registration(1);
  ASSERT_TRUE(service) << run_->stderr_text();
  EXPECT_EQ(*service, service_);
}

TEST_F(TrayTest, TheAutostartItemWritesAndRemovesTheEntryAndShowsWhatIsStored) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string label = "Lancer au d\u00e9marrage de la session";
  std::string id = window_id();

  click(label);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(autostart_entry()); }));
  std::ifstream in(autostart_entry());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The Exec line must hold the program's path in double quotes, followed by a newline.
  EXPECT_NE(content.find("Exec=\"" + program_path().string() + "\"\n"), std::string::npos)
      << content;
  EXPECT_NE(content.find("Type=Application\n"), std::string::npos) << content;
  // After the entry is written, the checkmark's state reads 1.
  EXPECT_EQ(entry(label).toggle_state, 1);

  click(label);
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(autostart_entry()); }));
  EXPECT_TRUE(wait_until([&] { return entry(label).toggle_state == 0; }));

  // A file where the autostart folder should be: the write fails and the mark stays off. The
  // menu handles its events in order, so once "open" has brought the minimized window back the
  // autostart event has been handled too.
  std::filesystem::remove_all(autostart_entry().parent_path());
  // The file takes the autostart folder's path, so writing the entry into that folder cannot
  // succeed.
  std::ofstream(autostart_entry().parent_path()) << "not a folder";
  ASSERT_TRUE(display().xdotool({"windowminimize", id}));
  ASSERT_TRUE(wait_until([&] { return hidden(id); }));
  click(label);
  click("Ouvrir Tivenza");
  ASSERT_TRUE(wait_until([&] { return !hidden(id); }));
  EXPECT_EQ(entry(label).toggle_state, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(autostart_entry().parent_path()));
}

TEST_F(TrayTest, AppStatusRewritesTheStatusLineAndTheTooltip) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Step {
    bool online;
    const char* label;
    const char* tooltip;
  } steps[] = {
      {true, "\u25cf  En ligne", "Tivenza \u00b7 En ligne"},
      {true, "\u25cf  En ligne", "Tivenza \u00b7 En ligne"},
      {false, "\u25cb  Hors ligne", "Tivenza \u00b7 Hors ligne"},
  };
  // This is the baseline. Each step must raise the count beyond the value recorded after the step
  // before it.
  size_t tooltips = watcher_->signal_count("NewToolTip");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    // The second step repeats "online", so a call that changes nothing must still emit NewToolTip.
    auto answer = remote_->call("app_status", {{"online", s.online}});
    ASSERT_TRUE(answer) << run_->stderr_text();
    // The answer echoes its own "remote" field back, reports ok, and has a null value.
    EXPECT_EQ(*answer,
              nlohmann::json({{"remote", (*answer)["remote"]}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(tooltip(), s.tooltip);
    EXPECT_TRUE(wait_until([&] { return menu().at(2).label == s.label; }));
    // Every call tells the desktop that the tooltip changed.
    EXPECT_TRUE(wait_until([&] { return watcher_->signal_count("NewToolTip") > tooltips; }));
    tooltips = watcher_->signal_count("NewToolTip");
  }
  // ItemsPropertiesUpdated is the menu's signal; the watcher counts every signal by member name
  // only.
  EXPECT_GT(watcher_->signal_count("ItemsPropertiesUpdated"), 0u);

  // A call without "online" must fail, and its error must name the missing key.
  auto missing = remote_->call("app_status", nlohmann::json::object());
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["ok"], false);
  EXPECT_NE((*missing)["error"].get<std::string>().find("online"), std::string::npos) << *missing;
}

TEST_F(TrayTest, OpenBringsTheMinimizedWindowBackWithTheFocusAndQuitEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string id = window_id();
  ASSERT_TRUE(display().xdotool({"windowminimize", id}));
  ASSERT_TRUE(wait_until([&] { return hidden(id); }));
  click("Ouvrir Tivenza");
  EXPECT_TRUE(wait_until([&] { return !hidden(id); }));
  EXPECT_TRUE(wait_until([&] {
    auto active = display().xdotool({"getactivewindow"});
    // The two ids are compared as numbers, so the trailing newline in xdotool's output does not
    // matter.
    return active && std::stoul(*active) == std::stoul(id);
  }));

  click("Quitter Tivenza");
  EXPECT_EQ(run_->wait_exit(), 0) << run_->stderr_text();
}

TEST_F(TrayTest, ClosingTheMainWindowStillEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string id = window_id();
  // wmctrl -c asks the window to close, the way a title bar's close button does. The program must
  // exit with 0 even though it has a tray item.
  ASSERT_TRUE(display().run({"wmctrl", "-i", "-c", id}));
  EXPECT_EQ(run_->wait_exit(), 0) << run_->stderr_text();
}

}  // namespace
}  // namespace tivenza::e2e
