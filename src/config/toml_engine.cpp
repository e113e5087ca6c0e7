/*
 * Supplies the untemplated half of the TOML engine: raising failures, wording their messages, and
 * reading scalars, string lists and enumeration names. A reader tests the node's kind, then either
 * delivers the value or leaves through fail, which throws ReadFailure. The failure starts with a
 * message and a region; the callers it passes on its way out add their keys and fill in a missing
 * position. An output is assigned only once its value has been accepted, so a refused value leaves
 * it as it was.
 */
#include "config/toml_engine.hpp"

#include <fmt/format.h>

#include <limits>

#include "util/debug_text.hpp"
#include "util/float_text.hpp"

namespace vindle::config::toml_detail {

// Keys arrive from the innermost outwards while the exception unwinds, so each goes to the front:
// `width`, then `graph`, then `cpu` ends as cpu, graph, width.
void ReadFailure::add_key(std::string_view key) {
  key_path_.insert(key_path_.begin(), std::string(key));
}

void ReadFailure::default_region(const toml::source_region& region) {
  if (region_.begin.line == 0) region_ = region;
}

void fail(std::string message, const toml::source_region& region) {
  throw ReadFailure(std::move(message), region);
}

namespace {

// How a "found" part names a kind where the value itself is not shown.
std::string_view kind_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "datetime";
  }
}

// One name gives "`a`", two give "`a` or `b`", three give "one of `a`, `b`, `c`".
std::string backquoted_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::size_t variant_index(std::string_view text, std::span<const std::string_view> names,
                          const toml::source_region& region) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  fail(fmt::format("unknown variant `{}`, expected {}", text, backquoted_list(names)), region);
}

// Takes TOML integers only, so 5.0 is refused as the wrong kind.
template <class T>
T read_unsigned(const toml::node& node, std::string_view kind) {
  const auto* integer = node.as_integer();
  if (!integer) fail_type(node, kind);
  const std::int64_t value = integer->get();
  // The sign is tested first because -1 cast to 64 bits unsigned would become the largest value
  // and pass as a u64. For u16, 65535 passes and 65536 fails.
  if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) {
    fail(fmt::format("invalid value: integer `{}`, expected {}", value, kind), node.source());
  }
  return static_cast<T>(value);
}

}  // namespace

// Unlike kind_name, this shows the value of a scalar. A date-time is called a map because
// read_record treats it as a table without known keys.
std::string found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + debug_quote(node.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", decimal_text(node.as_floating_point()->get()));
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
      return "sequence";
    default:  // tables and date-times alike
      return "map";
  }
}

void fail_type(const toml::node& node, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", found(node), expected), node.source());
}

void fail_missing(std::string_view key, const toml::node& where) {
  fail(fmt::format("missing field `{}`", key), where.source());
}

void fail_length(std::size_t given, std::string_view record, std::size_t fields,
                 const toml::node& where) {
  fail(fmt::format("invalid length {}, expected struct {} with {} elements", given, record, fields),
       where.source());
}

bool is_date_time(const toml::node& node) {
  return node.is_date() || node.is_time() || node.is_date_time();
}

// The entries point into `table`, which must outlive them. Keys with equal positions keep the
// table's own order, since the sort is stable.
std::vector<Entry> ordered_entries(const toml::table& table) {
  std::vector<Entry> entries;
  entries.reserve(table.size());
  for (const auto& [key, value] : table) entries.push_back({&key, &value});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const auto& pa = a.key->source().begin;
    const auto& pb = b.key->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

// With "top" among the names, the string "top" and the table { top = {} } give the same index.
std::size_t read_variant(const toml::node& node, std::span<const std::string_view> names) {
  if (const auto* text = node.as_string()) return variant_index(text->get(), names, node.source());
  const auto* table = node.as_table();
  if (!table) fail("wanted string or table", node.source());
  if (table->empty()) fail("wanted exactly 1 element, found 0 elements", node.source());
  if (table->size() > 1) fail("wanted exactly 1 element, more than 1 element", node.source());
  const Entry entry = ordered_entries(*table).front();
  const toml::node& value = *entry.value;
  // The name is checked before its value, so an unknown name is reported first, at the key's
  // position.
  const std::size_t index = variant_index(entry.key->str(), names, entry.key->source());
  if (const auto* inner = value.as_table()) {
    if (!inner->empty()) fail("expected empty table", value.source());
  } else if (const auto* inner_array = value.as_array()) {
    if (!inner_array->empty()) fail("expected empty array", value.source());
  } else {
    fail(fmt::format("expected table, found {}", kind_name(value)), value.source());
  }
  return index;
}

void read_value(std::uint16_t& out, const toml::node& node) {
  out = read_unsigned<std::uint16_t>(node, "u16");
}

void read_value(std::uint32_t& out, const toml::node& node) {
  out = read_unsigned<std::uint32_t>(node, "u32");
}

void read_value(std::uint64_t& out, const toml::node& node) {
  out = read_unsigned<std::uint64_t>(node, "u64");
}

// An integer is accepted as well, so a file may say 5 for 5.0. Beyond 2^53 the conversion may
// round.
void read_value(double& out, const toml::node& node) {
  if (const auto* real = node.as_floating_point()) {
    out = real->get();
  } else if (const auto* integer = node.as_integer()) {
    out = static_cast<double>(integer->get());
  } else {
    fail_type(node, "f64");
  }
}

void read_value(bool& out, const toml::node& node) {
  const auto* boolean = node.as_boolean();
  if (!boolean) fail_type(node, "a boolean");
  out = boolean->get();
}

void read_value(std::string& out, const toml::node& node) {
  const auto* text = node.as_string();
  if (!text) fail_type(node, "a string");
  out = text->get();
}

// Overload resolution prefers this function to the template for lists of records.
void read_value(std::vector<std::string>& out, const toml::node& node) {
  const auto* array = node.as_array();
  if (!array) fail_type(node, "a sequence");
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const auto& element : *array) read_value(texts.emplace_back(), element);
  out = std::move(texts);
}

}  // namespace vindle::config::toml_detail
