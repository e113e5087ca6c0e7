#pragma once

// Where the daemon keeps its control socket and PID file: XDG_RUNTIME_DIR, else a directory of
// its own in the shared temporary directory. A file there is looked for by other users' programs
// too, so that directory is made private (mode 0700) and checked before anything is put in it:
// another user cannot plant a PID file or a socket for us, nor read ours.

#include <filesystem>
#include <optional>
#include <string>

namespace vindle {

// XDG_RUNTIME_DIR as it is set; nothing when it is unset or empty (an empty value names no
// directory, not the working directory).
std::optional<std::string> runtime_dir_env();

// "vindle-<uid>" under `shared_tmp` with our effective user id: the directory of the socket and
// PID file when XDG_RUNTIME_DIR does not give one.
std::filesystem::path private_tmp_dir(const std::filesystem::path& shared_tmp = "/tmp");

// Makes `dir` with mode 0700 when it does not exist, then checks it as check_private_dir does.
// Throws Error when it cannot be made or is refused.
void make_private_dir(const std::filesystem::path& dir);

// Throws Error when `dir` is not a directory of ours closed to other users: a symbolic link, not a
// directory, owned by another user, or with permission bits for group or others. The message
// names the directory and what is wrong, and how to get out of it.
void check_private_dir(const std::filesystem::path& dir);

}  // namespace vindle
