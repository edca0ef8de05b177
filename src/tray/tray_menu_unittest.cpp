#include "tray/tray_menu.h"

#include <gtest/gtest.h>

namespace tivenza::tray {
namespace {

using host::MenuItem;
using host::MenuItemKind;

class Platform final : public host::Platform {
 public:
  // Runs the function immediately, so work posted to the main thread completes before the call
  // returns.
  void post_to_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  host::Result<std::shared_ptr<host::Window>> create_window(const host::WindowSettings&) override {
    return host::unexpected(std::string("no windows here"));
  }
  // Records the code instead of ending the process, so tests can check for quit.
  void exit(int code) override { exit_codes.push_back(code); }
  std::vector<int> exit_codes;
};

struct Icon final : host::TrayIcon {
  const std::string& id() const override { return settings.id; }
  host::Result<void> set_tooltip(std::string tooltip) override {
    tooltips.push_back(std::move(tooltip));
    return {};
  }
  host::TrayIconSettings settings;
  std::vector<std::string> tooltips;
};

struct Facility final : host::TrayFacility {
  host::Result<std::shared_ptr<host::TrayIcon>> create_icon(
      host::TrayIconSettings settings) override {
    if (error)
      return host::unexpected(*error);
    // Replaces the last icon, so icon always refers to the most recent successful setup.
    icon = std::make_shared<Icon>();
    icon->settings = std::move(settings);
    return std::shared_ptr<host::TrayIcon>(icon);
  }
  std::optional<std::string> error;
  std::shared_ptr<Icon> icon;
};

// A store in memory; `fail` makes writes and removals fail.
struct Store final : host::AutostartStore {
  // An entry counts only while it is readable. Setting readable false hides an existing entry.
  bool entry_readable() const override { return entry.has_value() && readable; }
  host::Result<void> write(const std::filesystem::path& program) override {
    if (fail)
      return host::unexpected(std::string("refused"));
    entry = program;
    readable = true;
    return {};
  }
  host::Result<void> remove() override {
    // Removing with no entry fails, matching the header's rule that removing a missing entry is an
    // error.
    if (fail || !entry)
      return host::unexpected(std::string("no entry"));
    entry.reset();
    return {};
  }
  std::optional<std::filesystem::path> entry;
  bool readable = true;
  bool fail = false;
};

class TrayMenu : public ::testing::Test {
 protected:
  // A 2x2 RGBA image needs 16 bytes, four per pixel.
  TrayMenu() { reset_app(host::RgbaImage{std::vector<uint8_t>(16, 200), 2, 2}); }

  // Replaces both the app and the facility, so a test can restart setup with another icon or a
  // failing facility.
  void reset_app(std::optional<host::RgbaImage> icon) {
    host::HostContext context{"org.example.test",
                              *host::parse_semver("0.4.6"),
                              nullptr,
                              std::move(icon),
                              {{}, {}},
                              {},
                              {}};
    app_ = std::make_unique<host::App>(std::move(context), &platform_);
    facility_ = std::make_shared<Facility>();
    host::install_tray_facility(*app_, facility_);
  }
  TrayServices services() {
    return TrayServices{store_, [] { return host::Result<std::filesystem::path>("/opt/t/t"); },
                        [this](host::App&) { ++shown_; }};
  }
  // Goes through host::choose_menu_item, so the check mark is flipped before the handler runs.
  // Clicking an unchecked item writes the entry, which shows the handler saw true.
  void choose(std::string_view id) {
    for (const auto& item : facility_->icon->settings.menu) {
      if (item->id() == id)
        host::choose_menu_item(*item, facility_->icon->settings.on_menu_event);
    }
  }
  std::shared_ptr<MenuItem> entry(size_t i) { return facility_->icon->settings.menu.at(i); }

