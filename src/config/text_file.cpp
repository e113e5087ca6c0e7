#include "config/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

std::string path_text(const std::filesystem::path& path) {
  return utf8::decode_lossy(path.native());
}

}  // namespace vindle::config
