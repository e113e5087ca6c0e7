// Script modules against the real shell: what a run shows, when runs start, and what clicks and
// wheel steps run.

#include "modules/script.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "modules/registry.hpp"
#include "support/proc_info.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "util/log.hpp"

namespace vindle::modules {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// The lines of a file; none when it does not exist.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A temporary directory for the commands' files, and a module whose clock the test moves.
class ScriptTest : public ::testing::Test {
 protected:
  ~ScriptTest() override {
    // A run still going would outlive the directory and the log capture.
    for (const auto& module : modules_) {
      EXPECT_TRUE(test::wait_until([&] { return !module->run_in_progress(); }));
    }
  }

  // A module running `exec`, with the rest of its record from `adjust`.
  ScriptModule& make(const std::string& exec,
                     const std::function<void(config::ScriptConfig&)>& adjust = {}) {
    config::ScriptConfig config;
    config.exec = exec;
    if (adjust) adjust(config);
    modules_.push_back(
        std::make_unique<ScriptModule>("s", config, [this] { return TimePoint(now_); }));
    return *modules_.back();
  }

  // Destroys `module` now.
  void destroy(const ScriptModule& module) {
    std::erase_if(modules_, [&](const auto& m) { return m.get() == &module; });
  }

  // Updates `module` and waits for the run that starts to end.
  static void update_and_finish(ScriptModule& module) {
    EXPECT_TRUE(module.update());
    ASSERT_TRUE(test::wait_until([&] { return !module.run_in_progress(); }));
  }

  // Updates `module` as the bar's ticks do until it shows `expected` and its run has ended.
  static bool updates_show(ScriptModule& module, const std::string& expected) {
    return test::wait_until([&] {
      EXPECT_TRUE(module.update());
      return text(module) == expected && !module.run_in_progress();
    });
  }

