#pragma once

// The clock: the local date and time in a strftime pattern, with a second pattern that a left
// click toggles.

#include <clocale>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/types.hpp"
#include "modules/module.hpp"

namespace vindle::modules {

// `tm` formatted with the strftime pattern `pattern` in the "C" locale (English day and month
// names whatever locale the process runs in). Conversions the C library does not know come out
// as it writes them; a text too long to format is empty.
std::string format_time(std::string_view pattern, const std::tm& tm);

// The first moment after `now` at which `pattern` may format to another text than at `now`: the
// next second for a pattern that shows seconds (or holds a conversion not listed as coarser), the
// next minute of local time for one that shows minutes, else the next hour of local time (dates,
// hours and the zone change only on the hour there).
std::time_t next_text_change(std::string_view pattern, std::time_t now);

class DatetimeModule : public Module {
 public:
  using Clock = std::function<std::time_t()>;

  // `clock` gives the current time; the system clock unless a test passes its own.
  explicit DatetimeModule(const config::DatetimeConfig& config, Clock clock = {});

  std::string_view name() const override { return "datetime"; }
  ModuleOutput output() const override { return output_; }
  const ModuleOutput* kept_output() const override { return &output_; }
  std::uint64_t interval() const override;
  // Formats the time now; true when the text changed. Between the moment the text was formatted
  // and the next moment it can change (see next_text_change) nothing is formatted again; a clock
  // set back before that first moment formats again.
  bool update() override;
  // Button 1 switches between the two patterns and reformats at once.
  void on_click(std::uint8_t button, std::size_t block_index, std::int16_t x,
                std::int16_t y) override;

 private:
  std::string format_;
  std::string format_alt_;
  std::uint32_t interval_;
  [[maybe_unused]] bool tooltip_;  // kept with the configuration; nothing shows it
  bool show_alt_ = false;
  Clock clock_;
  std::optional<std::time_t> formatted_at_;  // the second the shown text was formatted for
  std::time_t next_change_ = 0;              // the first second it may differ at
  ModuleOutput output_;                      // one block, the shown text
};

}  // namespace vindle::modules
