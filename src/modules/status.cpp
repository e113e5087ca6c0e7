/*
 * Shows the load averages, memory use and disk use of a remote host, read through one ssh command.
 * A fetch job runs that command away from the module, parses its three lines into a sample and
 * leaves the sample in a shared slot. `update` empties the slot into the module's own fields and
 * then starts the next fetch when one is due, while `output` builds the blocks from those fields
 * alone and never waits for the network. The remote command and the parser must agree on the order
 * of lines and columns.
 */
#include "modules/status.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "modules/gauge_style.hpp"
#include "util/child_process.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vindle::modules {

namespace {

// The answer is three short lines; anything beyond this is not an answer of our command.
constexpr std::size_t kOutputCap = 64 * 1024;

constexpr std::string_view kNoSampleColor = "#888888";
constexpr std::string_view kNormalColor = "#5294e2";
constexpr render::Color kWhite{1.0, 1.0, 1.0, 1.0};

// A decimal or exponent number with an optional sign, or "inf", "infinity", "nan" in any case.
std::optional<double> parse_f64(std::string_view text) {
  // from_chars takes no leading plus, so one is removed here. A second sign is refused, or "+-1"
  // would be read as -1.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  // from_chars would also take "nan(...)".
  if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "1.5x" is refused here instead of
  // passing as 1.5.
  if (ptr != end) return std::nullopt;
  // from_chars leaves `value` untouched in this case; returning it would turn "1e999" into 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the nearest one, infinity or (almost) zero.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// The first `count` pieces of `line` split at white space; nothing when it has fewer.
std::optional<std::vector<std::string_view>> fields(std::string_view line, std::size_t count) {
  std::vector<std::string_view> pieces;
  WhiteSpaceSplitter splitter(line);
  // Further pieces are ignored. The returned views point into the text behind `line`, which must
  // outlive them.
  while (pieces.size() < count) {
    auto piece = splitter.next();
    if (!piece) return std::nullopt;
    pieces.push_back(*piece);
  }
  return pieces;
}

// At or above critical, the critical colour; else at or above warning, the warning colour; else
// the normal one. A load that is not a number compares below everything.
template <class T>
render::Color level_color(T value, T warning, T critical, const config::StatusConfig& config) {
  // Critical is tested first because a value can pass both tests: with thresholds 70 and 90, 95
  // must not stop at the warning colour.
  if (value >= critical)
    return render::Color::from_hex_or(config.critical_foreground, kFallbackRed);
  if (value >= warning)
    return render::Color::from_hex_or(config.warning_foreground, kFallbackAmber);
  return render::Color::from_hex_or(kNormalColor, kWhite);
}

render::Block status_block(std::string text, render::Color foreground) {
  render::BlockStyle style = text_style(foreground);
  style.padding = render::Insets{.left = 6.0, .right = 6.0};
  return render::Block{style, std::move(text)};
}

std::string two_decimals(double value) {
  // The longest result takes 314 characters: a sign, 309 digits, the point, two decimals and the
  // terminating null.
  char buffer[512];  // room for the largest double in fixed notation
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// `text` in POSIX shell single quotes: each ' becomes '\'' (close, escaped quote, reopen).
std::string shell_quote(std::string_view text) {
  // Within single quotes the shell expands nothing, so only the quote itself needs care: /mnt/it's
  // becomes '/mnt/it'\''s'. Empty text still yields one (empty) argument.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

// `fetch_job` copies the configuration, program, limit and slot while `fetches_` is being
// initialised, so the class must declare those members before `fetches_`; declaration order
// decides, not the order written here.
StatusModule::StatusModule(const config::StatusConfig& config, std::string ssh_program, Clock clock,
                           std::optional<std::chrono::milliseconds> fetch_limit)
    : config_(config),
      ssh_program_(std::move(ssh_program)),
      fetch_limit_(fetch_limit.value_or(fetch_limit_for(config.interval))),
      fetches_(fetch_job(), "status: cannot start a fetch thread", std::move(clock)) {}

// Twice the interval, but at least 30 s: an interval of 10 gives 30 s, one of 60 gives 120 s. The
// doubling is done in 64 bits so that a large interval cannot wrap.
std::chrono::milliseconds StatusModule::fetch_limit_for(std::uint32_t interval_seconds) {
  return std::max<std::chrono::milliseconds>(
      std::chrono::seconds(2 * std::uint64_t{interval_seconds}), std::chrono::seconds(30));
}

// All or nothing: one missing or malformed field rejects the whole answer, so a sample never mixes
// new values with defaults.
std::optional<RemoteSample> StatusModule::parse_output(std::string_view text) {
  std::vector<std::string_view> lines;
  while (lines.size() < 3 && !text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  // A failing df can leave just two lines although the command succeeds, since a pipeline's status
  // is normally that of its last command, here awk.
  if (lines.size() < 3) return std::nullopt;

  RemoteSample sample;
  const auto loads = fields(lines[0], 3);
  if (!loads) return std::nullopt;
  const auto load1 = parse_f64((*loads)[0]);
  const auto load5 = parse_f64((*loads)[1]);
  const auto load15 = parse_f64((*loads)[2]);
  if (!load1 || !load5 || !load15) return std::nullopt;
  sample.load1 = *load1;
  sample.load5 = *load5;
  sample.load15 = *load15;

  const auto memory = fields(lines[1], 2);
  if (!memory) return std::nullopt;
  const auto total = parse_u64((*memory)[0]);
  const auto available = parse_u64((*memory)[1]);
  if (!total || !available) return std::nullopt;
  sample.memory_total = *total;
  sample.memory_available = *available;

  // The columns are size, used, available and use: "50000 20000 30000 40%" gives 30000 available
  // and 40 percent.
  const auto disk = fields(lines[2], 4);
  if (!disk) return std::nullopt;
  std::string_view use = (*disk)[3];
  while (use.ends_with('%')) use.remove_suffix(1);
  const auto percent = parse_u32(use);
  const auto disk_available = parse_u64((*disk)[2]);
  if (!percent || !disk_available) return std::nullopt;
  sample.disk_percent = *percent;
  sample.disk_available = format_bytes(*disk_available);
  return sample;
}

// The parts are joined with ";" so that each runs whatever became of the one before, and print in
// the order `parse_output` reads. NR==2 skips df's header line.
std::string StatusModule::remote_command(std::string_view mountpoint) {
  return "awk '{print $1,$2,$3}' /proc/loadavg; "
         "awk '/MemTotal/{t=$2}/MemAvailable/{a=$2}END{print t,a}' /proc/meminfo; df " +
         shell_quote(mountpoint) + " | awk 'NR==2{print $2,$3,$4,$5}'";
}

JobRunner::Job StatusModule::fetch_job() const {
  // The job works on copies and the shared slot, so it reads no field that `update` or `on_click`
  // may be changing.
  return [program = ssh_program_, host = config_.host, mountpoint = config_.mountpoint,
          limit = fetch_limit_, slot = slot_](const ChildScope& scope) {
    // Computed inside the job, so each run gets the full limit from its own start.
    const CaptureLimits limits{kOutputCap, std::chrono::steady_clock::now() + limit};
    // Keep-alive probes end a connection whose host went away; "--" ends ssh's options, so a
    // host beginning with "-" is still a host.
    const CapturedRun run = run_capture(
        {program, "-o", "ConnectTimeout=5", "-o", "BatchMode=yes", "-o", "ServerAliveInterval=5",
         "-o", "ServerAliveCountMax=3", "--", host, remote_command(mountpoint)},
        scope, limits);
    if (run.status.stopped) {
      // The module is going: nobody takes the sample any more.
    } else if (run.status.start_error) {
      spdlog::debug("status: ssh exec error: {}", os_error_text(*run.status.start_error));
    } else if (!run.status.succeeded()) {
      spdlog::debug("status: ssh {} failed: {}", capped(host),
                    capped_output(utf8::decode_lossy(run.err)));
    } else if (auto sample = parse_output(utf8::decode_lossy(run.out))) {
      // Reached only with a complete sample; after any failure the module goes on showing its
      // earlier values.
      slot->set(std::move(sample));
    }
  };
}

// Asks for a redraw only when a sample arrived. The result of a fetch started here is picked up by
// a later call.
bool StatusModule::update() {
  const std::optional<RemoteSample> sample = slot_->take();
  if (sample) take(*sample);
  fetches_.start_if_due(std::chrono::seconds(config_.interval));
  return sample.has_value();
}

bool StatusModule::force_update() {
  fetches_.start();
  return update();
}

void StatusModule::take(const RemoteSample& sample) {
  load1_ = sample.load1;
  load5_ = sample.load5;
  load15_ = sample.load15;
  memory_total_ = sample.memory_total;
  disk_percent_ = sample.disk_percent;
  disk_available_ = sample.disk_available;
  // The values are unsigned: without this test, more available than total memory would wrap to a
  // huge figure.
  memory_used_ = sample.memory_total > sample.memory_available
                     ? sample.memory_total - sample.memory_available
                     : 0;
  // The cast drops the fraction, so 79.9 counts as 79 and stays below a threshold of 80. A total
  // of 12000 with 3000 used gives 25.
  memory_percent_ = memory_total_ == 0
                        ? 0
                        : static_cast<std::uint32_t>(static_cast<double>(memory_used_) /
                                                     static_cast<double>(memory_total_) * 100.0);
}

ModuleOutput StatusModule::output() const {
  // A total of zero stands for having no sample; a host that reports zero is shown the same way.
  if (memory_total_ == 0) {
    return ModuleOutput::text(config_.host + ": --",
                              render::Color::from_hex_or(kNoSampleColor, kWhite));
  }
  std::string load = " " + two_decimals(load1_);
  std::string memory = " " + pad3(memory_percent_) + "%";
  std::string disk = " " + pad3(disk_percent_) + "%";
  // Detail extends the load text but replaces the memory and disk texts.
  if (show_detail_) {
    load += " " + two_decimals(load5_) + " " + two_decimals(load15_);
    memory = " " + format_bytes(memory_used_) + "/" + format_bytes(memory_total_);
    disk = " " + disk_available_ + " free";
  }
  // Colours follow the one-minute load and the percentages in both views, so switching to detail
  // leaves them as they are.
  const auto& c = config_;
  return ModuleOutput{{
      status_block(std::move(load),
                   level_color(load1_, c.warning_threshold_load, c.critical_threshold_load, c)),
      status_block(std::move(memory), level_color(memory_percent_, c.warning_threshold_mem,
                                                  c.critical_threshold_mem, c)),
      status_block(std::move(disk), level_color(disk_percent_, c.warning_threshold_disk,
                                                c.critical_threshold_disk, c)),
  }};
}

void StatusModule::on_click(std::uint8_t button, std::size_t /*block_index*/, std::int16_t /*x*/,
                            std::int16_t /*y*/) {
  // The block index is ignored: a click on any block switches all three, using values already
  // held.
  if (button == 1) show_detail_ = !show_detail_;
}

}  // namespace vindle::modules
