#include "modules/script.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "render/text.hpp"
#include "util/child_process.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vindle::modules {

namespace {

// What a run's output is read up to, on each stream. A run that prints more is ended there: its
// block shows the first line of what it printed, and a command that prints without end (`yes`)
// costs no more than that.
constexpr std::size_t kRunOutputCap = 64 * 1024;

// A run still going after its interval, and at least this long, is reported once.
constexpr std::chrono::seconds kLongRunFloor{30};

// `bytes` without its last character when a cut left that incomplete.
std::string_view without_cut_character(std::string_view bytes) {
  std::size_t start = bytes.size();  // of the last character
  while (start > 0 && bytes.size() - start < 3 &&
         (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return bytes;
  const auto lead = static_cast<unsigned char>(bytes[start - 1]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return bytes.size() - (start - 1) < length ? bytes.substr(0, start - 1) : bytes;
}

// The text a run's UTF-8 output shows: its first line, trimmed, in `format` when one is given, at
// most what a block draws.
std::string shown_text(std::string_view output, const std::string& format) {
  const std::string_view line =
      utf8::leading_bytes(trim(output.substr(0, output.find('\n'))), render::kMaxTextBytes);
  if (format.empty()) return std::string(line);
  std::string shown = format;
  replace_all(shown, "{output}", line);
  shown.resize(utf8::leading_bytes(shown, render::kMaxTextBytes).size());
  return shown;
}

// One run of `exec`: a successful run with UTF-8 output replaces the text, and so does one ended
// for printing too much. Output that is not UTF-8 leaves the text as it was.
void run_script(const std::string& name, const std::string& exec, const std::string& format,
                Slot<std::string>& text, const ChildScope& scope) {
  const CapturedRun run =
      run_capture({"sh", "-c", exec}, scope, {kRunOutputCap, std::nullopt, true});
  // When stopped, the module is going: nobody reads the text any more.
  if (run.status.stopped) return;
  if (run.status.start_error) {
    spdlog::debug("Script '{}' exec error: {}", capped(name),
                  os_error_text(*run.status.start_error));
    return;
  }
  std::string_view output = run.out;
  if (run.out_full) {
    spdlog::debug("Script '{}' printed more than {} bytes; the run was ended there", capped(name),
                  kRunOutputCap);
    output = without_cut_character(output);
  } else if (!run.status.succeeded()) {
    spdlog::debug("Script '{}' failed: {}", capped(name),
                  capped_output(utf8::decode_lossy(run.err)));
    return;
  }
  if (!utf8::is_valid(output)) {
    spdlog::debug("Script '{}' output is not UTF-8; keeping the previous text", capped(name));
    return;
  }
  text.set(shown_text(output, format));
}

}  // namespace

ScriptModule::ScriptModule(std::string_view name, const config::ScriptConfig& config, Clock clock)
    : name_("script:" + std::string(name)),
      exec_(config.exec),
      format_(config.format),
      click_left_(config.click_left),
      click_middle_(config.click_middle),
      click_right_(config.click_right),
      scroll_up_(config.scroll_up),
      scroll_down_(config.scroll_down),
      interval_(config.interval),
      tail_(config.tail),
      font_size_(config.font_size),
      runs_(run_job(), fmt::format("Script '{}' could not start a run", name_), std::move(clock)) {}

std::unique_ptr<Module> ScriptModule::create(std::string_view name,
                                             const config::ScriptConfig& config) {
  return std::make_unique<ScriptModule>(name, config);
}

bool ScriptModule::update() {
  // A wheel step's action has ended: the run that shows its effect starts now, or follows the
  // run in progress.
  if (!runs_.running() && action_ended_->exchange(false)) {
    spawn_command();
  } else {
    runs_.start_if_due(std::chrono::seconds(interval_));
  }
  const auto long_run = std::max(std::chrono::seconds(interval_), kLongRunFloor);
  if (runs_.newly_overdue(long_run)) {
    spdlog::warn("Script '{}' still running after {} s; its block shows the last finished run",
                 capped(name_), long_run.count());
  }
  return true;
}

bool ScriptModule::force_update() {
  spawn_command();
  return update();
}

JobRunner::Job ScriptModule::run_job() const {
  return [name = name_, exec = exec_, format = format_, text = text_](const ChildScope& scope) {
    run_script(name, exec, format, *text, scope);
  };
}

ModuleOutput ScriptModule::output() const {
  std::string text = text_->get();
  if (text.empty()) return {};
  ModuleOutput out = ModuleOutput::text(std::move(text), render::Color{1.0, 1.0, 1.0, 1.0});
  out.blocks.front().style.font_size = font_size_;
  return out;
}

void ScriptModule::start_action(const std::string& command,
                                std::shared_ptr<std::atomic<bool>> ended) {
  try {
    // Nothing of an action's outcome is kept.
    actions_.start([command, ended = std::move(ended)](const ChildScope& scope) {
      const ChildStatus status = run_inherit({"sh", "-c", command}, scope);
      if (ended && !status.stopped) ended->store(true);
    });
  } catch (const std::exception& e) {
    spdlog::warn("Script '{}' could not start an action: {}", capped(name_), e.what());
  }
}

void ScriptModule::on_click(std::uint8_t button, std::size_t /*block_index*/, std::int16_t /*x*/,
                            std::int16_t /*y*/) {
  const std::string* command = nullptr;
  if (button == 1) {
    command = &click_left_;
  } else if (button == 2) {
    command = &click_middle_;
  } else if (button == 3) {
    command = &click_right_;
  }
  if (command && !command->empty()) start_action(*command);
}

void ScriptModule::on_scroll(bool up, std::size_t /*block_index*/, std::int16_t /*x*/,
                             std::int16_t /*y*/) {
  const std::string& command = up ? scroll_up_ : scroll_down_;
  if (command.empty()) return;
  // The run of `exec` waits for the action: started with it, it would read what the action is
  // about to change and show the value from before the step.
  start_action(command, action_ended_);
}

}  // namespace vindle::modules
