/*
 * Tests choosing items and the observer link, using an observer that records the item's text each
 * time it is notified.
 */
#include "host/tray/menu.h"

#include <gtest/gtest.h>

namespace host {
namespace {

struct Observer final : MenuObserver {
  void menu_item_changed(const MenuItem& item) override { changes.push_back(item.text()); }
  std::vector<std::string> changes;
};

TEST(Menu, ChoosingACheckItemFlipsItsMarkBeforeTheHandlerRuns) {
  auto item = MenuItem::check_item("auto", "Auto", true, false);
  std::vector<std::pair<std::string, bool>> seen;
  // The handler reads the mark during the choice: the first choice flips false to true, the second
  // back to false.
  auto handler = [&](const MenuEvent& e) { seen.emplace_back(e.id, *item->is_checked()); };
  choose_menu_item(*item, handler);
  choose_menu_item(*item, handler);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"auto", true}, {"auto", false}}));
}

TEST(Menu, DisabledItemsAndSeparatorsCannotBeChosen) {
  auto disabled = MenuItem::check_item("off", "Off", false, true);
  auto separator = MenuItem::separator();
  auto plain = MenuItem::item("open", "Open", true);
  std::vector<std::string> ids;
  auto handler = [&](const MenuEvent& e) { ids.push_back(e.id); };
  choose_menu_item(*disabled, handler);
  choose_menu_item(*separator, handler);
  choose_menu_item(*plain, handler);
  EXPECT_EQ(ids, std::vector<std::string>{"open"});
  // The disabled item's mark stays true because choose_menu_item returns before flipping it.
  EXPECT_EQ(disabled->is_checked().value_or(false), true);
}

TEST(Menu, ChangesReachTheObserverOfTheOneMenuThatShowsTheItem) {
  auto observer = std::make_shared<Observer>();
  auto item = MenuItem::item("status", "Offline", false);
  ASSERT_TRUE(item->set_text("before"));  // not shown yet: nobody hears of it
  ASSERT_TRUE(item->attach(observer));
  // A second attach fails even with a different observer.
  EXPECT_FALSE(item->attach(std::make_shared<Observer>()));
  ASSERT_TRUE(item->set_text("Online"));
  // Setting the same text again still notifies, giving two entries.
  ASSERT_TRUE(item->set_text("Online"));
  EXPECT_EQ(observer->changes, (std::vector<std::string>{"Online", "Online"}));

  // Only check items have a mark; a separator has no text.
  EXPECT_FALSE(item->is_checked());
  EXPECT_FALSE(item->set_checked(true));
  EXPECT_FALSE(MenuItem::separator()->set_text("x"));
  // Failing setters return before changed(), so the count stays at two.
  EXPECT_EQ(observer->changes.size(), 2u);
}

}  // namespace
}  // namespace host
