#include "util/log_limiter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/log.hpp"

namespace vindle::log {
namespace {

using namespace std::chrono_literals;
using Clock = Limiter::Clock;

TEST(Limiter, AFewPassThenOnePerIntervalWithTheCountHeldBack) {
  Limiter limiter(3, 10s);
  const Clock::time_point start{};
  std::vector<std::optional<std::size_t>> at_once;
  for (int i = 0; i < 100; ++i) at_once.push_back(limiter.admit(start));
  // The first three pass, the other 97 are held back.
  EXPECT_EQ(at_once[0], 0u);
  EXPECT_EQ(at_once[2], 0u);
  for (std::size_t i = 3; i < at_once.size(); ++i) ASSERT_FALSE(at_once[i]) << i;

  // Still coming: one per interval, with the count held back since the last one written.
  EXPECT_FALSE(limiter.admit(start + 9s));
  EXPECT_EQ(limiter.admit(start + 10s), 98u);
  EXPECT_FALSE(limiter.admit(start + 12s));
  EXPECT_FALSE(limiter.admit(start + 19s));
  EXPECT_EQ(limiter.admit(start + 20s), 2u);
}

TEST(Limiter, AQuietIntervalLetsAFewPassAgain) {
  Limiter limiter(2, 10s);
  const Clock::time_point start{};
  limiter.admit(start);
  limiter.admit(start);
  EXPECT_FALSE(limiter.admit(start + 1s));
  // Nothing for ten seconds: a new burst, the first of it carrying the one held back.
  EXPECT_EQ(limiter.admit(start + 11s), 1u);
  EXPECT_EQ(limiter.admit(start + 11s), 0u);
  EXPECT_FALSE(limiter.admit(start + 11s));
}

TEST(Limiter, ARareLineAlwaysPasses) {
  Limiter limiter(1, 10s);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.admit(Clock::time_point{} + i * 1min), 0u) << i;
}

TEST(Limited, WritesTheLinesLetThroughWithTheCountHeldBack) {
  Capture logs;
  Limiter limiter(2, 1h);
  for (int i = 0; i < 5; ++i) limited(limiter, spdlog::level::warn, "Refused window {}", i);
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Refused window 0", "Refused window 1"}));

  // Two lines long ago, the second held back: the next one written carries its count.
  Limiter earlier(1, 10s);
  earlier.admit(Clock::time_point{});
  earlier.admit(Clock::time_point{});
  limited(earlier, spdlog::level::info, "Ignored {}", 7);
  EXPECT_TRUE(logs.has(spdlog::level::info, "Ignored 7 (1 similar lines suppressed)"));
}

}  // namespace
}  // namespace vindle::log
