#pragma once

#include <filesystem>
#include <optional>

#include "config/types.hpp"

namespace vindle::config {

// Reads the TOML configuration file. Nothing when `path` does not exist; throws Error "Failed to
// read {path}" when it cannot be read or is not UTF-8, and "Failed to parse {path}" (the reader's
// TomlError beneath) when the reader refuses it.
std::optional<BarConfig> load_from_toml(const std::filesystem::path& path);

}  // namespace vindle::config
