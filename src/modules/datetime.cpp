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

// How often a conversion's text can change.
enum class Steps { kSecond, kMinute, kHour };

// The conversion characters whose text follows the minute, and those that change only on the
// hour of local time or never (dates, hours, the zone, literal characters).
constexpr std::string_view kMinuteConversions = "MR";
constexpr std::string_view kHourConversions = "aAbBhCdDeFgGHIjklmnpPtuUVwWxyYzZ%";

Steps steps_of(std::string_view pattern) {
  Steps steps = Steps::kHour;
  for (std::size_t i = pattern.find('%'); i != std::string_view::npos;
       i = pattern.find('%', i + 1)) {
    // Flags, a field width and an E or O modifier may stand between '%' and the conversion.
    ++i;
    while (i < pattern.size() &&
           std::string_view("_-0^#").find(pattern[i]) != std::string_view::npos)
      ++i;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i;
    if (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O')) ++i;
    if (i >= pattern.size()) return Steps::kSecond;
    const char conversion = pattern[i];
    if (kHourConversions.find(conversion) != std::string_view::npos) continue;
    if (kMinuteConversions.find(conversion) == std::string_view::npos) return Steps::kSecond;
    steps = Steps::kMinute;
  }
  return steps;
}

}  // namespace

std::time_t next_text_change(std::string_view pattern, std::time_t now) {
  const Steps steps = steps_of(pattern);
  std::tm local{};
  if (steps == Steps::kSecond || localtime_r(&now, &local) == nullptr) return now + 1;
  // A leap second shows as :60; the next minute still starts one second later.
  const std::time_t second = std::min(local.tm_sec, 59);
  if (steps == Steps::kMinute) return now + 60 - second;
  return now + 3600 - static_cast<std::time_t>(local.tm_min) * 60 - second;
}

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
  // The time zone localtime_r converts with is read when the module is made, so only the time
  // and the pattern in use decide the text: until its next possible change it stays the same.
  if (formatted_at_ && *formatted_at_ <= now && now < next_change_) return false;
  formatted_at_ = now;
  const std::string& pattern = show_alt_ ? format_alt_ : format_;
  next_change_ = next_text_change(pattern, now);
  std::tm local{};
  std::string text;
  if (localtime_r(&now, &local) != nullptr) text = format_time(pattern, local);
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
