/*
 * Loads a configuration file whole and accepts it only as UTF-8 text. read_config_file is the
 * outer step: it turns a missing file into nothing and wraps a failure of read_text_file in a
 * ConfigFileError, where the same reason serves as cause and as detail line. Paths pass through
 * path_text before they enter a message, so odd bytes in a file name cannot spoil it.
 */
#include "config/text_file.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/utf8.hpp"

namespace vindle::config {

namespace {

// "{path} is not UTF-8 text: ...", with the place of the first byte that is not.
Error not_utf8(const std::string& shown, std::string_view text) {
  const std::string_view valid = text.substr(0, utf8::valid_prefix(text));
  const auto line_start = valid.rfind('\n');
  const std::size_t line = static_cast<std::size_t>(std::count(valid.begin(), valid.end(), '\n'));
  const std::size_t column =
      utf8::length(line_start == std::string_view::npos ? valid : valid.substr(line_start + 1));
  return Error(fmt::format("{} is not UTF-8 text: the first invalid byte is on line {}, column {}",
                           shown, line + 1, column + 1));
}

}  // namespace

std::string read_text_file(const std::filesystem::path& path) {
  const std::string shown = path_text(path);
  const UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) throw Error(fmt::format("{} cannot be opened: {}", shown, os_error_text(errno)));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t count = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    // On Linux a directory opens read-only without error, and only the read reports EISDIR.
    if (count < 0 && errno == EISDIR) throw Error(fmt::format("{} is a directory", shown));
    if (count < 0) throw Error(fmt::format("{} cannot be read: {}", shown, os_error_text(errno)));
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  // Checked on the joined text, since a multi-byte character may straddle two reads.
  if (!utf8::is_valid(text)) throw not_utf8(shown, text);
  return text;
}

std::optional<std::string> read_config_file(std::string_view kind,
                                            const std::filesystem::path& path) {
  const std::string shown = path_text(path);
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    spdlog::debug("{} config file not found: {}", kind, capped(shown));
    return std::nullopt;
  }
  spdlog::info("Loading config from {}", capped(shown));
  try {
    return read_text_file(path);
  } catch (const Error& e) {
    throw ConfigFileError(fmt::format("Failed to read {}", shown), e, e.message());
  }
}

std::string path_text(const std::filesystem::path& path) {
  return utf8::decode_lossy(path.native());
}

}  // namespace vindle::config
