#include "modules/memory.hpp"

#include <optional>
#include <utility>

#include "modules/gauge_style.hpp"
#include "util/text.hpp"

namespace vindle::modules {

namespace {

struct Key {
  std::string_view name;
  std::uint64_t MemInfo::*field;
};
constexpr Key kKeys[] = {
    {"MemTotal:", &MemInfo::mem_total},
    {"MemFree:", &MemInfo::mem_free},
    {"MemAvailable:", &MemInfo::mem_available},
    {"Buffers:", &MemInfo::buffers},
    {"Cached:", &MemInfo::cached},
};

// The key whose name is the first piece of `line`, with the rest of the line after it; nothing
// for another first piece.
std::optional<std::pair<const Key*, std::string_view>> key_of(std::string_view line) {
  if (white_space_length(line, 0) == 0) {
    // The first piece starts the line: it is a key's name when the line starts with that name
    // followed by white space or nothing. Most lines start with another letter than any key's.
    const char first = line.front();
    if (first != 'M' && first != 'B' && first != 'C') return std::nullopt;
    for (const Key& key : kKeys) {
      if (first == key.name.front() && line.starts_with(key.name) &&
          (line.size() == key.name.size() || white_space_length(line, key.name.size()) != 0)) {
        return std::pair{&key, line.substr(key.name.size())};
      }
    }
    return std::nullopt;
  }
  WhiteSpaceSplitter pieces(line);
  const auto first = pieces.next();
  if (!first) return std::nullopt;
  for (const Key& key : kKeys) {
    if (*first == key.name) {
      const std::size_t after =
          static_cast<std::size_t>(first->data() - line.data()) + first->size();
      return std::pair{&key, line.substr(after)};
    }
  }
  return std::nullopt;
}

}  // namespace

MemInfo parse_meminfo(std::string_view text) {
  MemInfo info;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    const auto key = key_of(line);
    // Most lines name other figures and are passed over; a key alone gives no value.
    if (!key) continue;
    if (const auto value = WhiteSpaceSplitter(key->second).next()) {
      info.*(key->first->field) = parse_u64(*value).value_or(0);
    }
  }
  return info;
}

MemoryFigures memory_figures(const MemInfo& info) {
  MemoryFigures figures;
  figures.total = info.mem_total;
  figures.available =
      info.mem_available != 0 ? info.mem_available : info.mem_free + info.buffers + info.cached;
  figures.used = figures.total > figures.available ? figures.total - figures.available : 0;
  if (figures.total != 0) {
    // used never exceeds total, so the share stays within 0..100.
    figures.percent = static_cast<std::uint32_t>(static_cast<double>(figures.used) /
                                                 static_cast<double>(figures.total) * 100.0);
  }
  return figures;
}

MemoryModule::MemoryModule(const config::MemoryConfig& config,
                           const std::filesystem::path& proc_root)
    : format_(config.format),
      format_alt_(config.format_alt),
      warning_foreground_(config.warning_foreground),
      critical_foreground_(config.critical_foreground),
      interval_(config.interval),
      warning_threshold_(config.warning_threshold),
      critical_threshold_(config.critical_threshold),
      meminfo_(proc_root / "meminfo") {
  refresh_output();
}

MemoryModule::Shown MemoryModule::shown_now() const {
  return {show_alt_, figures_.percent, format_bytes(figures_.used), format_bytes(figures_.total),
          format_bytes(figures_.available)};
}

void MemoryModule::refresh_output() {
  Shown shown = shown_now();
  if (shown_ == shown) return;
  std::string text = show_alt_ ? format_alt_ : format_;
  replace_all(text, "{percent}", pad3(shown.percent));
  replace_all(text, "{used}", shown.used);
  replace_all(text, "{total}", shown.total);
  replace_all(text, "{available}", shown.available);
  shown_ = std::move(shown);
  output_ = gauge_output(
      std::move(text),
      threshold_color(figures_.percent, {warning_threshold_, critical_threshold_,
                                         warning_foreground_, critical_foreground_, "#98c379"}));
}

bool MemoryModule::update() {
  // An unreadable file keeps the last figures; the bar is redrawn on every update regardless.
  if (const auto text = meminfo_.read()) {
    const MemoryFigures figures = memory_figures(parse_meminfo(*text));
    // The same figures show the same text: nothing to format.
    if (figures != figures_) {
      figures_ = figures;
      refresh_output();
    }
  }
  return true;
}

void MemoryModule::on_click(std::uint8_t button, std::size_t /*block_index*/, std::int16_t /*x*/,
                            std::int16_t /*y*/) {
  if (button != 1) return;
  show_alt_ = !show_alt_;
  refresh_output();
}

}  // namespace vindle::modules
