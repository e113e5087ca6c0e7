#pragma once

// Reading the configuration files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace vindle::config {

// A configuration file that could not be used. Its message is the outermost one, which the
// loader's warning shows; `detail()` is a second line for the user: what is wrong, and where.
class ConfigFileError : public Error {
 public:
  ConfigFileError(std::string context, const Error& cause, std::string detail)
      : Error(std::move(context), cause), detail_(std::move(detail)) {}

  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// The whole file, which must be UTF-8 text. Throws Error saying why it cannot be had, naming the
// file: "{} is a directory", "{} cannot be opened: {os error}", "{} cannot be read: {os error}",
// "{} is not UTF-8 text: the first invalid byte is on line {}, column {}".
std::string read_text_file(const std::filesystem::path& path);

// A configuration file of `kind` ("Lua", "TOML") for its reader: nothing when it does not exist
// (logged at debug level), else "Loading config from {}" and its text. Throws ConfigFileError
// "Failed to read {}" with read_text_file's reason beneath and as its detail.
std::optional<std::string> read_config_file(std::string_view kind,
                                            const std::filesystem::path& path);

// A path as log lines and messages show it: bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace vindle::config
