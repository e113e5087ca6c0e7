#include "config/lua_stubs.hpp"

#include <iterator>
#include <string>

#include "config/lua_state.hpp"
#include "config/lua_value.hpp"

namespace vindle::config {
namespace {

// What a stub accepts in one argument position.
enum class Arg {
  Text,     // a string of valid UTF-8, or a number
  Any,      // anything, nil included
  Table,    // a table
  Number,   // a number, or a string that converts to one
  Integer,  // the same, truncated toward zero, within the signed 64-bit range
};

// Raises a Lua error when the argument does not fit. Stubs run as Lua functions: the error
// unwinds the script, and no C++ object lives in these frames.
void check_argument(lua_State* state, int position, Arg kind) {
  switch (kind) {
    case Arg::Text:
      if (is_text(state, position)) return;
      if (lua_type(state, position) == LUA_TSTRING) {
        luaL_argerror(state, position, "invalid UTF-8 text");
      }
      luaL_typeerror(state, position, "string");
      return;
    case Arg::Any:
      return;
    case Arg::Table:
      luaL_checktype(state, position, LUA_TTABLE);
      return;
    case Arg::Number:
      if (!to_float(state, position)) luaL_typeerror(state, position, "number");
      return;
    case Arg::Integer:
      if (to_integer(state, position)) return;
      if (lua_isnumber(state, position)) {
        luaL_argerror(state, position, "number has no integer representation");
      }
      luaL_typeerror(state, position, "number");
      return;
  }
}

// Checks the arguments in order; further arguments are ignored. Returns no values.
template <Arg... kinds>
int stub([[maybe_unused]] lua_State* state) {
  int position = 0;
  (check_argument(state, ++position, kinds), ...);
  return 0;
}

struct Stub {
  const char* name;
  lua_CFunction function;
};

constexpr Stub kStubs[] = {
    {"set", stub<Arg::Text, Arg::Any>},
    {"bind", stub<Arg::Text, Arg::Any>},
    {"exec", stub<Arg::Text>},
    {"exec_once", stub<Arg::Text>},
    {"rule", stub<Arg::Table, Arg::Table>},
    {"picom_rule", stub<Arg::Table>},
    {"focus", stub<Arg::Text>},
    {"swap", stub<Arg::Text>},
    {"resize", stub<Arg::Text, Arg::Number>},
    {"workspace", stub<Arg::Integer>},
    {"workspace_next", stub<>},
    {"workspace_prev", stub<>},
    {"move", stub<Arg::Integer>},
    {"move_to_workspace", stub<Arg::Integer>},
    {"focus_monitor", stub<Arg::Text>},
    {"move_to_monitor", stub<Arg::Text>},
    {"close", stub<>},
    {"toggle_floating", stub<>},
    {"equalize", stub<>},
    {"reload", stub<>},
    {"exit", stub<>},
};

}  // namespace

void install_vyx_stubs(lua_State* state) {
  std::string error;
  const bool installed = protected_call(
      state, 0, 0,
      [](lua_State* inner) {
        lua_createtable(inner, 0, static_cast<int>(std::size(kStubs)));
        for (const auto& entry : kStubs) {
          lua_pushcfunction(inner, entry.function);
          lua_setfield(inner, -2, entry.name);
        }
        lua_setglobal(inner, "vyx");
        return 0;
      },
      &error);
  if (!installed) throw lua_err(error);
}

}  // namespace vindle::config
