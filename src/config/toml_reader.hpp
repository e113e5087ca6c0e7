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
