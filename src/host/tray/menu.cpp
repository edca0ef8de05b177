/*
 * Builds the three kinds of menu item and keeps their changeable state (text, enabled flag, check
 * mark, observer) behind a per-item mutex, while kind, id and accelerator are set once at
 * construction and read without locking. Each setter updates its field under the lock, releases
 * it, and only then calls changed(), which takes a strong reference to the observer stored by
 * attach() and notifies it. choose_menu_item builds on the getters and setters to apply a user's
 * choice.
 */
#include "host/tray/menu.h"

namespace host {

// std::make_shared cannot reach this private constructor, so each factory calls new and wraps the
// result itself.
MenuItem::MenuItem(MenuItemKind kind,
                   std::string id,
                   std::string text,
                   bool enabled,
                   bool checked,
                   std::optional<std::string> accelerator)
    : kind_(kind),
      id_(std::move(id)),
      accelerator_(std::move(accelerator)),
      text_(std::move(text)),
      enabled_(enabled),
      checked_(checked) {}

std::shared_ptr<MenuItem> MenuItem::item(std::string id,
                                         std::string text,
                                         bool enabled,
                                         std::optional<std::string> accelerator) {
  return std::shared_ptr<MenuItem>(new MenuItem(MenuItemKind::normal, std::move(id),
                                                std::move(text), enabled, false,
                                                std::move(accelerator)));
}

std::shared_ptr<MenuItem> MenuItem::check_item(std::string id,
                                               std::string text,
                                               bool enabled,
                                               bool checked,
                                               std::optional<std::string> accelerator) {
  return std::shared_ptr<MenuItem>(new MenuItem(MenuItemKind::check, std::move(id), std::move(text),
                                                enabled, checked, std::move(accelerator)));
}

std::shared_ptr<MenuItem> MenuItem::separator() {
  // A separator is built enabled, so choose_menu_item skips it by its kind rather than by its
  // enabled flag.
  return std::shared_ptr<MenuItem>(
      new MenuItem(MenuItemKind::separator, "", "", true, false, std::nullopt));
}

std::string MenuItem::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool MenuItem::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

Result<bool> MenuItem::is_checked() const {
  // kind_ is const, so the kind check needs no lock; only the mark itself is read under it.
  if (kind_ != MenuItemKind::check)
    return unexpected("menu item \"" + id_ + "\" has no check mark");
  std::lock_guard lock(mutex_);
  return checked_;
}

Result<void> MenuItem::set_text(std::string text) {
  if (kind_ == MenuItemKind::separator)
    return unexpected(std::string("a separator has no text"));
  {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  // changed() runs after the lock is released because the observer may read the item back through
  // text(), which locks the same non-recursive mutex. It also runs when the new text equals the
  // old one.
  changed();
  return {};
}

// Any kind may change its enabled flag, a separator included.
Result<void> MenuItem::set_enabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  changed();
  return {};
}

Result<void> MenuItem::set_checked(bool checked) {
  if (kind_ != MenuItemKind::check)
    return unexpected("menu item \"" + id_ + "\" has no check mark");
  {
    std::lock_guard lock(mutex_);
    checked_ = checked;
  }
  changed();
  return {};
}

Result<void> MenuItem::attach(std::weak_ptr<MenuObserver> observer) {
  std::lock_guard lock(mutex_);
  // Nothing here clears attached_, so an item stays bound to its first observer.
  if (attached_)
    return unexpected("menu item \"" + id_ + "\" is already in a menu");
  attached_ = true;
  observer_ = std::move(observer);
  return {};
}

void MenuItem::changed() {
  std::shared_ptr<MenuObserver> observer;
  {
    std::lock_guard lock(mutex_);
    // lock() returns null when no observer was attached or it has been destroyed; the change is
    // then kept but nobody is told.
    observer = observer_.lock();
  }
  if (observer)
    observer->menu_item_changed(*this);
}

void choose_menu_item(MenuItem& item, const MenuEventHandler& handler) {
  if (item.kind() == MenuItemKind::separator || !item.enabled())
    return;
  if (item.kind() == MenuItemKind::check) {
    // is_checked only fails for other kinds, already excluded above, so value_or never applies
    // here. The flip notifies the observer before the handler runs, and the handler sees the new
    // mark.
    auto checked = item.is_checked();
    (void)item.set_checked(!checked.value_or(false));
  }
  if (handler)
    handler(MenuEvent{item.id()});
}

// Stops at the first null entry; an empty list passes.
Result<void> check_menu_entries(const std::vector<std::shared_ptr<MenuItem>>& entries) {
  for (const auto& entry : entries) {
    if (!entry)
      return unexpected(std::string("a menu entry is missing"));
  }
  return {};
}

}  // namespace host
