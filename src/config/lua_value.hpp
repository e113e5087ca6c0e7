#pragma once

// Conversions of Lua values on the stack into the kinds the configuration needs. None of them
// raises a Lua error or runs Lua code; each gives nothing when the value does not convert.

#include <cstdint>
#include <lua.hpp>
#include <optional>
#include <string>

namespace vindle::config {

// A string that is valid UTF-8, or a number.
bool is_text(lua_State* state, int index);

// A string that is valid UTF-8, or a number in Lua's text form ("5", "2.5", "1e+100").
std::optional<std::string> to_text(lua_State* state, int index);

// A number, or a string that converts to one.
std::optional<double> to_float(lua_State* state, int index);

// A number, or a string that converts to one, truncated toward zero; nothing when the result
// lies outside the signed 64-bit range (or is not a number at all).
std::optional<std::int64_t> to_integer(lua_State* state, int index);

// The same, for the range 0 to `max`.
std::optional<std::uint64_t> to_unsigned(lua_State* state, int index, std::uint64_t max);

}  // namespace vindle::config
