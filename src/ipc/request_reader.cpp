// A strict JSON reader (RFC 8259) shaped for the one record it reads. Every fault is reported
// with the position of the reader when it found it: the last byte it consumed, or the byte it
// was looking at for a syntax fault. Faults of the record's shape that can only be seen once the
// whole value was read (a missing or ill-typed "module", array lengths) point at the value's
// closing bracket.

#include "ipc/request_reader.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/debug_text.hpp"
#include "util/float_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vindle::ipc {
namespace {

// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 128;

// The kinds that read_command_name() tries. A new kind needs an entry here as well as a name in
// command_name(), or its requests are refused as an unknown variant.
constexpr std::array kCommands = {CommandKind::Show,        CommandKind::Hide, CommandKind::Toggle,
                                  CommandKind::Reload,      CommandKind::Quit, CommandKind::Status,
                                  CommandKind::UpdateModule};

// Written out by hand, so it must be kept in step with kCommands.
constexpr std::string_view kExpectedCommands =
    "expected one of `show`, `hide`, `toggle`, `reload`, `quit`, `status`, `update_module`";

// Thrown by the reader and caught in read_command(). The description already ends with the
// position.
struct Fault {
  std::string description;
};

// What the reader keeps of a value: a string's content, or how to name the value in a type fault.
struct Value {
  bool is_string = false;
  // The decoded content of a string, or else a ready phrase such as "integer `5`".
  std::string text;
};

Value described(std::string text) { return {false, std::move(text)}; }

// A recursive descent reader with a single cursor, pos_. A reading method starts at the first byte
// of its item, some after skipping white space, and leaves the cursor just behind the item. A
// fault leaves by exception without restoring pos_ or depth_, so a Reader serves one call of
// read().
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Command read() {
    skip_space();
    std::optional<Command> command;
    switch (peek()) {
      case '{':
        command = read_object();
        break;
      case '[':
        command = read_array();
        break;
      case -1:
        fail_at_peek("EOF while parsing a value");
      default: {
        // Reads the scalar first, so a malformed one gives its own syntax fault; a well-formed 42
        // is then refused as "integer `42`".
        const auto value = read_value();
        fail(fmt::format("invalid type: {}, expected internally tagged enum Command",
                         describe(value)));
      }
    }
    skip_space();
    if (peek() != -1) fail_at_peek("trailing characters");
    // Set whenever control gets here, since the branches that yield no command throw.
    return *command;
  }

 private:
  // --- positions and faults ---

  std::string position_of(std::size_t index) const {
    // The index is the number of bytes up to and including the reported one, which makes the
    // column count from 1. Columns count bytes, so a two-byte character takes two.
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return fmt::format(" at line {} column {}", line, index - line_start);
  }
  // At the last consumed byte.
  [[noreturn]] void fail(std::string_view what) const {
    // pos_ equals the number of bytes consumed, so it serves unchanged as the position of the last
    // one.
    throw Fault{std::string(what) + position_of(pos_)};
  }
  // At the byte being looked at (the last one at the end of the text).
  [[noreturn]] void fail_at_peek(std::string_view what) const {
    // In {"a" 1} the reader looks at the 1 with pos_ 5 and reports column 6. At the end of the
    // text the minimum keeps the column on the last byte, and gives 0 for an empty text.
    throw Fault{std::string(what) + position_of(std::min(pos_ + 1, text_.size()))};
  }

  // --- bytes ---

  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

  void enter() {
    // Runs before the bracket is consumed, so the fault points at it. 127 nested levels pass and
    // the 128th is refused.
    if (++depth_ >= kMaxDepth) fail_at_peek("recursion limit exceeded");
  }

  // --- the record ---

  Command read_object() {
    std::optional<CommandKind> kind;
    // Kept until the object ends, because "module" may come before "command" and only the command
    // decides whether it matters.
    std::vector<Value> modules;  // every "module" value, in order
    read_members([&](const std::string& key) {
      if (key == "command") {
        // Found before the colon is read, so the position is the closing quote of the second key.
        if (kind) fail("duplicate field `command`");
        read_colon();
        kind = read_command_name();
      } else {
        read_colon();
        auto value = read_value();
        if (key == "module") modules.push_back(std::move(value));
      }
    });
    if (!kind) fail("missing field `command`");
    // Collected modules are not examined for these commands: {"command":"show","module":1} reads
    // as show.
    if (*kind != CommandKind::UpdateModule) return Command{*kind, {}};

    std::optional<std::string> module;
    // The order of the tests decides which fault is reported: the values 1 and "cpu" give a type
    // fault for the 1, while "cpu" and 1 give a duplicate field.
    for (auto& value : modules) {
      if (module) fail("duplicate field `module`");
      if (!value.is_string) fail(expected_string(value));
      module = std::move(value.text);
    }
    if (!module) fail("missing field `module`");
    return Command{CommandKind::UpdateModule, std::move(*module)};
  }

