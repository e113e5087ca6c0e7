#pragma once

#include <string>
#include <vector>

#include "support/process.hpp"

namespace vindle::test {

// Runs the real vindlectl with `args`, finding its socket in `runtime_dir` (XDG_RUNTIME_DIR).
RunResult run_vindlectl(const std::vector<std::string>& args, const std::string& runtime_dir);

// The same with the environment changes given in full (XDG_RUNTIME_DIR included or removed),
// started in `working_dir` when that is not empty.
RunResult run_vindlectl(const std::vector<std::string>& args, const EnvChanges& env,
                        const std::string& working_dir = {});

}  // namespace vindle::test
