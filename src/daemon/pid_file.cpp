#include "daemon/pid_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <thread>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/file_identity.hpp"
#include "util/runtime_dir.hpp"

namespace vindle::daemon {
namespace {

using Clock = std::chrono::steady_clock;

// A PID file is a few bytes; anything larger is not ours and is not read whole.
constexpr std::size_t kMaxPidFileSize = 4096;
// How often a start looks again at a PID file whose holder has not published its id yet.
constexpr auto kHolderPoll = std::chrono::milliseconds(10);

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Something went wrong with the PID file: `message` (the system's text, or why its content is no
// PID) stays the outermost message, the one start-up reports; the file comes next in the chain,
// so that the log says which file it was.
Error pid_file_error(std::string message, std::string_view action, const std::string& path) {
  return Error(std::move(message), Error(fmt::format("Cannot {} the PID file {}", action, path)));
}

Error not_ours(const std::string& path) {
  return Error(fmt::format("PID file {} is not a regular file owned by this user", path));
}

bool is_own_regular_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

std::string read_content(int fd) {
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n =
        retry_eintr([&] { return ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size())); });
    if (n < 0) throw Error(os_error_text(errno));
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxPidFileSize) throw Error("PID file is too large");
  }
}

// The id in the PID file at `path`, open on `fd`.
std::int32_t read_pid(int fd, const std::string& path) {
  try {
    return parse_pid(read_content(fd));
  } catch (const Error& e) {
    throw pid_file_error(e.message(), "read", path);
  }
}

// The id in the file open on `fd`, when it holds one.
std::optional<std::int32_t> pid_in(int fd) {
  try {
    return parse_pid(read_content(fd));
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool process_exists(std::int32_t pid) {
  struct stat st {};
  return ::stat(fmt::format("/proc/{}", pid).c_str(), &st) == 0;
}

// Our id and a newline in a new file beside the PID file, locked. It is then linked or renamed
// onto the PID file's path, so the PID file never exists without its content: a rival start
// that finds it locked always finds the holder's id in it too. The temporary name is removed
// with this object.
class PidCopy {
 public:
  explicit PidCopy(const std::string& pid_path) : name_(pid_path + ".XXXXXX") {
    fd_.reset(::mkostemp(name_.data(), O_CLOEXEC));
    if (!fd_) throw pid_file_error(os_error_text(errno), "create", pid_path);
    named_ = true;
    try {
      fill(pid_path);
    } catch (...) {
      ::unlink(name_.c_str());
      throw;
    }
  }
  ~PidCopy() {
    if (named_) ::unlink(name_.c_str());
  }
  PidCopy(const PidCopy&) = delete;
  PidCopy& operator=(const PidCopy&) = delete;

  // Gives the copy the PID file's path unless something is there already (false then).
  bool link_to(const std::string& pid_path) {
    if (::link(name_.c_str(), pid_path.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    throw pid_file_error(os_error_text(errno), "create", pid_path);
  }
  // Puts the copy in place of the file at the PID file's path.
  void rename_to(const std::string& pid_path) {
    if (::rename(name_.c_str(), pid_path.c_str()) != 0) {
      throw pid_file_error(os_error_text(errno), "replace", pid_path);
    }
    named_ = false;
  }
  UniqueFd take() { return std::move(fd_); }

 private:
  void fill(const std::string& pid_path) {
    if (::fchmod(fd_.get(), 0644) != 0 || ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      throw pid_file_error(os_error_text(errno), "write", pid_path);
    }
    const auto text = fmt::format("{}\n", ::getpid());
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = retry_eintr([&] {
        return ::pwrite(fd_.get(), text.data() + written, text.size() - written,
                        static_cast<off_t>(written));
      });
      if (n < 0) throw pid_file_error(os_error_text(errno), "write", pid_path);
      written += static_cast<std::size_t>(n);
    }
  }

  std::string name_;
  bool named_ = false;
  UniqueFd fd_;
};

// XDG_RUNTIME_DIR when it holds an absolute path.
std::optional<std::string> absolute_runtime_dir() {
  auto runtime = runtime_dir_env();
  if (runtime && runtime->front() == '/') return runtime;
  return std::nullopt;
}

}  // namespace

Error already_running(std::int32_t pid, const std::string& path) {
  return Error(fmt::format(
      "vindle daemon already running (PID {}). If this is incorrect, remove {}", pid, path));
}

std::string pid_file_path() {
  if (auto runtime = absolute_runtime_dir()) {
    if (runtime->back() != '/') *runtime += '/';
    return *runtime + "vindle.pid";
  }
  return (private_tmp_dir() / "vindle.pid").string();
}

std::int32_t parse_pid(std::string_view text) {
  auto digits = trim(text);
  if (digits.empty()) throw Error("cannot parse integer from empty string");
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) throw Error("invalid digit found in string");
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw Error("invalid digit found in string");
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) throw Error("number too large to fit in target type");
  if (value < INT32_MIN) throw Error("number too small to fit in target type");
  return static_cast<std::int32_t>(value);
}

