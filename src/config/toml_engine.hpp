#pragma once

// The engine of the TOML reader: how one TOML value becomes one field value or one record.
// Internal to the reader: include it from the reader's own .cpp files only (it pulls in toml++).
//
// Every reader takes a toml++ node and either fills its output or throws ReadFailure. A record is
// described once (its name and its fields in declaration order) and read by `read_record`:
// - a table or inline table is walked in document order; keys the record does not know are
//   skipped unseen; a failure below a key gets that key in front of its key path; after the walk
//   the first required key that was not given fails;
// - an array (also an array of tables) gives its elements to the fields in declaration order;
//   surplus elements are never read; a short array fails only when a required field is left out;
// - a date-time reads like a table holding none of the keys;
// - any other value is of the wrong kind.
// A record starts from its default member initializers, which are the values of missing keys.

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.hpp"

namespace vindle::config::toml_detail {

// The first failure of a reading. The entry turns it into a TomlError.
class ReadFailure : public std::exception {
 public:
  ReadFailure(std::string message, const toml::source_region& region)
      : message_(std::move(message)), region_(region) {}
  const char* what() const noexcept override { return message_.c_str(); }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& key_path() const { return key_path_; }
  const toml::source_region& region() const { return region_; }

  // Puts `key` in front of the key path: the failure happened below it.
  void add_key(std::string_view key);
  // Takes `region` when the failure has no position yet.
  void default_region(const toml::source_region& region);

