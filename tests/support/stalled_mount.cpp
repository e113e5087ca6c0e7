#include "support/stalled_mount.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace vindle::test {

StalledMount::StalledMount() {
  std::filesystem::create_directories(path());
  UniqueFd device(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!device) {
    why_ = fmt::format("cannot open /dev/fuse: {}", std::strerror(errno));
    return;
  }
  // The kernel's first request (INIT) is never read, so every later one waits behind it.
  const std::string options =
      fmt::format("fd={},rootmode=40000,user_id=0,group_id=0", device.get());
  if (::mount("vindle-stalled", path().c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    why_ = fmt::format("cannot mount a FUSE file system: {}", std::strerror(errno));
    return;
  }
  device_ = std::move(device);
}

StalledMount::~StalledMount() { release(); }

void StalledMount::release() {
  if (!device_) return;
  // The last descriptor of the connection closed, the kernel aborts it: waiting calls fail.
  device_.reset();
  ::umount2(path().c_str(), MNT_DETACH);
}

}  // namespace vindle::test
