/*
 * Derives a uid from the PID and builds everything else on it: the directory name under /tmp, the
 * setpriv command line and the owner of files. Directories are made by this process and then
 * handed over with give(), which needs root. The planted variants differ in which of these steps
 * they leave out or add. Construction and destruction both clear the same two paths.
 */
#include "support/other_user.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace vindle::test {

// PID 4321 gives uid 1004321 and the directory /tmp/vindle-1004321.
OtherUser::OtherUser() : uid_(static_cast<uid_t>(1000000 + ::getpid())) {
  std::error_code ignored;
  std::filesystem::remove_all(daemon_dir(), ignored);
  // Removing a symbolic link leaves its target in place, so the target is removed by its own path.
  std::filesystem::remove_all(link_target(), ignored);
}

OtherUser::~OtherUser() {
  std::error_code ignored;
  std::filesystem::remove_all(daemon_dir(), ignored);
  std::filesystem::remove_all(link_target(), ignored);
}

bool OtherUser::available() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }

std::filesystem::path OtherUser::daemon_dir() const {
  return "/tmp/vindle-" + std::to_string(uid_);
}

std::vector<std::string> OtherUser::launcher() const {
  const auto id = std::to_string(uid_);
  return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

std::vector<std::string> OtherUser::command(const std::vector<std::string>& argv) const {
  auto all = launcher();
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

void OtherUser::give(const std::filesystem::path& path) const {
  const auto own = [&](const std::filesystem::path& p) {
    // lchown changes a symbolic link itself; chown would change the file it points to.
    if (::lchown(p.c_str(), uid_, uid_) != 0) {
      throw std::system_error(errno, std::generic_category(), "lchown " + p.string());
    }
  };
  own(path);
  // symlink_status does not follow a link, so a link to a directory counts as a single entry and
  // its target is not walked.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) own(entry.path());
}

std::filesystem::path OtherUser::link_target() const { return daemon_dir().string() + "-target"; }

void OtherUser::make_daemon_dir() const { make_private(daemon_dir()); }

void OtherUser::make_private(const std::filesystem::path& dir) const {
  std::filesystem::create_directory(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  give(dir);
}

std::string OtherUser::plant_daemon_dir(Planted how) const {
  const auto dir = daemon_dir();
  switch (how) {
    case Planted::OtherOwner:
      // There is no give() here, so the directory keeps this process as its owner, which is what
      // the returned text names.
      std::filesystem::create_directory(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      return "it belongs to user id " + std::to_string(::geteuid());
    case Planted::OpenToOthers:
      make_private(dir);
      // Set explicitly after creation, since the umask would have masked these bits in the mode
      // given to mkdir.
      std::filesystem::permissions(dir, std::filesystem::perms::all);
      return "its mode 0777 lets other users in";
    case Planted::Symlink:
      make_private(link_target());
      std::filesystem::create_directory_symlink(link_target(), dir);
      return "it is a symbolic link";
    case Planted::File:
      std::ofstream(dir) << "not a directory\n";
      return "it is not a directory";
  }
  return {};
}

}  // namespace vindle::test
