#include "util/runtime_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/error.hpp"

namespace vindle {
namespace {

Error not_private(const std::filesystem::path& dir, std::string_view what) {
  return Error(fmt::format(
      "{} is not a private directory of this user: {} (set XDG_RUNTIME_DIR to a directory of "
      "your own, or have the directory removed)",
      dir.string(), what));
}

// One message: only the outermost one of an error reaches the daemon's log.
Error cannot(std::string_view action, const std::filesystem::path& dir, int err) {
  return Error(fmt::format("Cannot {} {}: {}", action, dir.string(), os_error_text(err)));
}

}  // namespace

std::optional<std::string> runtime_dir_env() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::filesystem::path private_tmp_dir(const std::filesystem::path& shared_tmp) {
  return shared_tmp / fmt::format("vindle-{}", ::geteuid());
}

void make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken bits the owner needs.
    if (::chmod(dir.c_str(), 0700) != 0) throw cannot("set the mode of", dir, errno);
  } else if (errno != EEXIST) {
    throw cannot("make the directory", dir, errno);
  }
  check_private_dir(dir);
}

void check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw cannot("look at", dir, errno);
  // In a shared directory (the sticky /tmp) only its owner can replace or remove the entry once
  // it is checked, so what is checked here is what the paths below it reach.
  if (S_ISLNK(st.st_mode)) throw not_private(dir, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw not_private(dir, "it is not a directory");
  if (st.st_uid != ::geteuid()) {
    throw not_private(dir, fmt::format("it belongs to user id {}", st.st_uid));
  }
  if ((st.st_mode & 077) != 0) {
    throw not_private(dir, fmt::format("its mode {:04o} lets other users in", st.st_mode & 07777));
  }
}

}  // namespace vindle
