#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vindle::ctl {

// The whole exchange must end within this time, counted from before the connection is made: a
// daemon that accepts and never answers, or answers a byte at a time, cannot hold the tool.
inline constexpr std::chrono::seconds kExchangeDeadline{5};

// Longest reply line read; real replies are a few dozen bytes.
inline constexpr std::size_t kMaxReplyLine = 1 << 20;

// Connects to the control socket at `path`, writes `request`, and returns the first line of the
// reply (with its line feed, if one came before the end of the stream). Throws Failure.
std::string exchange(const std::string& path, std::string_view request);

}  // namespace vindle::ctl
