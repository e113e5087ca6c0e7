#include "config/lua_state.hpp"

#include "util/utf8.hpp"

namespace vindle::config {
namespace {

// The message alone, without the caller's position.
int disabled_loadlib(lua_State* state) {
  lua_pushliteral(state, "package.loadlib is disabled in safe mode");
  return lua_error(state);
}

// Takes the place of the C searcher: `require` of a native module fails with this explanation.
int refuse_c_modules(lua_State* state) {
  lua_pushliteral(state, "\n\tcan't load C modules in safe mode");
  return 1;
}

// Runs inside a protected call.
int open_safe_libraries(lua_State* state) {
  static const luaL_Reg kLibraries[] = {
      {LUA_GNAME, luaopen_base},          {LUA_COLIBNAME, luaopen_coroutine},
      {LUA_TABLIBNAME, luaopen_table},    {LUA_IOLIBNAME, luaopen_io},
      {LUA_OSLIBNAME, luaopen_os},        {LUA_STRLIBNAME, luaopen_string},
      {LUA_UTF8LIBNAME, luaopen_utf8},    {LUA_MATHLIBNAME, luaopen_math},
      {LUA_LOADLIBNAME, luaopen_package},
  };
  for (const auto& library : kLibraries) {
    luaL_requiref(state, library.name, library.func, 1);
    lua_pop(state, 1);
  }
  lua_getglobal(state, LUA_LOADLIBNAME);
  lua_pushcfunction(state, disabled_loadlib);
  lua_setfield(state, -2, "loadlib");
  lua_getfield(state, -1, "searchers");
  lua_pushcfunction(state, refuse_c_modules);
  lua_rawseti(state, -2, 3);
  lua_pushnil(state);  // the all-in-one searcher, the last of the four
  lua_rawseti(state, -2, 4);
  lua_pop(state, 2);
  return 0;
}

int to_display_string(lua_State* state) {
  luaL_tolstring(state, 1, nullptr);
  return 1;
}

}  // namespace

Error lua_err(std::string_view text) { return Error("Lua error: " + std::string(text)); }

LuaState::LuaState() : state_(luaL_newstate()) {
  if (!state_) throw lua_err("not enough memory");
  std::string error;
  if (!protected_call(
          get(), 0, 0, [](lua_State* state) { return open_safe_libraries(state); }, &error))
    throw lua_err(error);
}

std::optional<std::string> LuaState::run(std::string_view text, const std::string& chunk_name) {
  lua_State* state = get();
  const StackGuard guard(state);
  if (!lua_checkstack(state, LUA_MINSTACK)) return "stack overflow";
  if (luaL_loadbufferx(state, text.data(), text.size(), chunk_name.c_str(), "t") != LUA_OK ||
      lua_pcall(state, 0, 0, 0) != LUA_OK) {
    return pop_error_text(state);
  }
  return std::nullopt;
}

std::string pop_error_text(lua_State* state) {
  if (lua_type(state, -1) != LUA_TSTRING) {
    // As tostring would: a __tostring metamethod may run, and may fail in turn.
    const char* kind = luaL_typename(state, -1);
    const bool converted = lua_checkstack(state, 1) && [&] {
      lua_pushcfunction(state, to_display_string);
      lua_insert(state, -2);
      return lua_pcall(state, 1, 1, 0) == LUA_OK && lua_type(state, -1) == LUA_TSTRING;
    }();
    if (!converted) {
      lua_pop(state, 1);
      return std::string("(error object is a ") + kind + " value)";
    }
  }
  std::size_t size = 0;
  const char* data = lua_tolstring(state, -1, &size);
  std::string text = utf8::decode_lossy(std::string_view(data, size));
  lua_pop(state, 1);
  return text;
}

}  // namespace vindle::config
