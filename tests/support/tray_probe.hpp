#pragma once

// What tests read of a tray beyond what the daemon calls: its XEmbed side's selection and
// windows, its docked icons, and its StatusNotifierItem side's host and items.
//
//   test::TrayProbe::icon_count(tray)              // docked XEmbed icons, unmapped ones included
//   test::TrayProbe::selection_window(tray)        // XCB_NONE without an XEmbed side
//   test::TrayProbe::status_items(tray)            // the items as the host knows them

#include <xcb/xcb.h>

#include <cstddef>
#include <vector>

#include "modules/tray/tray.hpp"
#include "support/icons_probe.hpp"

namespace vindle::test {

struct TrayProbe {
  using Tray = modules::tray::Tray;

  // Whether the tray has an XEmbed side: a manager that took the selection at start-up.
  static bool has_xembed(const Tray& tray) { return tray.manager_ != nullptr; }
  // While it owns the selection (not after another tray took it, nor after the end).
  static bool owns_selection(const Tray& tray) {
    return tray.manager_ && tray.manager_->selection_ == Manager::Selection::Owned;
  }
  static xcb_window_t selection_window(const Tray& tray) {
    return tray.manager_ ? tray.manager_->selection_window_ : XCB_NONE;
  }
  static xcb_window_t embedder(const Tray& tray) {
    return tray.manager_ ? tray.manager_->embedder_ : XCB_NONE;
  }
  static std::size_t icon_count(const Tray& tray) { return tray.state_->icons.size(); }

  // The items as the host knows them, in drawing order (valid until the tray's next call).
  static const modules::tray::sni::ItemList& status_items(const Tray& tray) {
    return tray.status_notifier_->items();
  }
  // Waits until the icons the tray's drawing asked for are prepared and takes them, as a tick
  // would; false when they were not ready in time.
  static bool settle_icons(Tray& tray) { return IconsProbe::settle(tray.icons_); }
  // Whether the StatusNotifierItem side runs its host (the watcher's name was had).
  static bool has_host(const modules::tray::sni::StatusNotifierTray& tray) {
    return tray.host_ != nullptr;
  }

 private:
  using Manager = modules::tray::TrayManager;
};

}  // namespace vindle::test
