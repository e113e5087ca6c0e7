// The loader's reading of the TOML configuration file.

#include <spdlog/spdlog.h>

#include "config/loader.hpp"
#include "config/text_file.hpp"
#include "config/toml_reader.hpp"
#include "util/error.hpp"

namespace vindle::config {

std::optional<BarConfig> ConfigLoader::load_from_toml(const std::filesystem::path& path) {
  const std::string shown = path_text(path);
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    spdlog::debug("TOML config file not found: {}", shown);
    return std::nullopt;
  }
  spdlog::info("Loading config from {}", shown);
  const std::string text =
      with_context(fmt::format("Failed to read {}", shown), [&] { return read_text_file(path); });
  BarConfig config = with_context(fmt::format("Failed to parse {}", shown),
                                  [&] { return parse_toml_config(text); });
  spdlog::debug("Parsed TOML config: height={}, position={}", config.height,
                debug_name(config.position));
  return config;
}

}  // namespace vindle::config
