#pragma once

// A Unix socket that listens with the smallest backlog and never accepts, its backlog filled
// with connections: one more connect would have to wait for room.

#include <filesystem>
#include <vector>

#include "util/fd.hpp"

namespace vindle::test {

class FullBacklogListener {
 public:
  // Binds at `path` (which must not exist) and fills the backlog. Check `full()`.
  explicit FullBacklogListener(const std::filesystem::path& path);
  // Closes every connection and the listener; removes the socket file.
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  // True once a non-blocking connect was refused with EAGAIN.
  bool full() const { return full_; }

 private:
  std::filesystem::path path_;
  UniqueFd listener_;
  std::vector<UniqueFd> queued_;
  bool full_ = false;
};

}  // namespace vindle::test
