// Feeds arbitrary bytes to the TOML reader: it must return a configuration or throw its own error
// with a range inside the document, and never crash, hang or throw anything else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/toml_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)vindle::config::parse_toml_config(text);
  } catch (const vindle::config::TomlError& e) {
    const auto range = e.range();
    if (range.begin > range.end || range.end > size || e.document() != text) __builtin_trap();
    if (e.message().empty()) __builtin_trap();
  }
  return 0;
}
