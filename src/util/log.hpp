#pragma once

// The process-wide logger: the one piece of global mutable state. Every thread logs through
// spdlog's default logger (spdlog::info(...), spdlog::warn(...)), which init_logging installs.

#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::log {

// Parses a log filter: one level name (trace, debug, info, warn, error), case-insensitive.
std::optional<spdlog::level::level_enum> parse_filter(std::string_view text);

// The level in force: the filter variable VINDLE_LOG when it parses, else debug with `verbose`,
// else info.
spdlog::level::level_enum level_from_env(bool verbose);

// Installs the console logger on standard output: "<UTC time, 6 fractional digits>Z <LEVEL,
// right-aligned in 5> <message>", coloured unless NO_COLOR is non-empty.
void init_logging(bool verbose);

// Builds the line formatter used on the console (without colours), for tests and other sinks.
std::unique_ptr<spdlog::formatter> make_formatter();

// One captured log line.
struct Record {
  spdlog::level::level_enum level;
  std::string message;
};

// Captures every log line while it lives, replacing the default logger; the previous logger is
// put back when it is destroyed. For tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Messages only, in order.
  std::vector<std::string> messages() const;
  // True when some line has exactly this level and message.
  bool has(spdlog::level::level_enum level, std::string_view message) const;
  // True when some line's message contains `fragment`.
  bool contains(std::string_view fragment) const;
  void clear();

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace vindle::log
