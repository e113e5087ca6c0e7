// Reading the configuration again while the bar runs.

#include <spdlog/spdlog.h>

#include "daemon/state.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"

namespace vindle::daemon {

void DaemonState::handle_reload() {
  spdlog::info("Reloading configuration...");
  // The loader has fall-backs of its own (the TOML file, then the defaults): a broken file
  // never leaves the previous configuration in place.
  auto config = config_loader_->load();
  spdlog::info("Reload: loaded config with modules_left={}, modules_right={}",
               debug_list(config.modules_left), debug_list(config.modules_right));

  if (config.height != config_.height) {
    spdlog::info("Bar height changed: {} -> {}", config_.height, config.height);
    for (auto& bar : bars_) bar.resize(*connection_, bar.width(), config.height);
    surface_ = with_context("Failed to create new render surface",
                            [&] { return render::RenderSurface(surface_width_, config.height); });
  }
  if (config.fonts != config_.fonts) {
    spdlog::info("Fonts changed, recreating text renderer");
    text_renderer_.emplace(config.fonts);
  }
  spdlog::info("Reload: recreating module registry...");
  registry_ = modules::ModuleRegistry::from_config(config);
  // With a tray manager running, the live tray module goes back in place of the placeholder.
  spdlog::info("Reload: module registry recreated");
  config_ = std::move(config);
  spdlog::info("Configuration reloaded successfully");

  drawn_plan_.reset();
  registry_->update_all();
  draw_bar();
}

}  // namespace vindle::daemon
