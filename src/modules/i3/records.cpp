#include "modules/i3/records.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace vindle::modules::i3 {
namespace {

// Reads member `key` (object form) or element `index` (array form) of one workspace record.
const nlohmann::json& field(const nlohmann::json& record, const char* key, std::size_t index) {
  if (record.is_object()) {
    const auto found = record.find(key);
    if (found == record.end()) throw Error(fmt::format("missing field `{}`", key));
    return *found;
  }
  if (index >= record.size()) {
    throw Error(fmt::format("invalid length {}, expected struct I3Workspace with 6 elements",
                            record.size()));
  }
  return record[index];
}

[[noreturn]] void wrong_type(const char* key, const nlohmann::json& value, const char* expected) {
  throw Error(
      fmt::format("invalid type: {} for `{}`, expected {}", value.type_name(), key, expected));
}

std::int32_t read_i32(const nlohmann::json& record, const char* key, std::size_t index) {
  const nlohmann::json& value = field(record, key, index);
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(number);
    }
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= std::numeric_limits<std::int32_t>::min()) {
      return static_cast<std::int32_t>(number);
    }
  } else {
    wrong_type(key, value, "i32");
  }
  throw Error(fmt::format("invalid value: {} for `{}`, expected i32", value.dump(), key));
}

std::string read_string(const nlohmann::json& record, const char* key, std::size_t index) {
  const nlohmann::json& value = field(record, key, index);
  if (!value.is_string()) wrong_type(key, value, "a string");
  return value.get<std::string>();
}

bool read_bool(const nlohmann::json& record, const char* key, std::size_t index) {
  const nlohmann::json& value = field(record, key, index);
  if (!value.is_boolean()) wrong_type(key, value, "a boolean");
  return value.get<bool>();
}

}  // namespace

std::vector<I3Workspace> parse_workspaces(std::string_view json) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
  if (!document.is_array()) {
    throw Error(fmt::format("invalid type: {}, expected a sequence", document.type_name()));
  }
  std::vector<I3Workspace> records;
  records.reserve(document.size());
  for (const nlohmann::json& element : document) {
    if (!element.is_object() && !element.is_array()) {
      throw Error(
          fmt::format("invalid type: {}, expected struct I3Workspace", element.type_name()));
    }
    if (element.is_array() && element.size() > 6) {
      throw Error(fmt::format("invalid length {}, expected 6 elements", element.size()));
    }
    I3Workspace record;
    record.num = read_i32(element, "num", 0);
    record.name = read_string(element, "name", 1);
    record.visible = read_bool(element, "visible", 2);
    record.focused = read_bool(element, "focused", 3);
    record.urgent = read_bool(element, "urgent", 4);
    record.output = read_string(element, "output", 5);
    records.push_back(std::move(record));
  }
  return records;
}

WorkspaceState workspace_state(const I3Workspace& workspace) {
  if (workspace.urgent) return WorkspaceState::Urgent;
  if (workspace.focused) return WorkspaceState::Focused;
  if (workspace.visible) return WorkspaceState::Visible;
  return WorkspaceState::Hidden;
}

}  // namespace vindle::modules::i3
