#include "support/foreign_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "util/fd.hpp"

namespace vindle::test {

ForeignListener::ForeignListener(std::filesystem::path path, uid_t uid) : path_(std::move(path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  const UniqueFd read_end(ready[0]);
  UniqueFd write_end(ready[1]);
  child_ = ChildProcess(fork_call(
      [&] {
        // Bound while still root (the directory may be private to root); the credentials a
        // client sees are the ones the socket had when it started listening.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const char ok = 1;
        if (fd < 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            !become_user(uid) || ::listen(fd, 8) != 0 || ::write(write_end.get(), &ok, 1) != 1) {
          return 1;
        }
        for (;;) ::pause();
      },
      SIGKILL));
  write_end.reset();
  // One byte once it listens; the end of the pipe when it gave up.
  pollfd wait{read_end.get(), POLLIN, 0};
  char ok = 0;
  ready_ = ::poll(&wait, 1, 10000) == 1 && ::read(read_end.get(), &ok, 1) == 1;
}

ForeignListener::~ForeignListener() {
  child_.signal(SIGKILL);
  child_.wait(std::chrono::seconds(10));
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace vindle::test
