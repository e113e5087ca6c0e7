#pragma once

// How deep a TOML document nests, measured before it is parsed.
//
// toml++ builds and walks the tables of dotted keys and headers recursively, and a document some
// tens of thousands of levels deep overflows the stack. Only what really nests counts: each part
// of a table header or of a dotted key, each inline table and each array. Dots inside strings,
// comments, numbers and date-times do not.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vindle::config {

// Whether `c` may stand in a bare (unquoted) key: ASCII letters, digits, '_' and '-'.
bool is_bare_key_char(char c);

// The byte offset of the first header, key or bracket at which `text` nests deeper than `limit`
// levels, or nothing when it stays within. The count never falls short of what the parser builds
// from the document's valid beginning; where the text stops being TOML it errs on the deep side.
std::optional<std::size_t> find_excess_nesting(std::string_view text, std::size_t limit);

}  // namespace vindle::config
