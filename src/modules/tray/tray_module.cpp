#include "modules/tray/tray_module.hpp"

#include <utility>

namespace vindle::modules::tray {

TrayModule::TrayModule(std::shared_ptr<const TrayState> state) : state_(std::move(state)) {}

std::unique_ptr<TrayModule> TrayModule::placeholder(const config::TrayConfig& config) {
  auto state = std::make_shared<TrayState>();
  state->config = config;
  return std::make_unique<TrayModule>(std::move(state));
}

ModuleOutput TrayModule::output() const {
  const TrayState& state = *state_;
  const double width = state.total_width();
  if (!(width > 0.0)) return ModuleOutput{};

  render::Block block;
  // The spaces only give the layout some text to measure; they are drawn fully transparent.
  block.text.assign(3 * state.shown_count(), ' ');
  block.style.foreground = render::Color{0.0, 0.0, 0.0, 0.0};
  block.style.padding =
      render::Insets{state.config.padding.left, state.config.padding.right, 0.0, 0.0};
  block.style.min_width = width;
  // The icons are placed over the block: it keeps its whole width wherever it meets other blocks.
  block.style.keep_whole = true;
  return ModuleOutput{{std::move(block)}};
}

}  // namespace vindle::modules::tray
