#pragma once

// The workspaces as the bar shows them: filled by the workspaces module's subscription thread
// from the window manager's replies, read by the module on the main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "util/slot.hpp"

namespace vindle::modules {

enum class WorkspaceState { Focused, Visible, Hidden, Urgent };

// One workspace as the bar shows it.
struct Workspace {
  std::string name;  // as the server sent it: the block text and what a click switches to
  std::int32_t num = 0;
  WorkspaceState state = WorkspaceState::Hidden;

  bool operator==(const Workspace&) const = default;
};

struct WorkspaceList {
  std::vector<Workspace> entries;  // sorted by num; equal nums keep the server's order
  std::uint64_t generation = 0;    // moves on every change of `entries`
};

// The list shared between the module (main thread) and its subscription thread.
using SharedWorkspaceList = Slot<WorkspaceList>;

}  // namespace vindle::modules
