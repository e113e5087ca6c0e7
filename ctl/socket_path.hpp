#pragma once

#include <string>

namespace vindle::ctl {

// The daemon's control socket: "vindle.sock" joined to XDG_RUNTIME_DIR when that is set and
// valid UTF-8 (an empty value leaves the bare relative name), else "/tmp/vindle.sock".
// `runtime_dir` is the variable's value, or null when it is unset.
std::string socket_path(const char* runtime_dir);

// A path as error messages show it: in double quotes, with `"`, `\` and control characters
// escaped and bytes that are not UTF-8 shown as \xNN.
std::string debug_quote_path(const std::string& path);

}  // namespace vindle::ctl
