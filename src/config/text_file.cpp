#include "config/text_file.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/utf8.hpp"

namespace vindle::config {

std::string read_text_file(const std::filesystem::path& path) {
  const UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) throw os_error("open", errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t count = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (count < 0) throw os_error("read", errno);
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  if (!utf8::is_valid(text)) throw Error("stream did not contain valid UTF-8");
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
  return with_context(fmt::format("Failed to read {}", shown),
                      [&] { return read_text_file(path); });
}

std::string path_text(const std::filesystem::path& path) {
  return utf8::decode_lossy(path.native());
}

}  // namespace vindle::config