  Command read_array() {
    std::optional<CommandKind> kind;
    std::vector<Value> rest;  // the elements after the command name
    read_elements([&](bool first) {
      if (first) {
        kind = read_command_name();
      } else {
        rest.push_back(read_value());
      }
    });
    // Only an empty array gets here without a kind, since the first element either sets it or
    // throws.
    if (!kind) fail("missing field `command`");
    if (*kind != CommandKind::UpdateModule) {
      if (!rest.empty()) {
        // The length leaves out the command name: ["show",1] reports length 1.
        fail(fmt::format("invalid length {}, expected 0 elements in sequence", rest.size()));
      }
      return Command{*kind, {}};
    }
    if (rest.empty()) {
      fail("invalid length 0, expected struct variant Command::UpdateModule with 1 element");
    }
    // The type is tested before the length, so ["update_module",1,2] reports the integer and not
    // the surplus element.
    if (!rest[0].is_string) fail(expected_string(rest[0]));
    if (rest.size() > 1) {
      fail(fmt::format("invalid length {}, expected 1 element in sequence", rest.size()));
    }
    return Command{CommandKind::UpdateModule, std::move(rest[0].text)};
  }

  // The value of "command" (or the first element of the array form).
  CommandKind read_command_name() {
    skip_space();
    if (peek() == '"') {
      const std::string name = read_string();
      for (auto kind : kCommands) {
        if (command_name(kind) == name) return kind;
      }
      // The name has been consumed, so the position is its closing quote.
      fail(fmt::format("unknown variant `{}`, {}", name, kExpectedCommands));
    }
    // An object or array is named without being read.
    if (peek() == '{') fail("invalid type: map, expected variant identifier");
    // The bracket is not consumed, so the position is the byte before it: the colon, column 11, in
    // {"command":[]}.
    if (peek() == '[') fail("invalid type: sequence, expected variant identifier");
    const auto value = read_value();
    fail(fmt::format("invalid type: {}, expected variant identifier", describe(value)));
  }

  static std::string describe(const Value& value) {
    // Only strings need quoting here; other values already carry their phrase.
    return value.is_string ? "string " + debug_quote(value.text) : value.text;
  }
  static std::string expected_string(const Value& value) {
    return fmt::format("invalid type: {}, expected a string", describe(value));
  }

  // --- values ---

  Value read_value() {
    skip_space();
    const int c = peek();
    switch (c) {
      case -1:
        fail_at_peek("EOF while parsing a value");
      case '"':
        // Containers below are read in full for their syntax, but only their kind is kept.
        return {true, read_string()};
      case '{':
        skip_object();
        return described("map");
      case '[':
        skip_array();
        return described("sequence");
      case 't':
        read_literal("true");
        return described("boolean `true`");
      case 'f':
        read_literal("false");
        return described("boolean `false`");
      case 'n':
        read_literal("null");
        return described("null");
      default:
        if (c == '-' || is_digit(c)) return read_number();
        fail_at_peek("expected value");
    }
  }

  // Reads an object; `member(key)` is called right after each key and reads the colon and the
  // value itself.
  template <class Member>
  void read_members(Member&& member) {
    // Pairs with the decrement at the end. Nested values come back here through read_value(), so
    // this count is what bounds the recursion.
    enter();
    ++pos_;  // '{'
    skip_space();
    if (peek() != '}') {
      for (;;) {
        // Serves the first key and those after a comma: both {"a":1, and a text that stops after
        // the opening brace end here.
        if (peek() == -1) fail_at_peek("EOF while parsing an object");
        if (peek() != '"') fail_at_peek("key must be a string");
        // The callback must consume the colon and the value, because the loop next expects a comma
        // or the closing brace.
        member(read_string());
        skip_space();
        if (peek() == '}') break;
        if (peek() == -1) fail_at_peek("EOF while parsing an object");
        if (peek() != ',') fail_at_peek("expected `,` or `}`");
        ++pos_;
        skip_space();
        if (peek() == '}') fail_at_peek("trailing comma");
      }
    }
    ++pos_;  // '}'
    --depth_;
  }

