/*
 * Both escapers walk the text byte by byte and share append_control, so a control character reads
 * the same in either result. debug_quote also escapes quotes and backslashes; escape_controls
 * leaves those as they are.
 */
#include "util/debug_text.hpp"

#include <fmt/format.h>

namespace vindle {

namespace {

// Appends the control character `c` (below 0x20, or 0x7f) in its escaped form.
void append_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      out += fmt::format("\\u{{{:x}}}", c);
  }
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (is_control(c)) {
      append_control(out, c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, an uncast 0xc2 byte would be negative and never match the C1 test
    // below.
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_control(c)) {
      append_control(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // The C1 controls (U+0080 to U+009F), which some terminals take as escapes too.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(items[i]);
  }
  out += ']';
  return out;
}

Capped capped_output(std::string_view text) {
  // Only one line feed goes: of two at the end, the first stays.
  if (text.ends_with('\n')) text.remove_suffix(1);
  return capped(text);
}

}  // namespace vindle