PidGuard PidGuard::acquire(const PidFileOptions& options) {
  // Our own directory in the shared /tmp is made, or checked, before anything is looked for in it.
  if (!absolute_runtime_dir()) make_private_dir(private_tmp_dir());
  const auto path = pid_file_path();
  const auto publish = [&](PidCopy& copy) {
    spdlog::debug("Wrote PID {} to {}", ::getpid(), capped(path));
    return PidGuard(copy.take(), path);
  };
  const auto give_up = Clock::now() + options.holder_wait;
  for (;;) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) throw pid_file_error(os_error_text(errno), "look at", path);
      PidCopy copy(path);
      if (options.before_publish) options.before_publish();
      if (copy.link_to(path)) return publish(copy);
      continue;  // a rival was quicker: look at its file
    }
    // Someone else may have planted the file: never follow or trust it.
    if (!is_own_regular_file(st)) throw not_ours(path);
    UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd) {
      if (errno == ENOENT) continue;
      if (errno == ELOOP) throw not_ours(path);
      throw pid_file_error(os_error_text(errno), "open", path);
    }
    if (::fstat(fd.get(), &st) != 0 || !is_own_regular_file(st)) throw not_ours(path);

    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) throw pid_file_error(os_error_text(errno), "lock", path);
      // Another daemon holds it. Until it has put its own file in place, the file may still
      // name the stale process it replaces.
      if (const auto holder = pid_in(fd.get()); holder && process_exists(*holder)) {
        throw already_running(*holder, path);
      }
      if (Clock::now() >= give_up) {
        throw Error(fmt::format(
            "vindle daemon already running (PID file {} is locked by another process)", path));
      }
      std::this_thread::sleep_for(kHolderPoll);
      continue;
    }
    // The daemon that held it may have removed it between our open and our lock.
    if (FileIdentity::of_path(path) != FileIdentity::of_descriptor(fd.get())) continue;

    const std::int32_t pid = read_pid(fd.get(), path);
    // Our own id names the process that is starting, not a daemon already running: a daemon that
    // was killed left the file, and its id has been handed out again to us.
    if (pid != ::getpid() && process_exists(pid)) throw already_running(pid, path);
    spdlog::warn("Removing stale PID file for PID {}", pid);
    // Replaced rather than removed and created again: no one else can take the path meanwhile,
    // as we hold the lock of the file that is there.
    PidCopy copy(path);
    if (options.before_publish) options.before_publish();
    copy.rename_to(path);
    return publish(copy);
  }
}

PidGuard::~PidGuard() {
  if (!locked_) return;  // moved from
  // The lock is released after the removal, when `locked_` closes.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    spdlog::warn("Failed to remove PID file: {}", os_error_text(errno));
    return;
  }
  // Someone may have removed ours and another daemon started meanwhile: its file stays.
  if (FileIdentity{st.st_dev, st.st_ino} != FileIdentity::of_descriptor(locked_.get()) ||
      pid_in(locked_.get()) != ::getpid()) {
    spdlog::warn("Failed to remove PID file: {} no longer holds our PID", capped(path_));
    return;
  }
  if (::unlink(path_.c_str()) == 0) {
    spdlog::debug("Removed PID file");
  } else {
    spdlog::warn("Failed to remove PID file: {}", os_error_text(errno));
  }
}

}  // namespace vindle::daemon
