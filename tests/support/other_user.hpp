#pragma once

// A user of this test process alone, to run the real binaries as when a test needs the shared
// temporary directory: the daemon's own directory there, /tmp/vindle-<uid>, is then not shared
// with other tests, other test runs or a daemon of the machine's own users. Needs root (check
// available()); the programs run through setpriv.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vindle::test {

class OtherUser {
 public:
  // A user and group id no account has, taken from our PID. Removes a daemon directory of its
  // uid left by an earlier test process of the same PID.
  OtherUser();
  // Removes the daemon directory of its uid, whatever it has become.
  ~OtherUser();
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // Whether programs can be run as another user (we are root).
  static bool available();

  uid_t uid() const { return uid_; }
  // /tmp/vindle-<uid>: where the daemon and vindlectl of this user look without XDG_RUNTIME_DIR.
  std::filesystem::path daemon_dir() const;
  // setpriv with this user's ids and no supplementary groups: put it before a program's argv.
  std::vector<std::string> launcher() const;
  // `argv` run as this user.
  std::vector<std::string> command(const std::vector<std::string>& argv) const;
  // Gives `path` and everything below it to this user.
  void give(const std::filesystem::path& path) const;

  // Makes the daemon directory as the daemon would: this user's, mode 0700.
  void make_daemon_dir() const;

  // How another user may have prepared the daemon directory before this one.
  enum class Planted { OtherOwner, OpenToOthers, Symlink, File };
  static constexpr Planted kPlanted[] = {Planted::OtherOwner, Planted::OpenToOthers,
                                         Planted::Symlink, Planted::File};
  // Puts the daemon directory there as `how` says (a symbolic link to a private directory of
  // this user, for Symlink) and returns what a refusal says of it ("it belongs to user id 0").
  std::string plant_daemon_dir(Planted how) const;

 private:
  // Where a planted symbolic link points.
  std::filesystem::path link_target() const;
  void make_private(const std::filesystem::path& dir) const;

  uid_t uid_;
};

}  // namespace vindle::test
