#pragma once

// Table-driven checks of the TOML reader: each case is a document and either the change it makes
// to the built-in configuration or the error it must give (message, key path and, optionally, the
// bytes of the document the error points at).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/toml_reader.hpp"
#include "util/debug_text.hpp"

namespace vindle::config::test {

struct TomlCase {
  std::string toml;
  std::function<void(BarConfig&)> change;  // applied to BarConfig{}: the expected result
  std::string error;                       // when not empty, the expected message
  std::vector<std::string> path;
  std::string at;  // when not empty, the text the error's byte range covers
};

// The document gives BarConfig{} with `change` applied.
inline TomlCase ok(std::string toml, std::function<void(BarConfig&)> change = {}) {
  return {std::move(toml), std::move(change), {}, {}, {}};
}

// The document is refused with `message` at `path`.
inline TomlCase err(std::string toml, std::string message, std::vector<std::string> path,
                    std::string at = {}) {
  return {std::move(toml), {}, std::move(message), std::move(path), std::move(at)};
}

inline TomlError read_error(const std::string& toml) {
  try {
    parse_toml_config(toml);
  } catch (const TomlError& e) {
    return e;
  }
  ADD_FAILURE() << "accepted: " << toml;
  return TomlError("", {}, {}, std::make_shared<const std::string>());
}

inline std::string covered(const TomlError& e) {
  const auto r = e.range();
  return e.document().substr(r.begin, r.end - r.begin);
}

inline void check(const TomlCase& c) {
  SCOPED_TRACE(debug_quote(c.toml));
  if (c.error.empty()) {
    BarConfig expected;
    if (c.change) c.change(expected);
    try {
      EXPECT_TRUE(parse_toml_config(c.toml) == expected);
    } catch (const TomlError& e) {
      ADD_FAILURE() << "refused: " << e.what() << " at " << debug_list(e.key_path());
    }
    return;
  }
  const TomlError e = read_error(c.toml);
  EXPECT_EQ(e.message(), c.error);
  EXPECT_EQ(e.key_path(), c.path);
  if (!c.at.empty()) {
    EXPECT_EQ(covered(e), c.at);
  }
}

inline void check_all(const std::vector<TomlCase>& cases) {
  for (const auto& c : cases) check(c);
}

}  // namespace vindle::config::test
