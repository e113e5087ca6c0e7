// The loader's reading of the TOML configuration file.

#include <spdlog/spdlog.h>

#include "config/loader.hpp"
#include "config/text_file.hpp"
#include "config/toml_reader.hpp"
#include "util/error.hpp"

namespace vindle::config {

std::optional<BarConfig> ConfigLoader::load_from_toml(const std::filesystem::path& path) {
  const auto text = read_config_file("TOML", path);
  if (!text) return std::nullopt;
  BarConfig config = with_context(fmt::format("Failed to parse {}", path_text(path)),
                                  [&] { return parse_toml_config(*text); });
  spdlog::debug("Parsed TOML config: height={}, position={}", config.height,
                debug_name(config.position));
  return config;
}

}  // namespace vindle::config
