/*
 * Turns configuration text into a BarConfig in three stages: a nesting check on the raw text, the
 * toml++ parse, and the walk that fills the records. A failure in one of them ends in a TomlError
 * holding byte offsets and a share of the text, from which line and column are worked out on
 * request. The nesting check has to stay ahead of the parse, whose recursion it bounds.
 */
#include "config/toml_reader.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "config/toml_engine.hpp"
#include "config/toml_nesting.hpp"
#include "util/debug_text.hpp"
#include "util/utf8.hpp"

namespace vindle::config {

namespace {

// Deeper than any real configuration, and far below the some tens of thousands of levels at which
// toml++ overflows the stack.
constexpr std::size_t kMaxDepth = 4096;

// toml++ positions are 1-based lines and columns counted in characters; errors carry byte
// offsets.
class LineIndex {
 public:
  // Entry n holds the byte offset where line n + 1 starts: "a\nbc" gives 0 and 2. Empty text still
  // has one line.
  explicit LineIndex(std::string_view text) : text_(text) {
    const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // not counted in columns
    starts_.push_back(bom);
    for (std::size_t i = bom; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  // Steps over whole UTF-8 characters, a first byte and then its continuation bytes: in "é=1"
  // column 2 is offset 2. A column past the line's end stops at the newline, an unknown line gives
  // the end of the text.
  std::size_t offset(const toml::source_position& position) const {
    if (position.line == 0 || position.line > starts_.size()) return text_.size();
    std::size_t i = starts_[position.line - 1];
    for (std::uint32_t column = 1; column < position.column; ++column) {
      if (i >= text_.size() || text_[i] == '\n') break;
      ++i;
      while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
  }

  ByteRange range(const toml::source_region& region) const {
    const std::size_t begin = offset(region.begin);
    // An end that lies before the beginning yields an empty range, never a reversed one.
    return {begin, std::max(begin, offset(region.end))};
  }

 private:
  // Only a view: the text must outlive the index.
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// Being noreturn, it lets the catch blocks of parse_toml_config end without a return value.
[[noreturn]] void refuse(std::string message, std::vector<std::string> key_path, ByteRange range,
                         const std::shared_ptr<const std::string>& document) {
  throw TomlError(std::move(message), std::move(key_path), range, document);
}

}  // namespace

TomlError::TomlError(std::string message, std::vector<std::string> key_path, ByteRange range,
                     std::shared_ptr<const std::string> document)
    : Error(std::move(message)),
      key_path_(std::move(key_path)),
      range_(range),
      document_(std::move(document)) {}

TextPosition TomlError::position() const {
  const std::string_view text = *document_;
  const std::size_t offset = std::min(range_.begin, text.size());
  std::size_t line_start = 0;
  // The search covers only the bytes before the offset, so a newline at the offset itself still
  // belongs to the line it ends.
  if (const auto newline = text.substr(0, offset).rfind('\n'); newline != std::string_view::npos) {
    line_start = newline + 1;
  } else if (text.starts_with("\xEF\xBB\xBF") && offset >= 3) {
    line_start = 3;  // the byte-order mark is no character of the first line
  }
  TextPosition position;
  position.line =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + line_start, '\n'));
  position.column = 1 + utf8::length(text.substr(line_start, offset - line_start));
  return position;
}

std::string TomlError::dotted_key_path() const {
  std::string out;
  for (const auto& key : key_path_) {
    if (!out.empty()) out += '.';
    // all_of holds for an empty range, so an empty key needs its own test to be quoted.
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char);
    out += bare ? key : debug_quote(key);
  }
  return out;
}

BarConfig parse_toml_config(std::string_view text) {
  auto document = std::make_shared<const std::string>(text);
  const LineIndex lines(*document);

  if (const auto at = find_excess_nesting(text, kMaxDepth)) {
    refuse(fmt::format("tables nested too deeply (more than {} levels)", kMaxDepth), {}, {*at, *at},
           document);
  }

  toml::table root;
  try {
    // Parses the same copy that `lines` indexes, so positions and offsets agree.
    root = toml::parse(*document);
  } catch (const toml::parse_error& e) {
    const std::size_t at = lines.offset(e.source().begin);
    refuse(std::string(e.description()), {}, {at, at}, document);
  }

  try {
    BarConfig config;
    toml_detail::read_value(config, root);
    return config;
  } catch (const toml_detail::ReadFailure& failure) {
    refuse(failure.message(), failure.key_path(), lines.range(failure.region()), document);
  }
}

}  // namespace vindle::config
