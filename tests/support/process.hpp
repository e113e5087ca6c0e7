#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vindle::test {

// Outcome of a finished child process.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs `argv` (argv[0] is a full path) to completion with the current environment plus `env`,
// collecting its output. A program that cannot be started ends with status 127; a child still
// running at the deadline is killed and the test fails.
RunResult run_program(const std::vector<std::string>& argv, const EnvChanges& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The environment of this process with `env` applied, as "NAME=value" strings.
std::vector<std::string> build_environment(const EnvChanges& env);

}  // namespace vindle::test
