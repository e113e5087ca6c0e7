/*
 * Supplies the log name of a position and the default shadow colour.
 */
#include "config/types.hpp"

namespace vindle::config {

std::string_view debug_name(Position position) {
  return position == Position::Bottom ? "Bottom" : "Top";
}

std::string default_shadow_color() { return "#00000080"; }

}  // namespace vindle::config
