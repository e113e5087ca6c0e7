#include "support/vindlectl.hpp"

namespace vindle::test {

RunResult run_vindlectl(const std::vector<std::string>& args, const std::string& runtime_dir) {
  return run_vindlectl(args, EnvChanges{{"XDG_RUNTIME_DIR", runtime_dir}});
}

RunResult run_vindlectl(const std::vector<std::string>& args, const EnvChanges& env,
                        const std::string& working_dir) {
  std::vector<std::string> argv;
  if (!working_dir.empty()) argv = {"/usr/bin/env", "-C", working_dir};
  argv.push_back(VINDLECTL_BIN);
  argv.insert(argv.end(), args.begin(), args.end());
  // Well above the tool's own five-second limit: a run that outlives this is a hang.
  return run_program(argv, env, std::chrono::seconds(20));
}

}  // namespace vindle::test
