#include "modules/script.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>
#include <vector>

#include "util/child_process.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vindle::modules {

namespace {

// One run of `exec`: a successful run with UTF-8 output replaces the text.
void run_script(const std::string& name, const std::string& exec, const std::string& format,
                Slot<std::string>& text, const ChildScope& scope) {
  const CapturedRun run = run_capture({"sh", "-c", exec}, scope);
  if (run.status.stopped) {
    // The module is going: nobody reads the text any more.
  } else if (run.status.start_error) {
    spdlog::debug("Script '{}' exec error: {}", capped(name),
                  os_error_text(*run.status.start_error));
  } else if (!run.status.succeeded()) {
    spdlog::debug("Script '{}' failed: {}", capped(name),
                  capped_output(utf8::decode_lossy(run.err)));
  } else if (utf8::is_valid(run.out)) {
    // A block is one line: the first line of the output is shown.
    const std::string_view output = run.out;
    const std::string_view trimmed = trim(output.substr(0, output.find('\n')));
    std::string shown(format.empty() ? trimmed : std::string_view(format));
    if (!format.empty()) replace_all(shown, "{output}", trimmed);
    text.set(std::move(shown));
  }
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
  runs_.start_if_due(std::chrono::seconds(interval_));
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

void ScriptModule::start_action(const std::string& command) {
  try {
    // Nothing of an action's outcome is kept.
    actions_.start([command](const ChildScope& scope) {
      run_inherit({"sh", "-c", command}, scope);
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
  start_action(command);
  spawn_command();
}

}  // namespace vindle::modules