  Platform platform_;
  std::unique_ptr<host::App> app_;
  std::shared_ptr<Facility> facility_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  int shown_ = 0;
};

TEST_F(TrayMenu, TheIconHasItsIdImageTooltipAndTheEightEntries) {
  // An entry naming a different program still counts, so the mark starts checked.
  store_->entry = "/elsewhere/older-copy";  // another program's entry still counts
  ASSERT_TRUE(setup_tray(*app_, services()));
  const host::TrayIconSettings& s = facility_->icon->settings;
  EXPECT_EQ(s.id, "tivenza");
  ASSERT_TRUE(s.icon);
  EXPECT_EQ(s.icon->width, 2u);
  EXPECT_EQ(s.tooltip, "Tivenza \u00b7 Hors ligne");
  EXPECT_TRUE(s.menu_on_left_click);

  struct Row {
    MenuItemKind kind;
    const char* id;
    const char* text;
    bool enabled;
  } rows[] = {
      {MenuItemKind::normal, "open", "Ouvrir Tivenza", true},
      {MenuItemKind::separator, "", "", true},
      {MenuItemKind::normal, "status", "\u25cb  Hors ligne", false},
      {MenuItemKind::normal, "version", "Version 0.4.6", false},
      {MenuItemKind::separator, "", "", true},
      {MenuItemKind::check, "autostart", "Lancer au d\u00e9marrage de la session", true},
      {MenuItemKind::separator, "", "", true},
      {MenuItemKind::normal, "quit", "Quitter Tivenza", true},
  };
  ASSERT_EQ(s.menu.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.menu[i]->kind(), rows[i].kind);
    EXPECT_EQ(s.menu[i]->id(), rows[i].id);
    EXPECT_EQ(s.menu[i]->text(), rows[i].text);
    EXPECT_EQ(s.menu[i]->enabled(), rows[i].enabled);
    EXPECT_FALSE(s.menu[i]->accelerator());
  }
  // Index 5 is the autostart item, and it reflects the entry planted above.
  EXPECT_EQ(entry(5)->is_checked().value_or(false), true);
  ASSERT_TRUE(app_->try_state<TrayState>());
  // The managed state holds the same status item as the menu, so app_status changes what is shown.
  EXPECT_EQ(app_->try_state<TrayState>()->status, entry(2));
}

TEST_F(TrayMenu, AVersionWithPreReleaseAndBuildKeepsThem) {
  EXPECT_EQ(version_text(*host::parse_semver("1.2.3-beta.1+exp.7")), "Version 1.2.3-beta.1+exp.7");
}

TEST_F(TrayMenu, StartUpFailsWithoutAnIconOrWhenTheFacilityFails) {
  reset_app(std::nullopt);
  auto no_icon = setup_tray(*app_, services());
  ASSERT_FALSE(no_icon);
  EXPECT_EQ(no_icon.error(), "ic\u00f4ne de l'application");
  EXPECT_FALSE(app_->try_state<TrayState>());

  // A 1x1 image is enough to pass the icon check, so the facility error is what fails the setup.
  reset_app(host::RgbaImage{std::vector<uint8_t>(4, 0), 1, 1});
  facility_->error = "no notification area";
  auto failed = setup_tray(*app_, services());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no notification area");
  EXPECT_FALSE(app_->try_state<TrayState>());
}

TEST_F(TrayMenu, TheAutostartItemSwitchesTheStoreAndShowsWhatItHolds) {
  ASSERT_TRUE(setup_tray(*app_, services()));
  auto autostart = entry(5);
  EXPECT_EQ(autostart->is_checked().value_or(true), false);

  choose("autostart");
  EXPECT_EQ(store_->entry, std::filesystem::path("/opt/t/t"));
  EXPECT_EQ(autostart->is_checked().value_or(false), true);
  choose("autostart");
  EXPECT_FALSE(store_->entry);
  EXPECT_EQ(autostart->is_checked().value_or(true), false);

  // A refused write: the mark goes back to what the store holds.
  store_->fail = true;
  // The mark flips to on, the write is refused, and the mark returns to the store's state, which
  // is off.
  choose("autostart");
  EXPECT_EQ(autostart->is_checked().value_or(true), false);
  store_->fail = false;
  store_->entry = "/opt/t/t";
  ASSERT_TRUE(autostart->set_checked(true));
  store_->fail = true;
  // The mark flips to off, the removal is refused, and the entry is still there, so the mark
  // returns to on.
  choose("autostart");
  EXPECT_EQ(autostart->is_checked().value_or(false), true);

  // Unchecking when the entry went away meanwhile: the removal fails and the mark stays off.
  store_->fail = false;
  store_->entry.reset();
  // The mark flips to off and the removal fails because there is no entry. The store reports
  // nothing, so the mark stays off.
  choose("autostart");
  EXPECT_EQ(autostart->is_checked().value_or(true), false);
}

TEST_F(TrayMenu, OpenShowsTheMainWindowQuitEndsWithZeroAndOtherIdsDoNothing) {
  ASSERT_TRUE(setup_tray(*app_, services()));
  choose("open");
  EXPECT_EQ(shown_, 1);
  // Ids are matched exactly: "Open" differs in case, and "status" has no action, so neither does
  // anything.
  facility_->icon->settings.on_menu_event(host::MenuEvent{"Open"});
  facility_->icon->settings.on_menu_event(host::MenuEvent{"status"});
  EXPECT_EQ(shown_, 1);
  EXPECT_TRUE(platform_.exit_codes.empty());
  choose("quit");
  EXPECT_EQ(platform_.exit_codes, std::vector<int>{0});
}

TEST_F(TrayMenu, AppStatusSetsBothTextsEveryTime) {
  ASSERT_TRUE(setup_tray(*app_, services()));
  TrayState& state = *app_->try_state<TrayState>();
  app_status(state, true);
  EXPECT_EQ(entry(2)->text(), "\u25cf  En ligne");
  app_status(state, true);
  app_status(state, false);
  EXPECT_EQ(entry(2)->text(), "\u25cb  Hors ligne");
  // Three calls give three tooltips, repeats included.
  EXPECT_EQ(facility_->icon->tooltips,
            (std::vector<std::string>{"Tivenza \u00b7 En ligne", "Tivenza \u00b7 En ligne",
                                      "Tivenza \u00b7 Hors ligne"}));
}

TEST(Autostart, EnablingNeedsTheProgramPath) {
  Store store;
  auto failed = set_autostart(store, true, [] {
    return host::Result<std::filesystem::path>(host::unexpected(std::string("no program")));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no program");
  EXPECT_FALSE(store.entry);
  // Disabling never calls the program function, so nullptr is accepted. The removal fails because
  // the store is empty.
  EXPECT_FALSE(set_autostart(store, false, nullptr));  // nothing to remove
  store.entry = "/x";
  // An entry that exists but is unreadable does not count as enabled.
  store.readable = false;
  EXPECT_FALSE(autostart_enabled(store));
}

}  // namespace
}  // namespace tivenza::tray
