// However fast events ask for frames, the daemon draws at most about 60 a second: a tray icon
// that maps and unmaps itself without pause keeps the bar busy, not the X server and the CPU.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon_helpers.hpp"
#include "daemon_tray_helpers.hpp"

namespace vindle::test {
namespace {

// The time of a log line, in microseconds of its day ("2026-01-01T12:00:00.123456Z ...").
std::int64_t micros_of(const std::string& line) {
  const auto h = std::stoll(line.substr(11, 2));
  const auto m = std::stoll(line.substr(14, 2));
  const auto s = std::stoll(line.substr(17, 2));
  const auto us = std::stoll(line.substr(20, 6));
  return ((h * 60 + m) * 60 + s) * 1'000'000 + us;
}

TEST(DaemonFrameRate, AnIconFlickeringWithoutPauseDrawsAtMostSixtyFramesASecond) {
  XvfbServer x;
  auto c = x.connect();
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(d, tray_bar()));
  DockClient icon(x.display());
  icon.request_dock();
  ASSERT_TRUE(d.wait_for_line("Docked icon")) << d.dump();
  const auto before = d.lines().size();

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int flips = 0;
  while (std::chrono::steady_clock::now() < end) {
    icon.map();
    icon.unmap();
    ++flips;
  }
  icon.map();
  ASSERT_TRUE(
      wait_until([&] { return !shown_icons(c.get(), wait_for_shown_bar(c.get())).empty(); }));

  std::vector<std::int64_t> frames;
  const auto lines = d.lines();
  for (std::size_t i = before; i < lines.size(); ++i) {
    if (contains(lines[i], kFirstFrame)) frames.push_back(micros_of(lines[i]));
  }
  ASSERT_GE(frames.size(), 10u) << flips << " flips drew too few frames to tell\n" << d.dump();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i] - frames[i - 1], 16'600) << "frames " << i - 1 << " and " << i;
  }
}

}  // namespace
}  // namespace vindle::test
