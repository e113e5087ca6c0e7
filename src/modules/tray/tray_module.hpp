#pragma once

// The module behind the name "tray": one invisible block whose minimum width is the room the tray
// icons need (the mapped XEmbed icons, then the StatusNotifierItem icons), so the layout keeps
// space for them.

#include <memory>
#include <string_view>

#include "config/types.hpp"
#include "modules/module.hpp"
#include "modules/tray/tray_state.hpp"

namespace vindle::modules::tray {

class TrayModule : public Module {
 public:
  // Over `state`, which the tray keeps up to date, with its tray record.
  explicit TrayModule(std::shared_ptr<const TrayState> state);

  // Over a private, empty state that nothing changes: it never shows a block. Stands for "tray"
  // while there is no tray (none was made at start-up).
  static std::unique_ptr<TrayModule> placeholder(const config::TrayConfig& config);

  std::string_view name() const override { return "tray"; }
  ModuleOutput output() const override;
  std::uint64_t interval() const override { return 0; }
  // Redraws come from the tray's own events, never from here.
  bool update() override { return false; }

 private:
  std::shared_ptr<const TrayState> state_;
};

}  // namespace vindle::modules::tray
