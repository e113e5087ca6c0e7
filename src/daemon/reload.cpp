// Reading the configuration again while the bar runs.

#include <spdlog/spdlog.h>

#include "daemon/refused_values.hpp"
#include "daemon/state.hpp"
#include "util/debug_text.hpp"

namespace vindle::daemon {
namespace {

void log_kept(const RefusedValue& refused, const std::filesystem::path& file) {
  spdlog::error("{}; the bar keeps its previous {}", capped(where_set(refused, file)),
                capped(refused.key));
}

// A reload does not end the daemon for a value it can refuse: the bar keeps the value it had for
// that key, and the rest of the new configuration is applied.
template <class T>
void keep_previous(const std::optional<RefusedValue>& refused, const std::filesystem::path& file,
                   T& value, const T& previous) {
  if (!refused) return;
  log_kept(*refused, file);
  value = previous;
}

}  // namespace

void DaemonState::handle_reload() {
  spdlog::info("Reloading configuration...");
  // The loader has fall-backs of its own (the TOML file, then the defaults): a broken file
  // never leaves the previous configuration in place.
  auto [config, file, non_finite] = config_loader_->load_with_source();
  spdlog::info("Reload: loaded config with modules_left={}, modules_right={}",
               capped(debug_list(config.modules_left)), capped(debug_list(config.modules_right)));
  // Before any window is touched.
  keep_previous(refused_background(config), file, config.background, config_.background);
  keep_previous(refused_height(*connection_, bars_->widest(), config.height), file, config.height,
                config_.height);
  for (const auto& refused : refuse_numbers(config, config_, non_finite)) log_kept(refused, file);

  if (config.height != config_.height) {
    spdlog::info("Bar height changed: {} -> {}", config_.height, config.height);
    bars_->set_height(*connection_, config.height);
  }
  if (config.fonts != config_.fonts) {
    spdlog::info("Fonts changed, recreating text renderer");
    bars_->set_fonts(config.fonts);
  }
  spdlog::info("Reload: recreating module registry...");
  registry_ = build_registry(config);
  // The tray keeps its selection, watcher and icons across a reload; the new tray record sizes its
  // block and every icon's slot, and without "tray" in the lists its icons are hidden. A "tray"
  // that was not there at start-up stays a placeholder.
  if (tray_) tray_->configure(config.modules.tray, registry_->has_module("tray"));
  spdlog::info("Reload: module registry recreated");
  config_ = std::move(config);
  spdlog::info("Configuration reloaded successfully");

  registry_->update_all();
  // The new configuration may paint the same blocks differently.
  want_whole_frame();
}

}  // namespace vindle::daemon
