#pragma once

// The functions of the suite's shared script table `vyx`. The other programs of the suite act on
// them (key bindings, window rules, commands); the bar only needs the script to run, so each one
// checks its arguments and does nothing else.

#include <lua.hpp>

namespace vindle::config {

// Sets the global `vyx` to a new table holding the 21 stubs. Throws Error ("Lua error: {}") when
// the interpreter fails.
void install_vyx_stubs(lua_State* state);

}  // namespace vindle::config
