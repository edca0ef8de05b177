// Menus of the tray facility: items with an id, a text, an enabled flag and an optional
// accelerator, check items with a check mark, and separators; and what choosing one does.
//
// An item's state may be read and changed from any thread; the change returns at once, and the
// facility that shows the item hears of it through its observer and updates what is shown on the
// main thread, in the order of the changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.h"

namespace host {

enum class MenuItemKind { normal, check, separator };

class MenuItem;

// The facility's side of a shown item.
class MenuObserver {
 public:
  virtual ~MenuObserver() = default;
  // The item's text, enabled flag or check mark changed; called on the thread that changed it,
  // after the change.
  virtual void menu_item_changed(const MenuItem& item) = 0;
};

class MenuItem {
 public:
  static std::shared_ptr<MenuItem> item(std::string id,
                                        std::string text,
                                        bool enabled,
                                        std::optional<std::string> accelerator = std::nullopt);
  static std::shared_ptr<MenuItem> check_item(
      std::string id,
      std::string text,
      bool enabled,
      bool checked,
      std::optional<std::string> accelerator = std::nullopt);
  static std::shared_ptr<MenuItem> separator();

  MenuItemKind kind() const { return kind_; }
  const std::string& id() const { return id_; }  // empty for a separator
  const std::optional<std::string>& accelerator() const { return accelerator_; }

  std::string text() const;
  bool enabled() const;
  // Check items only.
  Result<bool> is_checked() const;

  Result<void> set_text(std::string text);
  Result<void> set_enabled(bool enabled);
  // Check items only.
  Result<void> set_checked(bool checked);

  // Facility side: the observer of the one menu that shows this item. Fails when the item is
  // already shown.
  Result<void> attach(std::weak_ptr<MenuObserver> observer);

 private:
  MenuItem(MenuItemKind kind,
           std::string id,
           std::string text,
           bool enabled,
           bool checked,
           std::optional<std::string> accelerator);
  void changed();

  const MenuItemKind kind_;
  const std::string id_;
  const std::optional<std::string> accelerator_;

  mutable std::mutex mutex_;  // guards the fields below
  std::string text_;
  bool enabled_;
  bool checked_;
  bool attached_ = false;
  std::weak_ptr<MenuObserver> observer_;
};

struct MenuEvent {
  std::string id;  // the chosen item's id
};
using MenuEventHandler = std::function<void(const MenuEvent&)>;

// What a facility does when the user chooses `item`: nothing for a separator or a disabled item;
// else a check item's mark flips first, then `handler` gets the item's id.
void choose_menu_item(MenuItem& item, const MenuEventHandler& handler);

// The entries of a menu, in order, checked for what a facility can show: no null entry.
Result<void> check_menu_entries(const std::vector<std::shared_ptr<MenuItem>>& entries);

}  // namespace host
