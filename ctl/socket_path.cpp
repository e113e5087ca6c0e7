/*
 * Works out where the control socket lies and renders paths for messages. A usable runtime
 * directory is taken as given; otherwise a per-user directory name under /tmp is built from the
 * effective user id and must pass an ownership and mode check before the path is returned. Both
 * the choice of directory and the quoting rely on the UTF-8 helpers.
 */
#include "socket_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "failure.hpp"
#include "utf8.hpp"

namespace vindle::ctl {
namespace {

// Throws Failure when `dir` exists but is not a directory of ours closed to other users: another
// user may have put it there to catch our commands. A missing directory passes: there is no
// daemon then, which connecting reports. The directory is the daemon's to make, never ours.
void check_private_dir(const std::string& dir) {
  struct stat st {};
  // lstat does not follow a final symbolic link, so the link itself is examined; stat would report
  // its target and the S_ISLNK test below could never match.
  if (::lstat(dir.c_str(), &st) != 0) {
    // Saved at once, because building the message may change errno.
    const int err = errno;
    if (err == ENOENT) return;
    throw Failure("Cannot look at " + dir + ": " + os_failure(err).what());
  }
  const auto refuse = [&](const std::string& what) {
    return Failure(dir + " is not a private directory of this user: " + what +
                   " (set XDG_RUNTIME_DIR to a directory of your own, or have the directory "
                   "removed)");
  };
  if (S_ISLNK(st.st_mode)) throw refuse("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw refuse("it is not a directory");
  if (st.st_uid != ::geteuid()) {
    throw refuse("it belongs to user id " + std::to_string(st.st_uid));
  }
  // One group or other permission bit is enough to refuse: 0750 & 077 leaves 050, while 0700
  // leaves 0.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw refuse(std::string("its mode ") + mode + " lets other users in");
  }
}

}  // namespace

std::string socket_path(const char* runtime_dir) {
  std::string dir;
  if (runtime_dir != nullptr && *runtime_dir != '\0' && utf8::is_valid(runtime_dir)) {
    dir = runtime_dir;
  } else {
    dir = "/tmp/vindle-" + std::to_string(::geteuid());
    check_private_dir(dir);
  }
  // Both branches leave dir non-empty, so back() is valid; a trailing slash is not doubled.
  if (dir.back() != '/') dir += '/';
  return dir + "vindle.sock";
}

std::string debug_quote_path(const std::string& path) {
  std::string out = "\"";
  std::string_view rest = path;
  char escape[16];
  while (!rest.empty()) {
    const std::size_t n = utf8::sequence_length(rest);
    const auto byte = static_cast<unsigned char>(rest.front());
    if (n == 0) {
      // Only one bad byte is consumed, so decoding resumes right after it: FF 41 gives \xFF and
      // then A.
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
      rest.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
            out += escape;
          } else {
            out += rest.front();
          }
      }
    } else {
      out += rest.substr(0, n);
    }
    rest.remove_prefix(n);
  }
  out += '"';
  return out;
}

}  // namespace vindle::ctl
