#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "modules/tray/icons/file.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace vindle::modules::tray::icons {
namespace {

Error too_large(std::size_t max_bytes) {
  return Error(fmt::format("file too large (more than {} bytes)", max_bytes));
}

}  // namespace

std::vector<std::uint8_t> read_icon_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the kind is checked next.
  UniqueFd fd(retry_eintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
  if (!fd) throw Error(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw Error(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) throw Error("not a regular file");
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    throw too_large(max_bytes);
  }
  // The file may grow after fstat: read one byte more than allowed to notice.
  std::vector<std::uint8_t> content(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (content.size() > max_bytes) throw too_large(max_bytes);
      content.resize(std::min(content.size() * 2, max_bytes + 1));
    }
    const ssize_t n = retry_eintr(
        [&] { return ::read(fd.get(), content.data() + filled, content.size() - filled); });
    if (n < 0) throw Error(os_error_text(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return content;
}

}  // namespace vindle::modules::tray::icons
