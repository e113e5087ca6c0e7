#pragma once

// Which file a path names, by device and inode. A daemon removes the files it made at its end
// only while its paths still name them: meanwhile another process may have put its own there.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vindle {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const FileIdentity&) const = default;

  // The file `path` names itself (a symlink is not followed); nothing when there is none.
  static std::optional<FileIdentity> of_path(const std::filesystem::path& path);
  // The file open on `fd`.
  static std::optional<FileIdentity> of_descriptor(int fd);
};

}  // namespace vindle
