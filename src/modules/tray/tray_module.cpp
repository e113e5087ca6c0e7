#include "modules/tray/tray_module.hpp"

#include <mutex>
#include <utility>

namespace vindle::modules::tray {

TrayModule::TrayModule(std::shared_ptr<SharedTrayState> state, const config::TrayConfig& config)
    : state_(std::move(state)), config_(config) {}

std::unique_ptr<TrayModule> TrayModule::placeholder(const config::TrayConfig& config) {
  return std::make_unique<TrayModule>(std::make_shared<SharedTrayState>(), config);
}

ModuleOutput TrayModule::output() const {
  std::lock_guard lock(state_->mutex);
  const TrayState& state = state_->state;
  if (!(state.total_width > 0.0)) return ModuleOutput{};

  render::Block block;
  // The spaces only give the layout some text to measure; they are drawn fully transparent.
  block.text.assign(3 * state.shown_count(), ' ');
  block.style.foreground = render::Color{0.0, 0.0, 0.0, 0.0};
  block.style.padding = render::Insets{config_.padding.left, config_.padding.right, 0.0, 0.0};
  block.style.min_width = state.total_width;
  // The icons are placed over the block: it keeps its whole width wherever it meets other blocks.
  block.style.keep_whole = true;
  return ModuleOutput{{std::move(block)}};
}

}  // namespace vindle::modules::tray
