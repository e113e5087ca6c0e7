#include "daemon/pid_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace vindle::daemon {
namespace {

// A PID file is a few bytes; anything larger is not ours and is not read whole.
constexpr std::size_t kMaxPidFileSize = 4096;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string read_pid_file(const std::string& path) {
  UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!fd) throw Error(os_error_text(errno));
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) throw Error(os_error_text(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxPidFileSize) throw Error("PID file is too large");
  }
  return text;
}

}  // namespace

std::string pid_file_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = (runtime && runtime[0] == '/') ? runtime : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir + "vindle.pid";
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

void check_existing_daemon() {
  const auto path = pid_file_path();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  // In a shared /tmp someone else may have planted the file: never follow or trust it.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    throw Error(fmt::format("PID file {} is not a regular file owned by this user", path));
  }
  const std::int32_t pid = parse_pid(read_pid_file(path));
  struct stat proc {};
  // Our own id names the process that is starting, not a daemon already running: a daemon that
  // was killed left the file, and its id has been handed out again to us.
  if (pid != ::getpid() && ::stat(fmt::format("/proc/{}", pid).c_str(), &proc) == 0) {
    throw Error(fmt::format(
        "vindle daemon already running (PID {}). If this is incorrect, remove {}", pid, path));
  }
  spdlog::warn("Removing stale PID file for PID {}", pid);
  if (::unlink(path.c_str()) != 0) throw Error(os_error_text(errno));
}

void write_pid_file() {
  const auto path = pid_file_path();
  const auto pid = static_cast<std::uint32_t>(::getpid());
  UniqueFd fd(retry_eintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  }));
  if (!fd) throw Error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    throw Error(fmt::format("PID file {} is not a regular file owned by this user", path));
  }
  const auto text = fmt::format("{}\n", pid);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = retry_eintr(
        [&] { return ::write(fd.get(), text.data() + written, text.size() - written); });
    if (n < 0) throw Error(os_error_text(errno));
    written += static_cast<std::size_t>(n);
  }
  spdlog::debug("Wrote PID {} to {}", pid, path);
}

PidGuard::~PidGuard() {
  if (::unlink(pid_file_path().c_str()) == 0) {
    spdlog::debug("Removed PID file");
  } else {
    spdlog::warn("Failed to remove PID file: {}", os_error_text(errno));
  }
}

}  // namespace vindle::daemon
