#pragma once

// Process groups led by our children. Every child we start leads a group of its own, so that
// whatever it starts in turn (a pipeline, a background process) can be ended with it: when a
// module goes, nothing it started stays behind.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace vindle {

// How long a group gets to end after SIGTERM before it gets SIGKILL.
inline constexpr std::chrono::milliseconds kGroupGrace{500};

// True while some process of group `pgid` exists that we may signal (a zombie counts until it is
// reaped).
bool group_alive(pid_t pgid);

// Sends SIGTERM to every group, waits up to `grace` for all of them to be gone, then sends
// SIGKILL to those still there. `reap` is called while waiting: a group whose leader is our own
// child stays visible until that child is reaped.
void end_groups(std::span<const pid_t> groups, std::chrono::milliseconds grace = kGroupGrace,
                const std::function<void()>& reap = {});

// Groups whose command has ended while other members go on: the background processes a command
// started. They are left running until their owner goes, then ended. Any thread.
class ProcessGroups {
 public:
  ProcessGroups() = default;
  // Ends every group still kept.
  ~ProcessGroups();
  ProcessGroups(const ProcessGroups&) = delete;
  ProcessGroups& operator=(const ProcessGroups&) = delete;

  // Keeps `pgid` when a member of it is alive; forgets the groups that have emptied meanwhile.
  // `guarded`: the group's leader is our child, a guard staying with the group (see
  // util/process_guard.hpp), which is reaped here once it has ended.
  void adopt(pid_t pgid, bool guarded = false);
  // The groups kept now.
  std::vector<pid_t> kept() const;
  // Ends every group kept and forgets them. A group number is signalled only while a process of
  // our session leads or belongs to it: once its members are gone the number may name another
  // group, never ours to end.
  void end_all(std::chrono::milliseconds grace = kGroupGrace);

 private:
  struct Group {
    pid_t id;
    bool guarded;  // its leader is our child, not reaped yet
  };

  // Reaps the guards that have ended, then drops the groups that emptied.
  static void forget_ended(std::vector<Group>& groups);

  mutable std::mutex mutex_;
  std::vector<Group> groups_;
};

}  // namespace vindle
