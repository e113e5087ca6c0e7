#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
// running at the deadline is killed and the test fails, and so does one whose sanitizer reported
// on its standard error.
RunResult run_program(const std::vector<std::string>& argv, const EnvChanges& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Whether `err`, a sanitized program's standard error, holds a report of its sanitizer (a leak, a
// data race, undefined behaviour...): each report ends with a "SUMMARY: <name>Sanitizer" line.
bool has_sanitizer_report(std::string_view err);

// The environment of this process with `env` applied, as "NAME=value" strings.
std::vector<std::string> build_environment(const EnvChanges& env);

}  // namespace vindle::test
