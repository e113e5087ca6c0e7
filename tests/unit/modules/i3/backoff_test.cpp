// The waits of the subscription between its attempts.

#include "modules/i3/backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vindle::modules::i3 {
namespace {

using std::chrono::milliseconds;

// Each call to next() hands out the current wait and doubles the one after it, up to a cap: 3200
// ms is followed by 5000, not 6400. A connection of 4999 ms does not count as lasting, one of 5000
// does.
TEST(I3Backoff, DoublesFromATenthOfASecondToFiveSecondsAndStartsOverAfterALastingConnection) {
  Backoff backoff;
  std::vector<long> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(static_cast<long>(backoff.next().count()));
  EXPECT_EQ(waits, (std::vector<long>{100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000}));

  EXPECT_FALSE(backoff.lasted(milliseconds(4999)));
  EXPECT_TRUE(backoff.lasted(milliseconds(5000)));
  backoff.reset();
  EXPECT_EQ(backoff.next(), milliseconds(100));
  EXPECT_EQ(backoff.next(), milliseconds(200));
}

}  // namespace
}  // namespace vindle::modules::i3
