#include "response.hpp"

#include <array>

namespace vindle::ctl {
namespace {

using nlohmann::json;

// Deeper values are refused: printing them back would recurse once per level and a reply of a
// megabyte of brackets would overflow the stack.
constexpr int kMaxNesting = 128;

// Fills `response` from the three fields; false when one has the wrong type.
bool take_fields(const json* success, const json* error, const json* data, IpcResponse& response) {
  if (success == nullptr || !success->is_boolean()) return false;
  response.success = success->get<bool>();
  if (error != nullptr && !error->is_null()) {
    if (!error->is_string()) return false;
    response.error = error->get<std::string>();
  }
  if (data != nullptr && !data->is_null()) response.data = *data;
  return true;
}

}  // namespace

std::optional<IpcResponse> parse_response(std::string_view line) {
  bool refused = false;
  std::array<bool, 3> seen{};  // success, error, data among the top-level keys
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& value) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxNesting) {
      refused = true;
      return false;  // keep nothing of it
    }
    if (event == json::parse_event_t::key && depth == 1 && value.is_string()) {
      const auto& key = value.get_ref<const std::string&>();
      for (std::size_t i = 0; const char* name : {"success", "error", "data"}) {
        if (key == name) {
          refused = refused || seen[i];
          seen[i] = true;
        }
        ++i;
      }
    }
    return true;
  };
  const json value = json::parse(line.begin(), line.end(), watch, /*allow_exceptions=*/false);
  if (refused || value.is_discarded()) return std::nullopt;

  IpcResponse response;
  if (value.is_object()) {
    const auto field = [&](const char* key) -> const json* {
      const auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    if (!take_fields(field("success"), field("error"), field("data"), response)) {
      return std::nullopt;
    }
    return response;
  }
  if (value.is_array() && value.size() == 3) {
    if (!take_fields(&value[0], &value[1], &value[2], response)) return std::nullopt;
    return response;
  }
  return std::nullopt;
}

}  // namespace vindle::ctl