 private:
  std::string message_;
  std::vector<std::string> key_path_;
  toml::source_region region_;
};

[[noreturn]] void fail(std::string message, const toml::source_region& region);

// What a wrong-kind message says was found: `string "x"`, "integer `5`", "sequence", "map", ...
std::string found(const toml::node& node);

// "invalid type: <found>, expected <expected>".
[[noreturn]] void fail_type(const toml::node& node, std::string_view expected);

bool is_date_time(const toml::node& node);

// The entries of a table in the order they stand in the document (toml++ keeps them sorted by
// key, but which failure is reported first and the order of script entries follow the file).
struct Entry {
  const toml::key* key;
  const toml::node* value;
};
std::vector<Entry> ordered_entries(const toml::table& table);

// Runs `read` for the value under `key`; a failure below gets the key in its path and, when it has
// no position yet, the value's (or else the key's) position.
template <class F>
void under_key(const Entry& entry, F&& read) {
  try {
    read();
  } catch (ReadFailure& failure) {
    failure.default_region(entry.value->source());
    failure.default_region(entry.key->source());
    failure.add_key(entry.key->str());
    throw;
  }
}

// An enumeration read directly from a value: a string equal to one of `names`, or a table with one
// entry whose key is one of them and whose value is empty. Returns the index into `names`.
std::size_t read_variant(const toml::node& node, std::span<const std::string_view> names);

// ---- Readers of every field kind (defined next to what they read) ----

void read_value(std::uint16_t& out, const toml::node& node);
void read_value(std::uint32_t& out, const toml::node& node);
void read_value(std::uint64_t& out, const toml::node& node);
void read_value(double& out, const toml::node& node);
void read_value(bool& out, const toml::node& node);
void read_value(std::string& out, const toml::node& node);
void read_value(std::vector<std::string>& out, const toml::node& node);
void read_value(Position& out, const toml::node& node);
void read_value(BackgroundConfig& out, const toml::node& node);
void read_value(std::map<std::string, ScriptConfig>& out, const toml::node& node);

void read_value(Margin& out, const toml::node& node);
void read_value(Padding& out, const toml::node& node);
void read_value(BorderConfig& out, const toml::node& node);
void read_value(ShadowOffset& out, const toml::node& node);
void read_value(ShadowConfig& out, const toml::node& node);
void read_value(AnimationConfig& out, const toml::node& node);
void read_value(SeparatorConfig& out, const toml::node& node);
void read_value(WorkspacesConfig& out, const toml::node& node);
void read_value(WorkspaceStateStyle& out, const toml::node& node);
void read_value(UnderlineConfig& out, const toml::node& node);
void read_value(TransitionConfig& out, const toml::node& node);
void read_value(WindowTitleConfig& out, const toml::node& node);
void read_value(CpuConfig& out, const toml::node& node);
void read_value(GraphConfig& out, const toml::node& node);
void read_value(MemoryConfig& out, const toml::node& node);
void read_value(BatteryConfig& out, const toml::node& node);
void read_value(BatteryIcon& out, const toml::node& node);
void read_value(NetworkConfig& out, const toml::node& node);
void read_value(PulseaudioConfig& out, const toml::node& node);
void read_value(VolumeIcon& out, const toml::node& node);
void read_value(DatetimeConfig& out, const toml::node& node);
void read_value(FilesystemConfig& out, const toml::node& node);
void read_value(TrayConfig& out, const toml::node& node);
void read_value(QuickSettingsConfig& out, const toml::node& node);
void read_value(StatusConfig& out, const toml::node& node);
void read_value(ScriptConfig& out, const toml::node& node);
void read_value(ModulesConfig& out, const toml::node& node);
void read_value(BarConfig& out, const toml::node& node);

// An optional value is present whenever the file gives one; TOML has no value meaning absent.
template <class T>
void read_value(std::optional<T>& out, const toml::node& node) {
  T value{};
  read_value(value, node);
  out = std::move(value);
}

// A list of records: an array or an array of tables, each element read as the record, in order.
template <class T>
void read_value(std::vector<T>& out, const toml::node& node) {
  const auto* array = node.as_array();
  if (!array) fail_type(node, "a sequence");
  std::vector<T> list;
  list.reserve(array->size());
  for (const auto& element : *array) {
    T value{};
    read_value(value, element);
    list.push_back(std::move(value));
  }
  out = std::move(list);
}

// ---- Record descriptions ----

template <class R>
struct Field {
  std::string_view key;
  void (*read)(R& record, const toml::node& value);
  bool required = false;
};

template <auto Member>
struct MemberOf;
template <class R, class T, T R::*Member>
struct MemberOf<Member> {
  using Record = R;
};

inline constexpr bool kRequired = true;

// One field of a record: the key that names it and the member it fills.
template <auto Member>
constexpr Field<typename MemberOf<Member>::Record> field(std::string_view key,
                                                         bool required = false) {
  using R = typename MemberOf<Member>::Record;
  return {key, [](R& record, const toml::node& value) { read_value(record.*Member, value); },
          required};
}

template <class R>
struct RecordDesc {
  std::string_view name;  // as wrong-kind and length messages name the record
  std::span<const Field<R>> fields;
};

[[noreturn]] void fail_missing(std::string_view key, const toml::node& where);
[[noreturn]] void fail_length(std::size_t given, std::string_view record, std::size_t fields,
                              const toml::node& where);

template <class R>
R read_record(const toml::node& node, const RecordDesc<R>& desc) {
  R record{};
  std::vector<bool> given(desc.fields.size());
  const auto check_required = [&] {
    for (std::size_t i = 0; i < desc.fields.size(); ++i) {
      if (desc.fields[i].required && !given[i]) fail_missing(desc.fields[i].key, node);
    }
  };
  if (const auto* table = node.as_table()) {
    for (const auto& entry : ordered_entries(*table)) {
      const std::string_view key = entry.key->str();
      std::size_t i = 0;
      while (i < desc.fields.size() && desc.fields[i].key != key) ++i;
      if (i == desc.fields.size()) continue;
      if (given[i]) fail("duplicate field `" + std::string(key) + "`", entry.key->source());
      under_key(entry, [&] { desc.fields[i].read(record, *entry.value); });
      given[i] = true;
    }
    check_required();
  } else if (const auto* array = node.as_array()) {
    const std::size_t count = std::min(array->size(), desc.fields.size());
    for (std::size_t i = 0; i < count; ++i) {
      const toml::node& element = *array->get(i);
      try {
        desc.fields[i].read(record, element);
      } catch (ReadFailure& failure) {
        failure.default_region(element.source());
        throw;
      }
    }
    for (std::size_t i = count; i < desc.fields.size(); ++i) {
      if (desc.fields[i].required) fail_length(i, desc.name, desc.fields.size(), node);
    }
  } else if (is_date_time(node)) {
    check_required();
  } else {
    fail_type(node, "struct " + std::string(desc.name));
  }
  return record;
}

}  // namespace vindle::config::toml_detail
