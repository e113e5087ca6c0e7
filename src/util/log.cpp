#include "util/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdlib>

#include "util/text.hpp"

namespace vindle::log {
namespace {

// spdlog names its levels in lower case and says "warning"; the console shows the upper-case
// names right-aligned in five columns.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = " INFO";
        break;
      case spdlog::level::warn:
        name = " WARN";
        break;
      // Both err and critical land here, so a critical line also reads ERROR.
      default:
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // A pattern_formatter clones its custom flags whenever it is cloned itself.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::pattern_formatter> formatter_with_pattern(const char* pattern) {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be added first: set_pattern compiles the pattern at once and would not know `%*`
  // yet.
  f->add_flag<LevelFlag>('*').set_pattern(pattern);
  return f;
}

}  // namespace

std::optional<spdlog::level::level_enum> parse_filter(std::string_view text) {
  const std::string lower = ascii_lower(std::string(text));
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  return std::nullopt;
}

spdlog::level::level_enum level_from_env(bool verbose) {
  if (const char* env = std::getenv("VINDLE_LOG")) {
    // A value that does not parse, such as "warning", is ignored and `verbose` decides.
    if (auto level = parse_filter(env)) return *level;
  }
  return verbose ? spdlog::level::debug : spdlog::level::info;
}

std::unique_ptr<spdlog::formatter> make_formatter() {
  return formatter_with_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %v");
}

void init_logging(bool verbose) {
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';
  // The mode is forced either way, so colour codes are written even when standard output is a pipe
  // or a file.
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
      colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  // %^..%$ is the coloured range: the level name only.
  sink->set_formatter(formatter_with_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v"));
  auto logger = std::make_shared<spdlog::logger>("vindle", std::move(sink));
  logger->set_level(level_from_env(verbose));
  // Trace is the lowest level, so each line written is flushed at once.
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

struct Capture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Record> records;

  // base_sink already holds mutex_ during this call; locking it here again would deadlock. The
  // payload is only a view, hence the copy into a string.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

  std::vector<Record> snapshot() {
    std::lock_guard lock(mutex_);
    return records;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    records.clear();
  }
};

Capture::Capture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

Capture::~Capture() { spdlog::set_default_logger(previous_); }

std::vector<Record> Capture::records() const { return sink_->snapshot(); }

std::vector<std::string> Capture::messages() const {
  std::vector<std::string> out;
  // records() returned a copy, so moving the strings out leaves the sink's own lines intact.
  for (auto& r : records()) out.push_back(std::move(r.message));
  return out;
}

bool Capture::has(spdlog::level::level_enum level, std::string_view message) const {
  const auto all = records();
  return std::any_of(all.begin(), all.end(),
                     [&](const Record& r) { return r.level == level && r.message == message; });
}

bool Capture::contains(std::string_view fragment) const {
  const auto all = records();
  return std::any_of(all.begin(), all.end(), [&](const Record& r) {
    return r.message.find(fragment) != std::string::npos;
  });
}

void Capture::clear() { sink_->reset(); }

}  // namespace vindle::log
