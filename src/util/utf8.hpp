#pragma once

#include <string>
#include <string_view>

namespace vindle::utf8 {

// Strict check: rejects overlong forms, surrogates and code points above U+10FFFF; NUL is valid.
bool is_valid(std::string_view bytes);

// The number of bytes at the start of `bytes` that are valid UTF-8 (as is_valid judges): all of
// them when the text is valid, else the offset of the first invalid sequence.
std::size_t valid_prefix(std::string_view bytes);

// Decodes lossily: each maximal invalid sequence becomes U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Number of code points in valid UTF-8 text.
std::size_t length(std::string_view text);

// At most `max_bytes` bytes of valid UTF-8 `text` from its start, cut back to a whole character.
std::string_view leading_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace vindle::utf8
