/*
 * Checks the XvfbServer fixture itself: two servers run side by side on different displays, and
 * once they go out of scope the first one's process must have ended.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "support/x_inspect.hpp"
#include "support/x_server.hpp"

namespace vindle::test {
namespace {

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  if (!(stat >> pid_field >> comm >> state)) return true;
  // A zombie (Z) or dead (X) process has ended even though /proc still lists it.
  return state == "Z" || state == "X";
}

TEST(XvfbServer, StartsOnAFreeDisplayAndStopsByPid) {
  pid_t pid = -1;
  {
    XvfbServer first;
    XvfbServer second;
    EXPECT_NE(first.display(), second.display());
    auto c = first.connect();
    round_trip(c.get());
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    EXPECT_EQ(screen->width_in_pixels, 1920);
    EXPECT_EQ(screen->height_in_pixels, 1080);
    EXPECT_EQ(screen->root_depth, 24);
    pid = first.pid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace vindle::test
