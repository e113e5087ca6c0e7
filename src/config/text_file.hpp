#pragma once

// Reading the configuration files.

#include <filesystem>
#include <string>

namespace vindle::config {

// The whole file, which must be UTF-8 text. Throws Error with the OS error ("open", "read") or
// "stream did not contain valid UTF-8".
std::string read_text_file(const std::filesystem::path& path);

// A path as log lines and messages show it: bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace vindle::config
