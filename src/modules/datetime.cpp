#include "modules/datetime.hpp"

#include <locale.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace vindle::modules {

namespace {

// The "C" locale, so day and month names stay English whatever locale the process sets.
locale_t c_locale() {
  // Created once and never changed or freed: a constant, not state.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// Formats one NUL-free piece of a pattern and appends it to `out`.
void append_formatted(std::string& out, const std::string& piece, const std::tm& tm) {
  if (piece.empty()) return;
  // strftime returns 0 both for an empty result and for a buffer too small. A leading marker
  // byte makes every result non-empty, so 0 always means "too small".
  const std::string marked = "\x01" + piece;
  // A conversion writes a few dozen bytes at most, so this limit only stops runaway patterns.
  const std::size_t limit = std::max<std::size_t>(4096, marked.size() * 256);
  std::vector<char> buffer(std::max<std::size_t>(64, marked.size() * 2));
  while (true) {
    const locale_t locale = c_locale();
    const std::size_t n =
        locale != locale_t{} ? strftime_l(buffer.data(), buffer.size(), marked.c_str(), &tm, locale)
                             : std::strftime(buffer.data(), buffer.size(), marked.c_str(), &tm);
    if (n > 0) {
      out.append(buffer.data() + 1, n - 1);
      return;
    }
    if (buffer.size() >= limit) return;
    buffer.resize(std::min(buffer.size() * 2, limit));
  }
}

}  // namespace

std::string format_time(std::string_view pattern, const std::tm& tm) {
  // strftime stops at a NUL byte; format around each one so it stays in the text like every
  // other plain character.
  std::string out;
  while (true) {
    const std::size_t nul = pattern.find('\0');
    append_formatted(out, std::string(pattern.substr(0, nul)), tm);
    if (nul == std::string_view::npos) return out;
    out.push_back('\0');
    pattern.remove_prefix(nul + 1);
  }
}

DatetimeModule::DatetimeModule(const config::DatetimeConfig& config, Clock clock)
    : format_(config.format),
      format_alt_(config.format_alt),
      interval_(config.interval),
      tooltip_(config.tooltip),
      clock_(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })),
      output_(
          ModuleOutput::text({}, render::Color{0xe0 / 255.0, 0xe0 / 255.0, 0xe0 / 255.0, 1.0})) {
  // localtime_r reads the time zone only once unless told to.
  tzset();
}

std::uint64_t DatetimeModule::interval() const {
  return static_cast<std::uint64_t>(interval_) * 1000;
}

bool DatetimeModule::update() {
  const std::time_t now = clock_();
  // The same second formats to the same text: the time zone localtime_r converts with is read
  // when the module is made, so only the second and the pattern in use decide the text.
  if (formatted_at_ == now) return false;
  formatted_at_ = now;
  std::tm local{};
  std::string text;
  if (localtime_r(&now, &local) != nullptr) {
    text = format_time(show_alt_ ? format_alt_ : format_, local);
  }
  std::string& shown = output_.blocks.front().text;
  if (text == shown) return false;
  shown = std::move(text);
  return true;
}

void DatetimeModule::on_click(std::uint8_t button, std::size_t /*block_index*/, std::int16_t /*x*/,
                              std::int16_t /*y*/) {
  if (button != 1) return;
  show_alt_ = !show_alt_;
  formatted_at_.reset();  // the other pattern: a new text within the same second
  update();
}

}  // namespace vindle::modules