  static std::string text(const ScriptModule& module) {
    const auto out = module.output();
    return out.blocks.empty() ? "<no block>" : out.blocks.front().text;
  }

  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  log::Capture log_;
  test::TempDir dir_;
  std::chrono::steady_clock::duration now_ = 1000s;
  std::vector<std::unique_ptr<ScriptModule>> modules_;
};

// The text is the first line of the output, trimmed: a block is one line.
TEST_F(ScriptTest, ShowsTheTrimmedFirstLineInItsFormat) {
  struct Case {
    std::string exec;
    std::string format;
    std::string text;
  };
  const Case cases[] = {
      {"printf '  42\\n'", "", "42"},
      {"printf '  42\\n'", "{output}|{output}", "42|42"},
      {"printf '\\t\\n'", "", "<no block>"},
      {"true", "[{output}]", "[]"},
      {"echo '{output}'", "<{output}>", "<{output}>"},  // not substituted again
      {"printf 'caf\\303\\251 \\342\\200\\202'", "", "café"},
      {"printf ' one \\n two\\nthree\\n'", "", "one"},
      {"printf 'dos\\r\\nline'", "<{output}>", "<dos>"},
      {"printf '\\nlater'", "", "<no block>"},
  };
  for (const auto& c : cases) {
    ScriptModule& module = make(c.exec, [&](auto& s) { s.format = c.format; });
    EXPECT_EQ(text(module), "<no block>");
    update_and_finish(module);
    EXPECT_EQ(text(module), c.text) << c.exec;
  }
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(ScriptTest, TheBlockIsWhiteWithTheConfiguredFontSize) {
  ScriptModule& plain = make("echo a");
  ScriptModule& sized = make("echo a", [](auto& s) { s.font_size = 14.5; });
  update_and_finish(plain);
  update_and_finish(sized);
  render::BlockStyle style = text_style(render::Color{1.0, 1.0, 1.0, 1.0});
  EXPECT_EQ(plain.output(), (ModuleOutput{{render::Block{style, "a"}}}));
  style.font_size = 14.5;
  EXPECT_EQ(sized.output(), (ModuleOutput{{render::Block{style, "a"}}}));
  EXPECT_EQ(plain.name(), "script:s");
  EXPECT_EQ(plain.interval(), 30000u);
}

// A failed run keeps the last good text, and so does output that is not UTF-8; each says why at
// DEBUG. A run that succeeds logs nothing.
TEST_F(ScriptTest, AFailedRunKeepsTheLastText) {
  const auto next = file("next");
  ScriptModule& module = make("sh " + quoted(next), [](auto& s) {
    s.interval = 0;
    s.format = "<{output}>";
  });
  struct Step {
    std::string script;
    std::string text;
    std::string log;  // the DEBUG line expected, if any
  };
  const Step steps[] = {
      {"echo 'bad\\377' >&2; exit 1", "<no block>", "Script 'script:s' failed: bad\xEF\xBF\xBD"},
      {"echo good", "<good>", ""},
      {"echo new; exit 2", "<good>", "Script 'script:s' failed: "},
      {"kill -KILL $$", "<good>", "Script 'script:s' failed: "},
      {"printf 'ok\\377'", "<good>",
       "Script 'script:s' output is not UTF-8; keeping the previous text"},
      {"true", "<>", ""},
  };
  for (const auto& step : steps) {
    dir_.write("next", step.script);
    log_.clear();
    update_and_finish(module);
    EXPECT_EQ(text(module), step.text) << step.script;
    if (step.log.empty()) {
      EXPECT_TRUE(log_.messages().empty()) << step.script;
    } else {
      EXPECT_TRUE(log_.contains(step.log))
          << step.script << testing::PrintToString(log_.messages());
    }
  }
}

TEST_F(ScriptTest, AShellThatCannotStartIsLogged) {
  ScriptModule& module = make("echo a");
  {
    test::ScopedEnv path("PATH", dir_.str());  // no "sh" there
    update_and_finish(module);
  }
  EXPECT_TRUE(log_.has(spdlog::level::debug,
                       "Script 'script:s' exec error: No such file or directory (os error 2)"));
  EXPECT_EQ(text(module), "<no block>");
}

// Runs start on update only when the interval has passed since the last run started, whether
// update or a wheel step started it, and never while one is in progress. The command writes
// the module's clock reading, which the test keeps in a file, to "starts". A wheel step's run
// starts with the first update after its action has ended.
TEST_F(ScriptTest, RunsStartOncePerInterval) {
  struct Event {
    int at;  // seconds
    bool scroll;
  };
  struct Case {
    std::vector<Event> events;
    std::vector<std::string> starts;
  };
  const Case cases[] = {
      {{{0, false}, {1, false}, {29, false}, {30, false}, {59, false}, {61, false}},
       {"0", "30", "61"}},
      {{{0, false}, {5, true}, {30, false}, {34, false}, {35, false}, {36, true}},
       {"0", "5", "35", "36"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file("starts"));
    ScriptModule& module = make("cat " + quoted(file("now")) + " >> " + quoted(file("starts")),
                                [](auto& s) { s.scroll_up = "true"; });
    for (const auto& event : c.events) {
      now_ = 1000s + std::chrono::seconds(event.at);
      dir_.write("now", std::to_string(event.at) + "\n");
      if (event.scroll) {
        const std::size_t before = lines_of(file("starts")).size();
        module.on_scroll(true, 0, 0, 0);
        ASSERT_TRUE(test::wait_until([&] {
          EXPECT_TRUE(module.update());
          return lines_of(file("starts")).size() > before;
        }));
      } else {
        EXPECT_TRUE(module.update());
      }
      ASSERT_TRUE(test::wait_until([&] { return !module.run_in_progress(); }));
    }
    EXPECT_EQ(lines_of(file("starts")), c.starts);
  }
}

// Kills, when the test ends, every process whose PID a command wrote to `path`.
class KillListed {
 public:
  explicit KillListed(std::filesystem::path path) : path_(std::move(path)) {}
  ~KillListed() { kill_all(); }
  KillListed(const KillListed&) = delete;
  KillListed& operator=(const KillListed&) = delete;

  void kill_all() {
    for (const auto& line : lines_of(path_)) {
      if (!killed_.insert(line).second) continue;
      ::kill(static_cast<pid_t>(std::stol(line)), SIGKILL);
    }
  }

 private:
  std::filesystem::path path_;
  std::set<std::string> killed_;
};

// A command that never ends holds its one run; updates go on returning at once and start
// nothing more, and the text stays until a run ends well.
TEST_F(ScriptTest, ACommandThatNeverEndsHoldsItsOneRun) {
  KillListed guard(file("pids"));
  ScriptModule& module = make("echo $$ >> " + quoted(file("pids")) + "; exec sleep 1000",
                              [](auto& s) { s.interval = 0; });
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(module.update());
  ASSERT_TRUE(test::wait_until([&] { return lines_of(file("pids")).size() == 1; }));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(module.update());
  EXPECT_TRUE(module.run_in_progress());
  EXPECT_EQ(text(module), "<no block>");

  guard.kill_all();
  ASSERT_TRUE(test::wait_until([&] { return !module.run_in_progress(); }));
  EXPECT_EQ(lines_of(file("pids")).size(), 1u);
  EXPECT_TRUE(log_.has(spdlog::level::debug, "Script 'script:s' failed: "));
  // The next update starts the next run.
  EXPECT_TRUE(module.update());
  ASSERT_TRUE(test::wait_until([&] { return lines_of(file("pids")).size() == 2; }));
  guard.kill_all();
}

// Buttons 1-3 run their commands (stdin /dev/null); an empty command, another button or an
// empty wheel command does nothing, and none of them runs `exec`.
TEST_F(ScriptTest, ClicksRunTheirCommandsOnly) {
  const std::string clicks = quoted(file("clicks"));
  ScriptModule& module = make("echo run >> " + quoted(file("runs")), [&](auto& s) {
    s.click_left = "echo left $(readlink /proc/$$/fd/0) >> " + clicks;
    s.click_middle = "";
    s.click_right = "echo right >> " + clicks;
  });
  for (std::uint8_t button : {1, 2, 3, 8}) module.on_click(button, 0, 10, 10);
  module.on_scroll(true, 0, 10, 10);
  module.on_scroll(false, 0, 10, 10);
  EXPECT_FALSE(module.run_in_progress());
  ASSERT_TRUE(test::wait_until([&] { return lines_of(file("clicks")).size() == 2; }));
  auto lines = lines_of(file("clicks"));
  std::sort(lines.begin(), lines.end());  // the two actions run side by side
  EXPECT_EQ(lines, (std::vector<std::string>{"left /dev/null", "right"}));
  EXPECT_FALSE(std::filesystem::exists(file("runs")));
}

// The run a wheel step starts follows its action, so it shows what the action changed (a slow
// action here), however long the interval.
TEST_F(ScriptTest, AWheelStepIsFollowedByARunOnceItsActionHasEnded) {
  const auto value = quoted(file("value"));
  dir_.write("value", "1\n");
  ScriptModule& module =
      make("echo run >> " + quoted(file("runs")) + "; cat " + value, [&](auto& s) {
        s.interval = 3600;
        s.scroll_up = "sleep 0.2; echo 2 > " + value;
      });
  update_and_finish(module);
  EXPECT_EQ(text(module), "1");

  module.on_scroll(true, 0, 0, 0);
  EXPECT_FALSE(module.run_in_progress());
  EXPECT_TRUE(updates_show(module, "2"));
  update_and_finish(module);
  EXPECT_EQ(lines_of(file("runs")).size(), 2u);
}

// An action that ends while a run is in progress starts no second run at once: one more run
// follows the one in progress, and shows the action's effect.
TEST_F(ScriptTest, AWheelStepDuringARunGetsOneMoreRunAfterIt) {
  const auto value = quoted(file("value"));
  const auto hold = quoted(file("hold"));
  dir_.write("value", "1\n");
  dir_.write("hold", "");
  ScriptModule& module = make("echo run >> " + quoted(file("runs")) + "; cat " + value +
                                  "; while [ -e " + hold + " ]; do sleep 0.01; done",
                              [&](auto& s) {
                                s.interval = 3600;
                                s.scroll_up = "echo 2 > " + value;
                              });
  EXPECT_TRUE(module.update());
  ASSERT_TRUE(test::wait_until([&] { return lines_of(file("runs")).size() == 1; }));
  module.on_scroll(true, 0, 0, 0);
  ASSERT_TRUE(
      test::wait_until([&] { return lines_of(file("value")) == std::vector<std::string>{"2"}; }));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(module.update());
  EXPECT_EQ(lines_of(file("runs")).size(), 1u);

  std::filesystem::remove(file("hold"));
  EXPECT_TRUE(updates_show(module, "2"));
  update_and_finish(module);
  EXPECT_EQ(lines_of(file("runs")).size(), 2u);
}

// A run that prints more than the module reads (64 KiB a stream) is ended there with its group.
// Its first line shows, cut to what a block draws (on a character boundary); one that floods its
// standard error has failed. The text never holds more than a block draws, whatever the format.
TEST_F(ScriptTest, ARunThatPrintsTooMuchIsEndedAndShowsItsFirstLine) {
  std::string euros;
  for (int i = 0; i < 1365; ++i) euros += "\u20ac";  // 4,095 bytes
  struct Case {
    std::string exec;
    std::string format;
    std::string text;
    std::string log;
  };
  const Case cases[] = {
      {"yes", "", "y", "Script 'script:s' printed more than 65536 bytes; the run was ended there"},
      {"yes abc | head -c 100000; exec sleep 1000", "", "abc", ""},
      {"head -c 1000000 /dev/zero | tr '\\0' x", "", std::string(4096, 'x'), ""},
      {"yes \u20ac | tr -d '\\n'", "", euros, ""},
      {"head -c 3000 /dev/zero | tr '\\0' x", "<{output}{output}>", "<" + std::string(4095, 'x'),
       ""},
      {"echo kept; yes >&2", "", "<no block>", "Script 'script:s' failed: y"},
      {"printf 'ab\\000cd'", "", std::string("ab\0cd", 5), ""},
  };
  for (const auto& c : cases) {
    log_.clear();
    ScriptModule& module = make(c.exec, [&](auto& s) { s.format = c.format; });
    const auto started = std::chrono::steady_clock::now();
    update_and_finish(module);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.exec;
    EXPECT_EQ(text(module), c.text) << c.exec;
    if (!c.log.empty()) {
      EXPECT_TRUE(log_.contains(c.log)) << c.exec;
    }
  }
}

// A run still going after its interval, and at least 30 s, is reported once at WARN: the user
// learns why the block shows nothing new. The module's clock is the test's.
TEST_F(ScriptTest, ALongRunIsReportedOnce) {
  struct Case {
    std::uint32_t interval;
    int quiet_at;  // seconds after the start
    int warn_at;
  };
  const Case cases[] = {{0, 29, 30}, {10, 29, 30}, {120, 119, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    log_.clear();
    KillListed guard(file("pids"));
    std::filesystem::remove(file("pids"));
    ScriptModule& module = make("echo $$ >> " + quoted(file("pids")) + "; exec sleep 1000",
                                [&](auto& s) { s.interval = c.interval; });
    now_ = 1000s;
    EXPECT_TRUE(module.update());
    ASSERT_TRUE(test::wait_until([&] { return lines_of(file("pids")).size() == 1; }));
    now_ = 1000s + std::chrono::seconds(c.quiet_at);
    EXPECT_TRUE(module.update());
    EXPECT_TRUE(log_.messages().empty());
    now_ = 1000s + std::chrono::seconds(c.warn_at);
    EXPECT_TRUE(module.update());
    now_ += 1000s;
    EXPECT_TRUE(module.update());
    EXPECT_EQ(log_.messages().size(), 1u);
    EXPECT_TRUE(log_.has(spdlog::level::warn,
                         fmt::format("Script 'script:s' still running after {} s; its block "
                                     "shows the last finished run",
                                     c.warn_at)))
        << testing::PrintToString(log_.messages());
    guard.kill_all();
    ASSERT_TRUE(test::wait_until([&] { return !module.run_in_progress(); }));
    destroy(module);
  }
}

// A command that leaves a process in the background still shows its text and runs again: a run
// is over when its shell exits. What it left running goes on until the module goes.
TEST_F(ScriptTest, ABackgroundProcessNeitherHoldsTheRunNorOutlivesTheModule) {
  const auto pids = file("background");
  ScriptModule& module = make("(sleep 1000 & echo $! >> " + quoted(pids) + "); echo hi",
                              [](auto& s) { s.interval = 0; });
  EXPECT_TRUE(module.update());
  ASSERT_TRUE(test::wait_until([&] { return text(module) == "hi" && !module.run_in_progress(); }));
  EXPECT_TRUE(module.update());
  ASSERT_TRUE(test::wait_until(
      [&] { return test::pids_in(pids).size() == 2 && !module.run_in_progress(); }));
  for (pid_t pid : test::pids_in(pids)) EXPECT_FALSE(test::process_ended(pid)) << pid;

  destroy(module);
  for (pid_t pid : test::pids_in(pids)) {
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(pid); })) << pid;
  }
}

// Destroying the module ends a run in progress and the click and wheel commands still running,
// with everything they started, and waits for their threads: nothing of the module is left.
TEST_F(ScriptTest, DestroyingTheModuleEndsEverythingItStarted) {
  const auto pids = file("pids");
  const std::string hang = "sleep 1000 & echo $$ $! >> " + quoted(pids) + "; wait";
  const std::size_t threads_before = test::thread_ids().size();
  ScriptModule& module = make(hang, [&](auto& s) {
    s.click_left = hang;
    s.scroll_up = hang;
  });
  module.update();
  module.on_click(1, 0, 0, 0);
  module.on_scroll(true, 0, 0, 0);  // the run is in progress: no second one
  ASSERT_TRUE(test::wait_until([&] { return test::pids_in(pids).size() == 6; }));
  EXPECT_TRUE(module.run_in_progress());

  destroy(module);
  EXPECT_EQ(test::thread_ids().size(), threads_before);
  for (pid_t pid : test::pids_in(pids)) {
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(pid); })) << pid;
  }
  EXPECT_TRUE(log_.messages().empty()) << testing::PrintToString(log_.messages());
}

