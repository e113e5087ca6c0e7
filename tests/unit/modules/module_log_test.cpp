// What modules write into the log of the values that come from outside: configured names, a
// child's stderr. Each is cut at 1 KiB, and a child's output loses its final line feed.

#include <gtest/gtest.h>

#include <string>

#include "config/types.hpp"
#include "modules/registry.hpp"
#include "modules/script.hpp"
#include "support/wait.hpp"
#include "util/log.hpp"

namespace vindle::modules {
namespace {

using spdlog::level::debug;
using spdlog::level::warn;

const std::string kCut = "\u2026";

// Runs `exec` once as the script module `name` and waits for the run to end.
void run_once(const std::string& name, const std::string& exec) {
  config::ScriptConfig config;
  config.exec = exec;
  ScriptModule module(name, config);
  module.update();
  ASSERT_TRUE(test::wait_until([&] { return !module.run_in_progress(); }));
}

TEST(ModuleLog, AFailedScriptsStderrIsLoggedWithoutItsFinalLineFeed) {
  log::Capture capture;
  run_once("s", "printf 'one\\ntwo\\n' >&2; exit 1");
  EXPECT_TRUE(capture.has(debug, "Script 'script:s' failed: one\ntwo"))
      << testing::PrintToString(capture.messages());
}

TEST(ModuleLog, LongNamesAndStderrAreCut) {
  log::Capture capture;
  const std::string name(3000, 'n');
  run_once(name, "head -c 5000 /dev/zero | tr '\\0' e >&2; exit 1");
  EXPECT_TRUE(capture.has(debug, "Script 'script:" + std::string(1017, 'n') + kCut +
                                     "' failed: " + std::string(1024, 'e') + kCut))
      << testing::PrintToString(capture.messages()).substr(0, 200);
}

TEST(ModuleLog, AnUnknownModuleIsNamedInPart) {
  log::Capture capture;
  config::BarConfig bar;
  bar.modules_left = {std::string(10 * 1024 * 1024, 'x')};
  bar.modules_center = {};
  bar.modules_right = {};
  const auto registry = ModuleRegistry::from_config(bar);
  EXPECT_TRUE(capture.has(warn, "Unknown module: " + std::string(1024, 'x') + kCut));
  std::size_t logged = 0;
  for (const auto& message : capture.messages()) logged += message.size();
  EXPECT_LT(logged, 4096u);
}

}  // namespace
}  // namespace vindle::modules
