/*
 * Runs a Python helper against the given display and turns its "TYPE COUNT" lines into a map.
 */
#include "support/x_resources.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/process.hpp"

namespace vindle::test {

std::map<std::string, int> x_resources_of(const std::string& display, pid_t pid) {
  const auto r = run_program(
      {"/usr/bin/python3", std::string(VINDLE_SOURCE_DIR) + "/tests/support/x_resources.py",
       std::to_string(pid)},
      {{"DISPLAY", display}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, int> counts;
  std::istringstream lines(r.out);
  // "TYPE COUNT"; a type's name may hold blanks ("OTHER CLIENT").
  for (std::string line; std::getline(lines, line);) {
    // Split at the last blank: "OTHER CLIENT 3" gives the key "OTHER CLIENT" and the count 3.
    // Lines without a blank are skipped.
    const auto blank = line.rfind(' ');
    if (blank == std::string::npos) continue;
    counts[line.substr(0, blank)] = std::stoi(line.substr(blank + 1));
  }
  return counts;
}

}  // namespace vindle::test