  void read_colon() {
    skip_space();
    if (peek() == -1) fail_at_peek("EOF while parsing an object");
    if (peek() != ':') fail_at_peek("expected `:`");
    ++pos_;
  }

  // Reads an array; `element(first)` reads each element.
  template <class Element>
  void read_elements(Element&& element) {
    enter();
    ++pos_;  // '['
    skip_space();
    // Covers a text that stops right after the bracket. After a comma the end is met by the
    // element's own reader, which reports a missing value instead.
    if (peek() == -1) fail_at_peek("EOF while parsing a list");
    if (peek() != ']') {
      for (bool first = true;; first = false) {
        element(first);
        skip_space();
        if (peek() == ']') break;
        if (peek() == -1) fail_at_peek("EOF while parsing a list");
        if (peek() != ',') fail_at_peek("expected `,` or `]`");
        ++pos_;
        skip_space();
        if (peek() == ']') fail_at_peek("trailing comma");
      }
    }
    ++pos_;  // ']'
    --depth_;
  }

  void skip_object() {
    read_members([&](const std::string&) {
      read_colon();
      read_value();
    });
  }

  void skip_array() {
    read_elements([&](bool) { read_value(); });
  }

  // Does not look at what follows the word: in [truex] the array loop refuses the x, as it expects
  // a comma or a bracket.
  void read_literal(std::string_view word) {
    for (char expected : word) {
      if (peek() == -1) fail_at_peek("EOF while parsing a value");
      if (peek() != static_cast<unsigned char>(expected)) fail_at_peek("expected ident");
      ++pos_;
    }
  }

