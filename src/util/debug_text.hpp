#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vindle {

// Quotes text as log lines show values: "text" with `"`, `\` and control characters escaped
// (\n, \t, \r, \0, \u{1b}).
std::string debug_quote(std::string_view text);

// A list of texts as log lines show them: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

}  // namespace vindle
