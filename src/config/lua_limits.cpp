#include "config/lua_limits.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace vindle::config {
namespace {

// Instructions between two looks at the clock and the stop request: a few microseconds of work.
constexpr int kInstructionsPerCheck = 10000;

}  // namespace

LuaWatch::LuaWatch(LuaLimits limits)
    : limits_(std::move(limits)), deadline_(std::chrono::steady_clock::now() + limits_.run_time) {}

void* LuaWatch::allocate(void* watch, void* block, std::size_t old_size,
                         std::size_t new_size) noexcept {
  auto& self = *static_cast<LuaWatch*>(watch);
  // Without a block, old_size says what kind of object is made, not a size.
  const std::size_t held = block ? old_size : 0;
  if (new_size == 0) {
    std::free(block);
    self.used_ -= held;
    return nullptr;
  }
  // Growing fails beyond the budget, and always once the script was ended (see check).
  if (new_size > held && (self.refusing_ || new_size - held > self.limits_.memory - self.used_)) {
    return nullptr;
  }
  void* resized = std::realloc(block, new_size);
  if (!resized) {
    // Lua counts on shrinking never to fail: the block it had is still big enough.
    return new_size <= held ? block : nullptr;
  }
  self.used_ = self.used_ - held + new_size;
  return resized;
}

void LuaWatch::watch(lua_State* state) {
  lua_sethook(state, &LuaWatch::check, LUA_MASKCOUNT, kInstructionsPerCheck);
}

void LuaWatch::check(lua_State* state, lua_Debug*) {
  void* watch = nullptr;
  lua_getallocf(state, &watch);
  auto& self = *static_cast<LuaWatch*>(watch);
  if (!self.ended_) {
    if (std::chrono::steady_clock::now() >= self.deadline_) {
      self.ended_ = Reason::OutOfTime;
    } else if (self.limits_.terminating && self.limits_.terminating()) {
      self.ended_ = Reason::Terminating;
    } else {
      return;
    }
  }
  // The script must not go on in any way. From now on every instruction comes here, in every
  // coroutine (each gets this hook as soon as it runs), so no pcall can carry on after it
  // caught the error below. The error is a memory error (the allocator refuses to grow
  // anything now): unlike an error raised with lua_error, it calls no message handler, which
  // would run from inside this hook with hooks switched off and could loop for ever.
  lua_sethook(state, &LuaWatch::check, LUA_MASKCOUNT, 1);
  self.refusing_ = true;
  lua_newuserdatauv(state, 0, 0);
}

std::optional<std::string> LuaWatch::ended() const {
  if (!ended_) return std::nullopt;
  if (*ended_ == Reason::Terminating) return "script interrupted: the daemon is terminating";
  return fmt::format("script ran longer than {:g} seconds",
                     std::chrono::duration<double>(limits_.run_time).count());
}

}  // namespace vindle::config