// An update asked for by name starts a run at once, whatever the interval, unless one is in
// progress.
TEST_F(ScriptTest, AForcedUpdateRunsAtOnce) {
  const auto runs = file("runs");
  ScriptModule& module =
      make("echo run >> " + quoted(runs) + "; [ ! -e " + quoted(file("hold")) + " ] || sleep 1000",
           [](auto& s) { s.interval = 3600; });
  update_and_finish(module);
  update_and_finish(module);  // not due for an hour
  EXPECT_EQ(lines_of(runs).size(), 1u);
  EXPECT_TRUE(module.force_update());
  ASSERT_TRUE(test::wait_until([&] { return !module.run_in_progress(); }));
  EXPECT_EQ(lines_of(runs).size(), 2u);

  dir_.write("hold", "");
  EXPECT_TRUE(module.force_update());
  ASSERT_TRUE(test::wait_until([&] { return lines_of(runs).size() == 3; }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(module.force_update());
  EXPECT_TRUE(module.run_in_progress());
  EXPECT_EQ(lines_of(runs).size(), 3u);
  destroy(module);
}

TEST_F(ScriptTest, TheRegistryBuildsScriptsFromTheConfiguration) {
  config::BarConfig config;
  config.modules_left = {"script:hello"};
  config.modules_center = {};
  config.modules_right = {"hello"};
  config.modules.script["hello"].exec = "echo hi";
  ModuleRegistry registry = ModuleRegistry::from_config(config);
  EXPECT_TRUE(log_.has(spdlog::level::info, "Loading script module: hello"));
  EXPECT_TRUE(registry.update_all());
  const auto shown = [&](const std::vector<std::string>& names) {
    const auto outputs = registry.outputs_for(names);
    return outputs.size() == 1 && outputs[0].output.blocks.size() == 1 &&
           outputs[0].output.blocks[0].text == "hi";
  };
  EXPECT_TRUE(test::wait_until([&] { return shown(registry.left()) && shown(registry.right()); }));
}

}  // namespace
}  // namespace vindle::modules
