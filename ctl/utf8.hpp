#pragma once

#include <cstddef>
#include <string_view>

namespace vindle::ctl::utf8 {

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it does not start
// with one (overlong forms, surrogates and code points above U+10FFFF are not well formed).
std::size_t sequence_length(std::string_view bytes);

bool is_valid(std::string_view bytes);

}  // namespace vindle::ctl::utf8
