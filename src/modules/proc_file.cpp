#include "modules/proc_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "util/fd.hpp"
#include "util/utf8.hpp"

namespace vindle::modules {
namespace {

constexpr std::size_t kInitialSize = 4096;

}  // namespace

ProcFile::ProcFile(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<std::string_view> ProcFile::read() {
  // Opened afresh each time: a kept descriptor would go on reading a file that was replaced or
  // removed, and a battery directory comes and goes with its device.
  const UniqueFd fd(retry_eintr([&] { return ::open(path_.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return std::nullopt;
  if (buffer_.size() < kInitialSize) buffer_.resize(kInitialSize);
  for (;;) {
    // Always from offset 0 with room to spare: proc and sysfs files are produced whole on each
    // read, so one short read is the whole, consistent content. A full buffer may have cut the
    // file: grow and read it again from the start.
    const ssize_t n =
        retry_eintr([&] { return ::pread(fd.get(), buffer_.data(), buffer_.size(), 0); });
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer_.size()) {
      const std::string_view content(buffer_.data(), static_cast<std::size_t>(n));
      if (!utf8::is_valid(content)) return std::nullopt;
      return content;
    }
    buffer_.resize(buffer_.size() * 2);
  }
}

}  // namespace vindle::modules
