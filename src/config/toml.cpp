// The loader's reading of the TOML configuration file.

#include <spdlog/spdlog.h>

#include "config/loader.hpp"
#include "config/text_file.hpp"
#include "config/toml_reader.hpp"
#include "util/error.hpp"

namespace vindle::config {

namespace {

std::string toml_detail(const TomlError& cause) {
  const TextPosition at = cause.position();
  const std::string key = cause.dotted_key_path();
  return fmt::format("TOML error at line {}, column {}{}: {}", at.line, at.column,
                     key.empty() ? "" : " (" + key + ")", cause.message());
}

}  // namespace

TomlParseError::TomlParseError(std::string context, const TomlError& cause)
    : ConfigFileError(std::move(context), cause, toml_detail(cause)) {}

std::optional<BarConfig> ConfigLoader::load_from_toml(const std::filesystem::path& path) {
  const auto text = read_config_file("TOML", path);
  if (!text) return std::nullopt;
  BarConfig config;
  try {
    // read_config_file stands outside this try, so its ConfigFileError reaches the caller
    // unchanged and only a refusal by the parser becomes a TomlParseError.
    config = parse_toml_config(*text);
  } catch (const TomlError& e) {
    throw TomlParseError(fmt::format("Failed to parse {}", path_text(path)), e);
  }
  spdlog::debug("Parsed TOML config: height={}, position={}", config.height,
                debug_name(config.position));
  return config;
}

}  // namespace vindle::config
