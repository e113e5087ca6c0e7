#include "config/lua_state.hpp"

#include <cstring>

#include "util/utf8.hpp"

namespace vindle::config {
namespace {

// The message alone, without the caller's position.
int disabled_loadlib(lua_State* state) {
  lua_pushliteral(state, "package.loadlib is disabled in safe mode");
  return lua_error(state);
}

int disabled_exit(lua_State* state) {
  lua_pushliteral(state, "os.exit is disabled in safe mode");
  return lua_error(state);
}

// Takes the place of the C searcher: `require` of a native module fails with this explanation.
int refuse_c_modules(lua_State* state) {
  lua_pushliteral(state, "\n\tcan't load C modules in safe mode");
  return 1;
}

// `load` (mode argument 3) and `loadfile` (mode argument 2) as the library made them, held as
// upvalue 1, called with a mode that allows no precompiled chunk: "t" when the caller's mode
// allows text (or none was given), else "", which loads nothing.
template <int kModeArgument>
int load_text_only(lua_State* state) {
  const char* mode = luaL_optstring(state, kModeArgument, "bt");
  const bool text = std::strchr(mode, 't') != nullptr;
  if (lua_gettop(state) < kModeArgument) lua_settop(state, kModeArgument);
  lua_pushstring(state, text ? "t" : "");
  lua_replace(state, kModeArgument);
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
  return lua_gettop(state);
}

// dofile([name]), loading source text only.
int dofile_text_only(lua_State* state) {
  const char* name = luaL_optstring(state, 1, nullptr);
  lua_settop(state, 1);
  if (luaL_loadfilex(state, name, "t") != LUA_OK) return lua_error(state);
  lua_call(state, 0, LUA_MULTRET);
  return lua_gettop(state) - 1;
}

// Takes the place of the Lua searcher of `require`: the module file found along `package.path`
// (upvalue 1 is the package table, upvalue 2 the library's `package.searchpath`) is loaded as
// source text only.
int search_lua_source(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  lua_getfield(state, lua_upvalueindex(1), "path");
  const char* path = lua_tostring(state, -1);
  if (path == nullptr) return luaL_error(state, "'package.path' must be a string");
  lua_pushvalue(state, lua_upvalueindex(2));
  lua_pushvalue(state, 1);
  lua_pushvalue(state, -3);
  lua_call(state, 2, 2);  // the file's name, or nil and the list of the names tried
  if (lua_isnil(state, -2)) return 1;
  lua_pop(state, 1);
  const char* file = lua_tostring(state, -1);
  if (luaL_loadfilex(state, file, "t") != LUA_OK) {
    return luaL_error(state, "error loading module '%s' from file '%s':\n\t%s", name, file,
                      lua_tostring(state, -1));
  }
  lua_insert(state, -2);  // the loader, then the file's name for it
  return 2;
}

// setmetatable(table, metatable) without finalizers: a `__gc` field present at this moment does
// not mark the table for finalization (it is taken out of the metatable while it is set, then
// put back, so the script sees its metatable unchanged).
int setmetatable_without_finalizer(lua_State* state) {
  const int kind = lua_type(state, 2);
  luaL_checktype(state, 1, LUA_TTABLE);
  luaL_argexpected(state, kind == LUA_TNIL || kind == LUA_TTABLE, 2, "nil or table");
  if (luaL_getmetafield(state, 1, "__metatable") != LUA_TNIL) {
    return luaL_error(state, "cannot change a protected metatable");
  }
  lua_settop(state, 2);
  if (kind == LUA_TTABLE) {
    lua_pushliteral(state, "__gc");
    lua_rawget(state, 2);  // index 3
    if (!lua_isnil(state, 3)) {
      lua_pushliteral(state, "__gc");
      lua_pushnil(state);
      lua_rawset(state, 2);
    }
  }
  lua_pushvalue(state, 2);
  lua_setmetatable(state, 1);
  if (kind == LUA_TTABLE && !lua_isnil(state, 3)) {
    lua_pushliteral(state, "__gc");
    lua_pushvalue(state, 3);
    lua_rawset(state, 2);
  }
  lua_settop(state, 1);
  return 1;
}

// Replaces the function `name` of the table at `table` by `wrapper`, a closure over the
// original.
void wrap_function(lua_State* state, int table, const char* name, lua_CFunction wrapper) {
  table = lua_absindex(state, table);
  lua_getfield(state, table, name);
  lua_pushcclosure(state, wrapper, 1);
  lua_setfield(state, table, name);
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

  lua_pushglobaltable(state);
  wrap_function(state, -1, "load", load_text_only<3>);
  wrap_function(state, -1, "loadfile", load_text_only<2>);
  lua_pushcfunction(state, dofile_text_only);
  lua_setfield(state, -2, "dofile");
  lua_pushcfunction(state, setmetatable_without_finalizer);
  lua_setfield(state, -2, "setmetatable");
  lua_pop(state, 1);

  lua_getglobal(state, LUA_OSLIBNAME);
  lua_pushcfunction(state, disabled_exit);
  lua_setfield(state, -2, "exit");
  lua_pop(state, 1);

  lua_getglobal(state, LUA_LOADLIBNAME);
  lua_pushcfunction(state, disabled_loadlib);
  lua_setfield(state, -2, "loadlib");
  lua_getfield(state, -1, "searchers");
  lua_pushvalue(state, -2);
  lua_getfield(state, -3, "searchpath");
  lua_pushcclosure(state, search_lua_source, 2);
  lua_rawseti(state, -2, 2);
  lua_pushcfunction(state, refuse_c_modules);
  lua_rawseti(state, -2, 3);
  lua_pushnil(state);  // the all-in-one searcher, the last of the four
  lua_rawseti(state, -2, 4);
  lua_pop(state, 2);
  return 0;
}

// An error outside any protected call: a fault of ours. Lua aborts the process after this.
int panic(lua_State* state) {
  const char* message = lua_tostring(state, -1);
  lua_writestringerror("PANIC: unprotected error in call to Lua API (%s)\n",
                       message ? message : "error object is not a string");
  return 0;
}

int to_display_string(lua_State* state) {
  luaL_tolstring(state, 1, nullptr);
  return 1;
}

}  // namespace

Error lua_err(std::string_view text) { return Error("Lua error: " + std::string(text)); }

LuaState::LuaState(LuaLimits limits)
    : watch_(std::make_unique<LuaWatch>(std::move(limits))),
      state_(lua_newstate(&LuaWatch::allocate, watch_.get())) {
  if (!state_) throw lua_err("not enough memory");
  lua_atpanic(get(), &panic);
  std::string error;
  if (!protected_call(
          get(), 0, 0, [](lua_State* state) { return open_safe_libraries(state); }, &error))
    throw lua_err(error);
  watch_->watch(get());
}

LuaState::~LuaState() {
  watch_->closing();
  state_.reset();
}

std::optional<std::string> LuaState::run(std::string_view text, const std::string& chunk_name) {
  lua_State* state = get();
  const StackGuard guard(state);
  if (!lua_checkstack(state, LUA_MINSTACK)) return "stack overflow";
  if (luaL_loadbufferx(state, text.data(), text.size(), chunk_name.c_str(), "t") != LUA_OK ||
      lua_pcall(state, 0, 0, 0) != LUA_OK) {
    auto error = pop_error_text(state);
    // The limits end a script with a bare memory error: say why instead.
    if (auto reason = ended()) return reason;
    return error;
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
