#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/fd.hpp"

namespace vindle::modules {

// Reads one small kernel text file (/proc, /sys) again and again, as cheaply as the kernel
// allows: the file stays open and each read is one pread from offset 0 into a buffer kept between
// reads. Meant for files the kernel produces afresh on each read and never replaces; a sysfs file
// whose device went away fails to read, and is then opened again once, so a device that came
// back under the same name is read again.
class ProcFile {
 public:
  explicit ProcFile(std::filesystem::path path);

  // The whole content of the file, valid until the next call; nothing when the file cannot be
  // opened or read or is not valid UTF-8 text.
  std::optional<std::string_view> read();

  const std::filesystem::path& path() const { return path_; }

 private:
  // Length of the whole content now in the buffer, or -1 when reading failed.
  ssize_t read_whole();

  std::filesystem::path path_;
  UniqueFd fd_;
  std::string buffer_;
};

}  // namespace vindle::modules
