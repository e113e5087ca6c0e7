#include "socket_path.hpp"

#include <cstdio>
#include <string_view>

#include "utf8.hpp"

namespace vindle::ctl {

std::string socket_path(const char* runtime_dir) {
  constexpr std::string_view kName = "vindle.sock";
  if (runtime_dir == nullptr || !utf8::is_valid(runtime_dir)) return "/tmp/vindle.sock";
  std::string path = runtime_dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += kName;
  return path;
}

std::string debug_quote_path(const std::string& path) {
  std::string out = "\"";
  std::string_view rest = path;
  char escape[16];
  while (!rest.empty()) {
    const std::size_t n = utf8::sequence_length(rest);
    const auto byte = static_cast<unsigned char>(rest.front());
    if (n == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
      rest.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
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
          if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
            out += escape;
          } else {
            out += rest.front();
          }
      }
    } else {
      out += rest.substr(0, n);
    }
    rest.remove_prefix(n);
  }
  out += '"';
  return out;
}

}  // namespace vindle::ctl
