#include "modules/memory.hpp"

#include "modules/gauge_style.hpp"
#include "util/text.hpp"

namespace vindle::modules {

MemInfo parse_meminfo(std::string_view text) {
  MemInfo info;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    WhiteSpaceSplitter pieces(line);
    const std::string_view key = pieces.next().value_or("");
    std::uint64_t* field = nullptr;
    if (key == "MemTotal:") {
      field = &info.mem_total;
    } else if (key == "MemFree:") {
      field = &info.mem_free;
    } else if (key == "MemAvailable:") {
      field = &info.mem_available;
    } else if (key == "Buffers:") {
      field = &info.buffers;
    } else if (key == "Cached:") {
      field = &info.cached;
    }
    // Lines with another key (most of them) are not split further; a key alone is skipped.
    if (!field) continue;
    if (const auto value = pieces.next()) *field = parse_u64(*value).value_or(0);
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
      meminfo_(proc_root / "meminfo") {}

bool MemoryModule::update() {
  // An unreadable file keeps the last figures; the bar is redrawn on every update regardless.
  if (const auto text = meminfo_.read()) figures_ = memory_figures(parse_meminfo(*text));
  return true;
}

ModuleOutput MemoryModule::output() const {
  std::string text = show_alt_ ? format_alt_ : format_;
  replace_all(text, "{percent}", pad3(figures_.percent));
  replace_all(text, "{used}", format_bytes(figures_.used));
  replace_all(text, "{total}", format_bytes(figures_.total));
  replace_all(text, "{available}", format_bytes(figures_.available));
  return gauge_output(
      std::move(text),
      threshold_color(figures_.percent, {warning_threshold_, critical_threshold_,
                                         warning_foreground_, critical_foreground_, "#98c379"}));
}

void MemoryModule::on_click(std::uint8_t button, std::size_t /*block_index*/, std::int16_t /*x*/,
                            std::int16_t /*y*/) {
  if (button == 1) show_alt_ = !show_alt_;
}

}  // namespace vindle::modules
