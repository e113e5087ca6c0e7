#include "modules/proc_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "util/utf8.hpp"

namespace vindle::modules {
namespace {

constexpr std::size_t kInitialSize = 4096;

// Kernel files are nearly always plain ASCII, which is valid UTF-8: check that first, and leave
// the full check to the rare other texts. The high bits of all bytes are gathered without a
// branch per word, which the compiler turns into wide vector instructions.
bool is_ascii(std::string_view text) {
  std::uint64_t high_bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high_bits |= word;
  }
  for (; i < text.size(); ++i) high_bits |= static_cast<unsigned char>(text[i]);
  return (high_bits & 0x8080808080808080u) == 0;
}

}  // namespace

ProcFile::ProcFile(std::filesystem::path path) : path_(std::move(path)) {}

ssize_t ProcFile::read_whole() {
  if (buffer_.size() < kInitialSize) buffer_.resize(kInitialSize);
  for (;;) {
    // Always from offset 0 with room to spare: these files are produced whole on each read, so
    // one short read is the whole, consistent content. A full buffer may have cut the file: grow
    // it and read again from the start. The buffer never shrinks, so this happens once.
    const ssize_t n =
        retry_eintr([&] { return ::pread(fd_.get(), buffer_.data(), buffer_.size(), 0); });
    if (n < 0 || static_cast<std::size_t>(n) < buffer_.size()) return n;
    buffer_.resize(buffer_.size() * 2);
  }
}

std::optional<std::string_view> ProcFile::read() {
  ssize_t n = -1;
  if (fd_) n = read_whole();
  if (n < 0) {
    fd_.reset(retry_eintr([&] { return ::open(path_.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd_) return std::nullopt;
    n = read_whole();
    if (n < 0) {
      fd_.reset();
      return std::nullopt;
    }
  }
  const std::string_view content(buffer_.data(), static_cast<std::size_t>(n));
  if (!is_ascii(content) && !utf8::is_valid(content)) return std::nullopt;
  return content;
}

}  // namespace vindle::modules
