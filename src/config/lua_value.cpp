#include "config/lua_value.hpp"

#include <cmath>
#include <string_view>

#include "config/lua_state.hpp"
#include "util/utf8.hpp"

namespace vindle::config {
namespace {

// The string at `index`, which must be a string.
std::string_view string_at(lua_State* state, int index) {
  std::size_t size = 0;
  const char* data = lua_tolstring(state, index, &size);
  return {data, size};
}

struct Number {
  bool integral = false;
  lua_Integer integer = 0;
  double real = 0.0;
};

// A number, or a string that converts to one (Lua's own rules: hexadecimal, exponents, blanks
// around). Integers stay exact.
std::optional<Number> to_number(lua_State* state, int index) {
  int ok = 0;
  const lua_Integer integer = lua_tointegerx(state, index, &ok);
  if (ok) return Number{true, integer, 0.0};
  const double real = lua_tonumberx(state, index, &ok);
  if (ok) return Number{false, 0, real};
  return std::nullopt;
}

}  // namespace

bool is_text(lua_State* state, int index) {
  switch (lua_type(state, index)) {
    case LUA_TNUMBER:
      return true;
    case LUA_TSTRING:
      return utf8::is_valid(string_at(state, index));
    default:
      return false;
  }
}

std::optional<std::string> to_text(lua_State* state, int index) {
  if (!is_text(state, index)) return std::nullopt;
  if (lua_type(state, index) == LUA_TSTRING) return std::string(string_at(state, index));
  // A number: Lua writes it. The conversion happens in place, so it works on a copy (the value may
  // be a key in the middle of a traversal), and it allocates, so it is protected.
  const StackGuard guard(state);
  if (!lua_checkstack(state, 1)) return std::nullopt;
  lua_pushvalue(state, index);
  const bool converted = protected_call(state, 1, 1, [](lua_State* inner) {
    lua_tolstring(inner, 1, nullptr);
    return 1;
  });
  if (!converted) return std::nullopt;
  return std::string(string_at(state, -1));
}

std::optional<double> to_float(lua_State* state, int index) {
  int ok = 0;
  const double value = lua_tonumberx(state, index, &ok);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<std::int64_t> to_integer(lua_State* state, int index) {
  const auto number = to_number(state, index);
  if (!number) return std::nullopt;
  if (number->integral) return number->integer;
  const double truncated = std::trunc(number->real);
  // NaN fails both comparisons.
  if (!(truncated >= -0x1p63 && truncated < 0x1p63)) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

std::optional<std::uint64_t> to_unsigned(lua_State* state, int index, std::uint64_t max) {
  const auto number = to_number(state, index);
  if (!number) return std::nullopt;
  if (number->integral) {
    if (number->integer < 0 || static_cast<std::uint64_t>(number->integer) > max) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(number->integer);
  }
  const double truncated = std::trunc(number->real);
  if (!(truncated >= 0.0 && truncated < 0x1p64)) return std::nullopt;
  const auto value = static_cast<std::uint64_t>(truncated);
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace vindle::config
