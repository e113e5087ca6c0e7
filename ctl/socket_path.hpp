#pragma once

#include <string>

namespace vindle::ctl {

// Whether XDG_RUNTIME_DIR (`runtime_dir`, null when unset) names the socket's directory: set, not
// empty and valid UTF-8.
bool runtime_dir_usable(const char* runtime_dir);

// The daemon's own directory in the shared /tmp, which holds its socket when XDG_RUNTIME_DIR
// does not name one: "/tmp/vindle-<uid>".
std::string private_tmp_dir();

// The daemon's control socket, found by the daemon's own rule: "vindle.sock" joined to
// XDG_RUNTIME_DIR when that is usable (a relative value included), else in private_tmp_dir().
std::string socket_path(const char* runtime_dir);

// Throws Failure when `dir` exists but is not a directory of ours closed to other users (a
// symbolic link, not a directory, another user's, or open to group or others): another user may
// have put it there to catch our commands. A missing directory passes: there is no daemon then,
// which connecting reports.
void check_private_dir(const std::string& dir);

// A path as error messages show it: in double quotes, with `"`, `\` and control characters
// escaped and bytes that are not UTF-8 shown as \xNN.
std::string debug_quote_path(const std::string& path);

}  // namespace vindle::ctl
