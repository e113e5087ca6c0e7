#pragma once

// The records of the window manager's replies that the workspaces module reads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/workspace_list.hpp"

namespace vindle::modules::i3 {

// One element of the GET_WORKSPACES reply.
struct I3Workspace {
  std::int32_t num = 0;
  std::string name;
  bool visible = false;
  bool focused = false;
  bool urgent = false;
  std::string output;
};

// Parses a GET_WORKSPACES reply: a JSON array whose elements are objects with the six members
// above (others ignored) or arrays of the six values in that order. Throws Error naming what is
// wrong.
std::vector<I3Workspace> parse_workspaces(std::string_view json);

// Urgent wins over focused, focused over visible.
WorkspaceState workspace_state(const I3Workspace& workspace);

}  // namespace vindle::modules::i3
