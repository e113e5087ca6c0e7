#pragma once

// Reads the table `vyx.bar` that the configuration script leaves behind into a `BarConfig`.
//
// Every key is optional and no table is ever rejected: a missing key, a value of the wrong kind
// or out of range, or a read whose metamethod raises an error leaves the field at its fallback.
// Keys are read with ordinary indexing (metamethods apply); lists and maps are walked with
// `next`. Every read happens inside a protected call, so no Lua error escapes.
//
// The functions take the stack index of a table and leave the stack as they found it.

#include <lua.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/types.hpp"

namespace vindle::config {

// Steps after the script ran: takes the global `vyx` (whatever table the script left there) and
// its `bar`. A table gives the record; nil or any other value gives nothing (logged). Throws
// Error ("Lua error: {}") when `vyx` is not a table or a read raises an error. NaN and
// infinities given where whole numbers belong go to `non_finite` when given.
std::optional<BarConfig> read_vyx_bar(lua_State* state,
                                      std::vector<NonFiniteNumber>* non_finite = nullptr);

// Starts from `BarConfig{}` and replaces what the table gives. Logs the result at debug level.
// NaN and infinities given where whole numbers belong go to `non_finite` when given.
BarConfig parse_bar_config(lua_State* state, int index,
                           std::vector<NonFiniteNumber>* non_finite = nullptr);

// `top`, `right`, `bottom`, `left`, each 0.0 when unusable.
Padding parse_padding(lua_State* state, int index);

// The values in traversal order, each a text (numbers in their text form). When any key is not
// an integer or any value not a text, the list is empty.
std::vector<std::string> parse_string_array(lua_State* state, int index);

// Starts from `ModulesConfig{}` and replaces what the table gives; `quick_settings` and
// `status` are never read.
ModulesConfig parse_modules_config(lua_State* state, int index);

// Builds the style from the table alone: no underline unless the table has one.
WorkspaceStateStyle parse_workspace_style(lua_State* state, int index);

}  // namespace vindle::config
