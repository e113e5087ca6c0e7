#pragma once

// A Unix socket served by another user: a child process that runs as `uid` listens on it and
// never accepts. A client sees `uid` as the peer's credentials. Needs root.

#include <sys/types.h>

#include <filesystem>

#include "support/child.hpp"

namespace vindle::test {

class ForeignListener {
 public:
  // Binds at `path` (which must not exist), then listens as `uid`. Check `ready()`.
  ForeignListener(std::filesystem::path path, uid_t uid);
  // Ends the child and removes the socket file.
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  // True once the child listens.
  bool ready() const { return ready_; }

 private:
  std::filesystem::path path_;
  ChildProcess child_;
  bool ready_ = false;
};

}  // namespace vindle::test
