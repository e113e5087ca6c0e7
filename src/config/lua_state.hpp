#pragma once

// The Lua interpreter that runs the configuration script, and protected calls into it.
//
// Debian's Lua is built as C: a Lua error is a longjmp. It must never cross a C++ frame that owns
// an object with a destructor, and it must never happen outside a protected call (the state's
// panic handler would abort the process). So every Lua operation that can raise (a read that may
// run a metamethod, anything that allocates) runs inside `protected_call`, whose body keeps only
// trivially destructible locals and throws no C++ exception. Outside it, C++ code only inspects
// stack slots and moves them around.

#include <lua.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "config/lua_limits.hpp"
#include "util/error.hpp"
#include "util/handle.hpp"

namespace vindle::config {

// An interpreter error as an error value: "Lua error: {}".
Error lua_err(std::string_view text);

// A fresh interpreter in safe mode, within `LuaLimits`, closed when destroyed. Libraries: base,
// coroutine, table, io, os, string, utf8, math and package; no debug library. Native modules
// cannot be loaded: `package.loadlib` raises, the C searcher only says why, the all-in-one
// searcher is removed. Lua source modules still load through `package.path`. Only source text is
// ever loaded: `load`, `loadfile`, `dofile` and `require` refuse precompiled chunks, which Lua
// does not check and which can crash it. `os.exit` raises instead of ending the daemon. Tables
// get no finalizers (a `__gc` field does not mark them): Lua runs finalizers with hooks off,
// beyond the reach of the running-time limit.
class LuaState {
 public:
  // Throws Error ("Lua error: {}") when the interpreter cannot be set up.
  explicit LuaState(LuaLimits limits = {});
  ~LuaState();
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;

  lua_State* get() const { return state_.get(); }

  // Loads `text` as one chunk of source text (a precompiled chunk is refused) named `chunk_name`,
  // used as given, and runs it with no arguments, dropping its results. Returns the
  // interpreter's error text when loading or running fails; when the limits ended the script,
  // the reason instead.
  std::optional<std::string> run(std::string_view text, const std::string& chunk_name);

  // Why the limits ended the script, once they did. Every later Lua operation fails too.
  std::optional<std::string> ended() const { return watch_->ended(); }

 private:
  // Declared first, so that it outlives the interpreter, which allocates through it.
  std::unique_ptr<LuaWatch> watch_;
  Handle<lua_State, lua_close> state_;
};

// Pops the error object a failed call left on the stack and returns it as text (invalid UTF-8
// replaced). A non-string object is converted as `tostring` would.
std::string pop_error_text(lua_State* state);

namespace detail {
template <class Body>
int run_protected_body(lua_State* state) {
  Body& body = *static_cast<Body*>(lua_touserdata(state, 1));
  lua_remove(state, 1);
  return body(state);
}
}  // namespace detail

// Calls `body(state)` as a protected Lua call with the top `nargs` stack values as its arguments
// (the body sees them at indices 1..nargs). `body` returns how many values it pushed as results;
// `nresults` of them stay on the stack. Returns true on success. On a Lua error nothing is left
// in place of the arguments, and the error's text goes to `error` when given.
//
// `body` must keep only trivially destructible locals and must not throw: a Lua error inside it
// unwinds straight back to here.
template <class Body>
bool protected_call(lua_State* state, int nargs, int nresults, Body&& body,
                    std::string* error = nullptr) {
  using Plain = std::remove_reference_t<Body>;
  static_assert(std::is_object_v<Plain>, "pass a lambda");
  if (!lua_checkstack(state, 2 + (nresults > nargs ? nresults - nargs : 0))) {
    lua_pop(state, nargs);
    if (error) *error = "stack overflow";
    return false;
  }
  lua_pushcfunction(state, &detail::run_protected_body<Plain>);
  lua_pushlightuserdata(state, const_cast<void*>(static_cast<const void*>(&body)));
  lua_rotate(state, -(nargs + 2), 2);
  if (lua_pcall(state, nargs + 1, nresults, 0) == LUA_OK) return true;
  if (error) {
    *error = pop_error_text(state);
  } else {
    lua_pop(state, 1);
  }
  return false;
}

// Restores the stack to the height it had when the guard was made.
class StackGuard {
 public:
  explicit StackGuard(lua_State* state) : state_(state), top_(lua_gettop(state)) {}
  ~StackGuard() { lua_settop(state_, top_); }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  lua_State* state_;
  int top_;
};

}  // namespace vindle::config