  // Checks the JSON grammar by hand before any conversion, then converts the checked span. The
  // result is used only to name the number in a fault.
  Value read_number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (peek() == '0') {
      ++pos_;
      // A leading zero must stand alone: 01 is refused at the 1.
      if (is_digit(peek())) fail_at_peek("invalid number");
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++pos_;
    } else {
      fail_at_peek(peek() == -1 ? "EOF while parsing a value" : "invalid number");
    }
    // Kept for magnitude_exponent(), which needs to know where the integer digits stop.
    const std::size_t int_end = pos_;
    bool integral = true;
    if (peek() == '.') {
      integral = false;
      ++pos_;
      if (!is_digit(peek()))
        fail_at_peek(peek() == -1 ? "EOF while parsing a value" : "invalid number");
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(peek()))
        fail_at_peek(peek() == -1 ? "EOF while parsing a value" : "invalid number");
      while (is_digit(peek())) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
      // Integers that fit 64 bits stay integers; -0 and larger ones are read as floating point.
      if (negative) {
        std::int64_t n;
        // A zero here can only come from -0, which falls through to floating point so that its
        // sign is kept.
        if (std::from_chars(first, last, n).ec == std::errc() && n != 0) {
          return described(fmt::format("integer `{}`", n));
        }
      } else {
        std::uint64_t n;
        // 18446744073709551615 is the largest value kept as an integer; one more falls through.
        if (std::from_chars(first, last, n).ec == std::errc()) {
          return described(fmt::format("integer `{}`", n));
        }
      }
    }
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    // The error code is the same for too large and too small and value is left untouched, so the
    // text itself has to tell them apart.
    if (result.ec == std::errc::result_out_of_range) {
      // 1e400 gives 1 + 400 = 401 and is refused; 1e-400 gives 1 - 400 = -399 and becomes zero.
      if (magnitude_exponent(start, int_end) > 0) fail("number out of range");
      value = negative ? -0.0 : 0.0;  // too small to be told from zero
    }
    return described(fmt::format("floating point `{}`", decimal_text(value)));
  }

  // Roughly the decimal exponent of the number's leading digit, enough to tell an overflow
  // (positive) from an underflow.
  long long magnitude_exponent(std::size_t start, std::size_t int_end) const {
    std::size_t i = start + (text_[start] == '-');
    long long lead;  // position of the first non-zero digit relative to the decimal point
    std::size_t first_nonzero = i;
    while (first_nonzero < int_end && text_[first_nonzero] == '0') ++first_nonzero;
    // With a non-zero integer digit, lead is the count of digits from there to the point: 3 for
    // 123 and for 0 zeros skipped. Otherwise it is minus the zeros after the point: -2 for 0.001.
    if (first_nonzero < int_end) {
      lead = static_cast<long long>(int_end - first_nonzero);
    } else {
      lead = 0;
      std::size_t j = int_end + (int_end < text_.size() && text_[int_end] == '.');
      while (j < text_.size() && text_[j] == '0') {
        --lead;
        ++j;
      }
    }
    long long exponent = 0;
    // The search runs on into the rest of the text, where a later "true" also holds an e, so a hit
    // counts only if it lies before pos_.
    const auto e = text_.find_first_of("eE", int_end);
    if (e != std::string_view::npos && e < pos_) {
      std::size_t j = e + 1;
      const bool minus = text_[j] == '-';
      if (text_[j] == '+' || text_[j] == '-') ++j;
      // Stopping at this bound keeps a very long exponent from overflowing: the value stays below
      // ten thousand million, and its sign still decides.
      for (; j < pos_ && exponent < 1'000'000'000; ++j) exponent = exponent * 10 + (text_[j] - '0');
      if (minus) exponent = -exponent;
    }
    return lead + exponent;
  }

  std::string read_string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      const int c = peek();
      if (c == -1) fail_at_peek("EOF while parsing a string");
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Must follow the test for the end, since -1 is also below 0x20.
      if (c < 0x20)
        fail_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++pos_;
        read_escape(out);
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else {
        copy_utf8_sequence(out);
      }
    }
  }

  void copy_utf8_sequence(std::string& out) {
    const int lead = peek();
    // A stray continuation byte also gets length 2 here; the validity check below then refuses it.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const auto sequence = text_.substr(pos_, length);
    // The size test catches a sequence cut off by the end of the text. Nothing is consumed yet, so
    // the fault points at the lead byte.
    if (sequence.size() != length || !utf8::is_valid(sequence)) fail_at_peek("invalid UTF-8");
    out += sequence;
    pos_ += length;
  }

  void read_escape(std::string& out) {
    const int c = peek();
    if (c == -1) fail_at_peek("EOF while parsing a string");
    // Consumed before the switch, so an unknown escape is reported at its letter.
    ++pos_;
    switch (c) {
      case '"':
        out += '"';
        return;
      case '\\':
        out += '\\';
        return;
      case '/':
        out += '/';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        break;
      default:
        fail("invalid escape");
    }
    std::uint32_t code = read_hex4();
    // A trailing half is valid only when read below, right after a leading one.
    if (code >= 0xDC00 && code <= 0xDFFF) fail("lone trailing surrogate in hex escape");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (peek() == -1) fail_at_peek("unexpected end of hex escape");
      // Only looks ahead, so the fault points at the last digit of the leading half.
      if (peek() != '\\' || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') {
        fail("lone leading surrogate in hex escape");
      }
      pos_ += 2;
      const std::uint32_t low = read_hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
      // Each half carries ten bits: D83D and DE00 give 10000 + F400 + 200 = 1F600 in hexadecimal.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
  }

  // Needs exactly four digits in either case, so the result fits 16 bits; a wrong character is
  // reported at its own position.
  std::uint32_t read_hex4() {
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = peek();
      if (c == -1) fail_at_peek("EOF while parsing a string");
      int digit;
      if (is_digit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        fail_at_peek("invalid escape");
      }
      code = code * 16 + digit;
      ++pos_;
    }
    return code;
  }

  // Expects a code point that is not a surrogate, which read_escape() ensures. E9 becomes the
  // bytes C3 A9, and 1F600 becomes F0 9F 98 80.
  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // A view, not a copy: the text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
  // Containers currently open, counted by enter().
  int depth_ = 0;
};

}  // namespace

CommandReading read_command(std::string_view line) {
  try {
    // Positions refer to the trimmed text, so blanks before the value do not shift the column.
    return Reader(trim(line)).read();
  } catch (const Fault& fault) {
    return CommandFault{fault.description};
  }
}

}  // namespace vindle::ipc
