#pragma once

// Reads the text of "vindle/config.toml" into the bar configuration.
//
// The mapping of the document onto the records is our own (toml++ only parses): keys are matched
// byte for byte, tables are read by key and arrays by position (element n fills the record's n-th
// field), keys a record does not know are skipped at every depth, and the first failing value in
// document order ends the whole reading with one error.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.hpp"
#include "util/error.hpp"

namespace vindle::config {

// A byte range [begin, end) of the document.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// A place in a document as editors show it: the line and the column, both from 1, columns counted
// in characters.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
  bool operator==(const TextPosition&) const = default;
};

// Why a document was refused: a one-line message, the keys from the root table down to the failing
// value (outermost first; array elements add no key), the bytes of the failing value (an empty
// range where the parser only knows a point), and the document itself, so a report can name the
// line and column.
class TomlError : public Error {
 public:
  TomlError(std::string message, std::vector<std::string> key_path, ByteRange range,
            std::shared_ptr<const std::string> document);

  const std::vector<std::string>& key_path() const { return key_path_; }
  ByteRange range() const { return range_; }
  const std::string& document() const { return *document_; }

  // Where the failing value begins (a leading byte-order mark is not counted).
  TextPosition position() const;
  // The key path written as a TOML key, parts quoted where they are not bare keys:
  // modules.script."my clock".exec. Empty when the text was refused before any record was read.
  std::string dotted_key_path() const;

 private:
  std::vector<std::string> key_path_;
  ByteRange range_;
  std::shared_ptr<const std::string> document_;
};

// Parses `text` (UTF-8, a leading byte-order mark allowed) and reads the bar configuration from its
// root table; every key the file leaves out keeps its built-in value. Throws TomlError when the
// text is no TOML document or a value does not fit its record. Logs nothing.
BarConfig parse_toml_config(std::string_view text);

}  // namespace vindle::config
