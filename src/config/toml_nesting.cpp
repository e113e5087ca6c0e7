#include "config/toml_nesting.hpp"

#include <vector>

namespace vindle::config {
namespace {

// Bytes of multi-byte characters count as key characters too, so a parser that took them in keys
// could never nest deeper than counted here.
bool in_key(char c) { return is_bare_key_char(c) || static_cast<unsigned char>(c) >= 0x80; }

// Walks the document once, telling keys from values: at the start of a line outside any value
// and after `{` or `,` of an inline table a key is expected, after `=` and inside arrays a value.
// Depth counts from the root table (0): a header's parts set the depth of the table it opens, a
// key's parts add to the depth of the table it stands in, an array adds one for its elements.
class NestingScanner {
 public:
  NestingScanner(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  std::optional<std::size_t> run() {
    while (i_ < text_.size() && !too_deep_) step();
    return too_deep_;
  }

 private:
  // An array or inline table around the position, with the depth of what stands in it directly:
  // an array's elements, an inline table's keys (which add their own parts).
  struct Open {
    bool is_array;
    std::size_t inner_depth;
  };

  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  void step() {
    const char c = text_[i_];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i_;
    } else if (c == '\n') {
      ++i_;
      if (open_.empty()) expect_key_ = true;
    } else if (c == '#') {
      while (i_ < text_.size() && text_[i_] != '\n') ++i_;
    } else if (expect_key_) {
      key_step(c);
    } else {
      value_step(c);
    }
  }

  void key_step(char c) {
    const std::size_t start = i_;
    if (c == '[' && open_.empty()) {  // [table] or [[array.of.tables]]
      ++i_;
      if (at(i_) == '[') ++i_;
      header_depth_ = key_parts();
      reach(header_depth_, start);
      // The closing brackets are passed over as stray characters.
    } else if (c == '"' || c == '\'' || in_key(c)) {
      const std::size_t depth = table_depth() + key_parts();
      reach(depth, start);
      if (at(i_) == '=') {
        ++i_;
        expect_key_ = false;
        value_depth_ = depth;
      }
    } else if (c == '}') {
      close();
    } else {
      ++i_;  // the commas between the entries of an inline table, stray characters
    }
  }

  void value_step(char c) {
    switch (c) {
      case '"':
      case '\'':
        skip_string();
        after_value();
        break;
      case '[':
        open_.push_back({true, value_depth_ + 1});
        reach(value_depth_ + 1, i_);
        ++i_;
        after_value();  // expects the first element
        break;
      case '{':
        open_.push_back({false, value_depth_});
        ++i_;
        expect_key_ = true;
        break;
      case ']':
      case '}':
        close();
        break;
      case ',':
        ++i_;
        after_value();
        break;
      default:  // numbers, booleans, date-times: their dots nest nothing
        ++i_;
        while (i_ < text_.size() &&
               std::string_view(" \t\r\n,[]{}#\"'").find(text_[i_]) == std::string_view::npos) {
          ++i_;
        }
        after_value();
    }
  }

  // The parts of a key at the position: bare or quoted parts joined by dots, blanks allowed
  // around the dots. Stops at `=`, `]` or anything else that cannot belong to a key.
  std::size_t key_parts() {
    std::size_t parts = 1;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == ' ' || c == '\t') {
        ++i_;
      } else if (c == '"' || c == '\'') {
        skip_string();
      } else if (c == '.') {
        ++parts;
        ++i_;
      } else if (in_key(c)) {
        ++i_;
      } else {
        break;
      }
    }
    return parts;
  }

  // Skips a basic or literal string, single-line or multi-line, from its opening quote.
  void skip_string() {
    const char quote = text_[i_];
    const bool basic = quote == '"';
    if (at(i_ + 1) == quote && at(i_ + 2) == quote) {
      i_ += 3;
      while (i_ < text_.size()) {
        if (basic && text_[i_] == '\\') {
          i_ += 2;
        } else if (text_[i_] == quote && at(i_ + 1) == quote && at(i_ + 2) == quote) {
          i_ += 3;
          // Up to two more quotes belong to the content: the last three close the string.
          for (int extra = 0; extra < 2 && at(i_) == quote; ++extra) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    ++i_;
    while (i_ < text_.size() && text_[i_] != '\n') {
      if (basic && text_[i_] == '\\' && at(i_ + 1) != '\n') {
        i_ += 2;
      } else if (text_[i_++] == quote) {
        return;
      }
    }
  }

  void close() {
    if (!open_.empty()) open_.pop_back();
    ++i_;
    after_value();
  }

  // What may follow a finished value: another element, another key of the inline table, or a new
  // line of the document.
  void after_value() {
    if (!open_.empty() && open_.back().is_array) {
      expect_key_ = false;
      value_depth_ = open_.back().inner_depth;
    } else {
      expect_key_ = true;
    }
  }

  std::size_t table_depth() const {
    return open_.empty() ? header_depth_ : open_.back().inner_depth;
  }

  void reach(std::size_t depth, std::size_t offset) {
    if (depth > limit_ && !too_deep_) too_deep_ = offset;
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t i_ = 0;
  bool expect_key_ = true;
  std::size_t header_depth_ = 0;  // of the table the last header opened
  std::size_t value_depth_ = 0;   // of the value about to be read
  std::vector<Open> open_;
  std::optional<std::size_t> too_deep_;
};

}  // namespace

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::optional<std::size_t> find_excess_nesting(std::string_view text, std::size_t limit) {
  return NestingScanner(text, limit).run();
}

}  // namespace vindle::config
