/*
 * Runs a Python script as a child and exchanges text lines with it over two pipes. Commands are
 * written straight to its standard input, while a reader thread splits its output into lines and
 * appends them to a shared list. That list and the end-of-output flag are guarded by one mutex,
 * and the waiting methods sleep on a condition variable that the reader signals after each read.
 * Lines are never removed, so a wait also sees what was printed before it began.
 */
#include "support/sni_client.hpp"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "support/child.hpp"

namespace vindle::test {
namespace {

// Debian's interpreter: it has the GObject bindings.
constexpr const char* kPython = "/usr/bin/python3";

bool starts_with(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

}  // namespace

SniClient::SniClient(const std::vector<std::string>& args, const std::string& bus_address)
    : SniClient("sni_item.py", args, {{"DBUS_SESSION_BUS_ADDRESS", bus_address}}) {}

std::unique_ptr<SniClient> SniClient::ayatana(const std::vector<std::string>& args,
                                              const std::string& bus_address,
                                              const std::string& display) {
  return std::unique_ptr<SniClient>(new SniClient("ayatana_item.py", args,
                                                  {{"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                                   {"DISPLAY", display},
                                                   {"NO_AT_BRIDGE", "1"},
                                                   {"GDK_BACKEND", "x11"}}));
}

SniClient::SniClient(const std::string& script, const std::vector<std::string>& args,
                     const EnvChanges& env) {
  std::vector<std::string> argv = {kPython,
                                   std::string(VINDLE_SOURCE_DIR) + "/tests/support/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = fork_exec_piped(argv, build_environment(env), Stream::Pipe, Stream::Pipe,
                               Stream::Null, SIGTERM);
  pid_ = child.pid;
  stdin_fd_ = child.in.release();
  // The thread takes over the read end and closes it itself. It starts last, once the child and
  // its pipes exist.
  reader_ = std::thread([this, fd = child.out.release()] { read_output(fd); });
}

SniClient::~SniClient() {
  // The reader returns only when its read ends, normally at end of file once the script is gone.
  // Joining before the stop would wait on a script that is still running.
  stop();
  if (reader_.joinable()) reader_.join();
}

void SniClient::read_output(int fd) {
  std::string partial;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<std::size_t>(n));
    // Held to the end of this pass only, so that nobody is locked out while read() blocks.
    std::lock_guard lock(mutex_);
    // One read may carry several lines or part of one: "a\nb\nc" stores "a" and "b" and keeps "c"
    // until its newline comes.
    for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
      lines_.push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  // Lets wait_for_line give up at once instead of sleeping until its timeout.
  closed_ = true;
  changed_.notify_all();
}

void SniClient::send(std::string_view line) const {
  const std::string text = std::string(line) + "\n";
  // A partial write counts as a failure too, since the script would then see a broken command.
  if (write(stdin_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the client script");
  }
}

std::optional<std::string> SniClient::wait_for_line(std::string_view prefix,
                                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // The first match in printing order wins, so repeated calls with one prefix return the same
  // line.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_) {
      if (starts_with(line, prefix)) {
        found = line;
        return true;
      }
    }
    return closed_;
  });
  return found;
}

bool SniClient::wait_for_count(std::string_view prefix, std::size_t count,
                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return count_locked(prefix) >= count; });
}

bool SniClient::sync(std::chrono::milliseconds timeout) {
  // Counted before sending, because the answer may arrive before the lock is taken below. With two
  // earlier answers, the wait ends at the third.
  const std::size_t before = count("done sync");
  send("sync");
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return count_locked("done sync") > before; });
}

std::size_t SniClient::count(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  return count_locked(prefix);
}

// The caller must hold mutex_. The wait predicates run with it locked, so they use this and not
// count(), which would lock it a second time.
std::size_t SniClient::count_locked(std::string_view prefix) const {
  std::size_t n = 0;
  for (const auto& line : lines_) n += starts_with(line, prefix) ? 1 : 0;
  return n;
}

std::vector<std::string> SniClient::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void SniClient::stop() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ <= 0) return;
  // A stopped process does not act on SIGTERM until it is continued, so this has to come first.
  kill(pid_, SIGCONT);  // a test may have stopped it
  stop_child(pid_, SIGTERM);
  pid_ = -1;
}

}  // namespace vindle::test
