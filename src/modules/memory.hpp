#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/types.hpp"
#include "modules/module.hpp"
#include "modules/proc_file.hpp"

namespace vindle::modules {

// The keys of /proc/meminfo the memory module uses, in KiB; 0 when missing.
struct MemInfo {
  std::uint64_t mem_total = 0;
  std::uint64_t mem_free = 0;
  std::uint64_t mem_available = 0;
  std::uint64_t buffers = 0;
  std::uint64_t cached = 0;
};

// Reads the text of /proc/meminfo: a later line with the same key replaces an earlier one; a
// value that does not read counts as 0.
MemInfo parse_meminfo(std::string_view text);

// What the memory block shows, in KiB and percent.
struct MemoryFigures {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint64_t used = 0;
  std::uint32_t percent = 0;

  bool operator==(const MemoryFigures&) const = default;
};

MemoryFigures memory_figures(const MemInfo& info);

// Shows memory use: the used percentage, or after a left click the alternate pattern,
// coloured by the warning and critical thresholds.
class MemoryModule final : public Module {
 public:
  // Reads nothing: the figures stay 0 until the first update.
  explicit MemoryModule(const config::MemoryConfig& config,
                        const std::filesystem::path& proc_root = "/proc");

  std::string_view name() const override { return "memory"; }
  std::uint64_t interval() const override { return std::uint64_t{interval_} * 1000; }
  bool update() override;
  ModuleOutput output() const override { return output_; }
  const ModuleOutput* kept_output() const override { return &output_; }
  // Button 1 switches between the two patterns; the next drawing shows the other one.
  void on_click(std::uint8_t button, std::size_t block_index, std::int16_t x,
                std::int16_t y) override;

 private:
  // What the block shows: the pattern in use, the percent (which also picks the colour) and the
  // sizes as written, so that sizes moving by a few KiB, as they do on nearly every tick, make
  // no new block while their text stays.
  struct Shown {
    bool alt = false;
    std::uint32_t percent = 0;
    std::string used;
    std::string total;
    std::string available;

    bool operator==(const Shown&) const = default;
  };

  Shown shown_now() const;
  // Makes the block anew when what it shows changed.
  void refresh_output();

  std::string format_;
  std::string format_alt_;
  std::string warning_foreground_;
  std::string critical_foreground_;
  std::uint32_t interval_;
  std::uint32_t warning_threshold_;
  std::uint32_t critical_threshold_;
  ProcFile meminfo_;
  MemoryFigures figures_;
  bool show_alt_ = false;
  std::optional<Shown> shown_;  // what output_ shows; nothing before it is first made
  ModuleOutput output_;
};

}  // namespace vindle::modules
