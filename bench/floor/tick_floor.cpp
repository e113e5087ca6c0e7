// What the daemon's idle tick costs before any of its own work, for scripts/bench-idle to measure
// beside the bars: twenty times a second it wakes from poll() on a 50 ms timerfd and reads
// /proc/stat and /proc/meminfo with one pread each, as the CPU and memory modules must on every
// tick. Nothing else; SIGTERM ends it.

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "util/fd.hpp"

int main() {
  using vindle::retry_eintr;
  const vindle::UniqueFd proc_stat(::open("/proc/stat", O_RDONLY | O_CLOEXEC));
  const vindle::UniqueFd proc_meminfo(::open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
  const vindle::UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  itimerspec schedule{};
  schedule.it_interval.tv_nsec = 50'000'000;
  schedule.it_value.tv_nsec = 1;
  if (!proc_stat || !proc_meminfo || !timer ||
      ::timerfd_settime(timer.get(), 0, &schedule, nullptr) != 0) {
    std::perror("tick_floor");
    return 1;
  }
  char buffer[16384];
  for (;;) {
    pollfd ticker{timer.get(), POLLIN, 0};
    retry_eintr([&] { return ::poll(&ticker, 1, -1); });
    std::uint64_t expirations = 0;
    retry_eintr([&] { return ::read(timer.get(), &expirations, sizeof expirations); });
    retry_eintr([&] { return ::pread(proc_stat.get(), buffer, sizeof buffer, 0); });
    retry_eintr([&] { return ::pread(proc_meminfo.get(), buffer, sizeof buffer, 0); });
  }
}
