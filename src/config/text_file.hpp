#pragma once

// Reading the configuration files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::config {

// The whole file, which must be UTF-8 text. Throws Error with the OS error ("open", "read") or
// "stream did not contain valid UTF-8".
std::string read_text_file(const std::filesystem::path& path);

// A configuration file of `kind` ("Lua", "TOML") for its reader: nothing when it does not exist
// (logged at debug level), else "Loading config from {}" and its text. Throws Error "Failed to
// read {}" with the reason beneath.
std::optional<std::string> read_config_file(std::string_view kind,
                                            const std::filesystem::path& path);

// A path as log lines and messages show it: bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace vindle::config
