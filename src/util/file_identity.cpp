/*
 * Reduces a stat result to the pair of numbers that tells files apart.
 */
#include "util/file_identity.hpp"

#include <sys/stat.h>

namespace vindle {

std::optional<FileIdentity> FileIdentity::of_path(const std::filesystem::path& path) {
  struct stat st {};
  // Any lstat failure gives nothing, an unsearchable parent directory included.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<FileIdentity> FileIdentity::of_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace vindle
