#pragma once

// How far the configuration script may go. It runs on the daemon's main thread at start-up and at
// every reload, so a script that never ends, or fills the memory, would freeze the bar: its
// interpreter's memory is capped, and it is ended once it has run too long or the daemon is asked
// to stop.

#include <chrono>
#include <cstddef>
#include <functional>
#include <lua.hpp>
#include <optional>
#include <string>

namespace vindle::config {

struct LuaLimits {
  // From the interpreter's creation on, everything it runs included (the reading of the script's
  // tables after the script, metamethods and all).
  std::chrono::milliseconds run_time{5000};
  // What the interpreter may hold at once. Beyond it, an allocation fails as Lua's own
  // "not enough memory" error, which a script may catch.
  std::size_t memory = 64 * 1024 * 1024;
  // Asked every few thousand instructions; true ends the script at once. Must not throw.
  std::function<bool()> terminating;
};

// Applies LuaLimits to one interpreter through its allocator and an instruction-count hook. The
// interpreter keeps a pointer to it: it must outlive the interpreter, at a fixed address.
class LuaWatch {
 public:
  explicit LuaWatch(LuaLimits limits);
  LuaWatch(const LuaWatch&) = delete;
  LuaWatch& operator=(const LuaWatch&) = delete;

  // A lua_Alloc: create the interpreter with lua_newstate(LuaWatch::allocate, &watch).
  static void* allocate(void* watch, void* block, std::size_t old_size,
                        std::size_t new_size) noexcept;
  // Starts watching the running time of `state`, which was created with allocate.
  void watch(lua_State* state);

  // Why the script was ended, once it was: it ran out of time, or the daemon is ending.
  std::optional<std::string> ended() const;

  // The interpreter is being closed: memory may be had again (within the cap), so that the
  // finalizers of what the script left behind, files it opened, can run.
  void closing() { refusing_ = false; }

 private:
  enum class Reason { OutOfTime, Terminating };

  static void check(lua_State* state, lua_Debug* ar);

  LuaLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t used_ = 0;
  std::optional<Reason> ended_;
  bool refusing_ = false;  // every growth fails: the script was ended
};

}  // namespace vindle::config
