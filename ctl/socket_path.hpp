#pragma once

#include <string>

namespace vindle::ctl {

// The daemon's control socket, found by the daemon's own rule: "vindle.sock" joined to
// XDG_RUNTIME_DIR (`runtime_dir`, null when unset) when that is set, not empty and valid UTF-8
// (a relative value included), else in the daemon's own directory in the shared /tmp,
// "/tmp/vindle-<uid>". Throws Failure when that directory exists but is not ours and closed to
// other users (a symbolic link, not a directory, another user's, or open to group or others).
std::string socket_path(const char* runtime_dir);

// A path as error messages show it: in double quotes, with `"`, `\` and control characters
// escaped and bytes that are not UTF-8 shown as \xNN.
std::string debug_quote_path(const std::string& path);

}  // namespace vindle::ctl
