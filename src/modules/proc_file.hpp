#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::modules {

// Reads one small kernel text file (/proc, /sys) again and again, as cheaply as the kernel
// allows: open, one pread into a buffer kept between reads, close. The buffer only grows, so
// after the first read no call allocates.
class ProcFile {
 public:
  explicit ProcFile(std::filesystem::path path);

  // The whole content of the file, valid until the next call; nothing when the file cannot be
  // opened or read or is not valid UTF-8 text.
  std::optional<std::string_view> read();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string buffer_;
};

}  // namespace vindle::modules
