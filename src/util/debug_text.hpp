#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.hpp"

namespace vindle {

// Quotes text as log lines show values: "text" with `"`, `\` and control characters escaped
// (\n, \t, \r, \0, \u{1b}).
std::string debug_quote(std::string_view text);

// A list of texts as log lines show them: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

// The most of one outside value a log line carries.
inline constexpr std::size_t kLogValueCap = 1024;

// A value that came from outside (a configured name, a peer's text or error, a child's output)
// as a log line carries it: whole up to kLogValueCap bytes, else cut there, back to the start of
// a character, with "…" after it. A name of 100 MB must not make a log of 100 MB.
//
//   spdlog::warn("Unknown module: {}", capped(name));
//
// It refers to the text without copying it, and cuts only when the line is written: wrap values
// right inside the log call, never keep the result.
struct Capped {
  std::string_view text;
};

inline Capped capped(std::string_view text) { return Capped{text}; }

// A child's output (its stderr) as a log value: without its final line feed, capped.
Capped capped_output(std::string_view text);

// `text` with its control characters (C0, DEL and C1) escaped as debug_quote escapes them
// (\n, \t, \r, \0, \u{1b}): a log line then never holds a line feed or a terminal escape.
std::string escape_controls(std::string_view text);

// A value a peer sent (a D-Bus name, path, error text, icon name, a client's window) as a log
// line carries it: capped as `capped` does, its control characters escaped, so that it can
// neither forge log lines nor send the terminal escapes.
//
//   spdlog::warn("Failed to activate SNI item {}: {}", escaped(id), escaped(error));
struct Escaped {
  std::string_view text;
};

inline Escaped escaped(std::string_view text) { return Escaped{text}; }

}  // namespace vindle

namespace vindle::detail {

// Writes a log value's text, then "…" when it was cut.
template <class Out>
Out write_value(std::string_view text, bool cut, Out out) {
  out = std::copy(text.begin(), text.end(), out);
  if (!cut) return out;
  constexpr std::string_view kEllipsis = "\u2026";
  return std::copy(kEllipsis.begin(), kEllipsis.end(), out);
}

}  // namespace vindle::detail

template <>
struct fmt::formatter<vindle::Escaped> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }

  template <class Context>
  auto format(vindle::Escaped value, Context& ctx) const {
    const std::string_view head = vindle::utf8::leading_bytes(value.text, vindle::kLogValueCap);
    return vindle::detail::write_value(vindle::escape_controls(head),
                                       head.size() != value.text.size(), ctx.out());
  }
};

template <>
struct fmt::formatter<vindle::Capped> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }

  template <class Context>
  auto format(vindle::Capped value, Context& ctx) const {
    const std::string_view head = vindle::utf8::leading_bytes(value.text, vindle::kLogValueCap);
    return vindle::detail::write_value(head, head.size() != value.text.size(), ctx.out());
  }
};
