#pragma once

#include <string>
#include <vector>

#include "support/process.hpp"

namespace vindle::test {

enum class Stream { Out, Err };

// One row of a command-line table: the arguments, the exit status, and the stream that must hold
// `fragment` while the other stays empty.
struct CommandLineCase {
  std::vector<std::string> args;
  int status;
  Stream text_on;
  std::string fragment;
};

// Checks a finished run against its row (failures name the arguments).
void expect_outcome(const CommandLineCase& row, const RunResult& result);

}  // namespace vindle::test
