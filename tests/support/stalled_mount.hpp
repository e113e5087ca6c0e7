#pragma once

// A file system that never answers: a FUSE mount whose server never reads its requests, so
// that every look at a path under it (stat, open) waits, as on a stalled network file system.
// Ending it aborts the connection: whatever waits then fails, and the mount is taken away.
//
//   test::StalledMount stalled;
//   if (!stalled.mounted()) GTEST_SKIP() << stalled.why();  // needs root and /dev/fuse
//   use(stalled.path() / "icon.png");                       // hangs
//   stalled.release();                                      // the waits fail, nothing hangs

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "util/fd.hpp"

namespace vindle::test {

class StalledMount {
 public:
  StalledMount();
  // Releases.
  ~StalledMount();
  StalledMount(const StalledMount&) = delete;
  StalledMount& operator=(const StalledMount&) = delete;

  bool mounted() const { return device_.valid(); }
  // Why it could not be mounted.
  const std::string& why() const { return why_; }
  // The mount point.
  std::filesystem::path path() const { return dir_.path() / "mnt"; }

  // Aborts the connection and detaches the mount. Runs once.
  void release();

 private:
  TempDir dir_;
  UniqueFd device_;
  std::string why_;
};

}  // namespace vindle::test
