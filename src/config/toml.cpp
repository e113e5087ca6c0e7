#include "config/toml.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <string>

#include "config/toml_reader.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/utf8.hpp"

namespace vindle::config {

namespace {

std::string read_utf8_file(const std::filesystem::path& path) {
  const UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) throw Error(os_error_text(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) throw Error(os_error_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(text)) throw Error("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

std::optional<BarConfig> load_from_toml(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    spdlog::debug("TOML config file not found: {}", path.string());
    return std::nullopt;
  }
  spdlog::info("Loading config from {}", path.string());
  const std::string text =
      with_context("Failed to read " + path.string(), [&] { return read_utf8_file(path); });
  BarConfig config =
      with_context("Failed to parse " + path.string(), [&] { return parse_toml_config(text); });
  spdlog::debug("Parsed TOML config: height={}, position={}", config.height,
                debug_name(config.position));
  return config;
}

}  // namespace vindle::config
