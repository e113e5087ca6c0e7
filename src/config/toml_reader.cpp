#include "config/toml_reader.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "config/toml_engine.hpp"

namespace vindle::config {

namespace {

// toml++ builds the tables of dotted keys and headers recursively, and some tens of thousands of
// levels overflow the stack. Every level beyond the few hundred that nested arrays and inline
// tables allow (the parser refuses more) takes a '.' of the document, so a bound on the number of
// dots bounds the depth. No real configuration comes near it.
constexpr std::size_t kMaxDots = 4096;

// toml++ positions are 1-based lines and columns counted in characters; errors carry byte
// offsets.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // not counted in columns
    starts_.push_back(bom);
    for (std::size_t i = bom; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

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
    return {begin, std::max(begin, offset(region.end))};
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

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

BarConfig parse_toml_config(std::string_view text) {
  auto document = std::make_shared<const std::string>(text);
  const LineIndex lines(*document);

  std::size_t dots = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && ++dots > kMaxDots) {
      refuse(fmt::format("more than {} '.' characters: keys nested too deeply", kMaxDots), {},
             {i, i}, document);
    }
  }

  toml::table root;
  try {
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
