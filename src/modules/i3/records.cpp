// The GET_WORKSPACES reply is read as a stream of JSON events (nlohmann's SAX parser) rather than
// as a document, so that every fault, of the syntax or of the records, is reported with where the
// reader was when it found it: " at line {} column {}" after the last byte it consumed (columns
// count bytes from 1; column 0 right after a line feed).

#include "modules/i3/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "util/debug_text.hpp"
#include "util/error.hpp"

namespace vindle::modules::i3 {
namespace {

using Json = nlohmann::json;

// The members of a record, in the order of the array form.
enum Field : std::size_t { kNum, kName, kVisible, kFocused, kUrgent, kOutput, kFieldCount };
constexpr std::array<const char*, kFieldCount> kFieldNames = {"num",     "name",   "visible",
                                                              "focused", "urgent", "output"};

// Hands the text to the parser a byte at a time and notes how far it has read, so that each
// event can be placed. The parser reads one byte past a number before it reports it.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *furthest_ = std::max(*furthest_, ++at_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// Reads the records from the parser's events. Every handler returns false at the first fault,
// which ends the parse.
class RecordReader {
 public:
  RecordReader(std::string_view text, const char* const& furthest)
      : text_(text), furthest_(furthest) {}

  std::vector<I3Workspace> take_records() { return std::move(records_); }
  // The first fault found, position included.
  const std::optional<std::string>& fault() const { return fault_; }

  // --- nlohmann's SAX interface ---

  bool null() {
    return scalar([] { return std::string("null"); },
                  [](I3Workspace&, Field) { return Taken::WrongType; });
  }
  bool boolean(bool value) {
    const auto describe = [&] { return fmt::format("boolean `{}`", value); };
    return scalar(describe, [&](I3Workspace& record, Field field) {
      bool* target = field == kVisible   ? &record.visible
                     : field == kFocused ? &record.focused
                     : field == kUrgent  ? &record.urgent
                                         : nullptr;
      if (!target) return Taken::WrongType;
      *target = value;
      return Taken::Stored;
    });
  }
  bool number_integer(Json::number_integer_t value) { return integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return integer(value); }
  bool number_float(Json::number_float_t, const std::string& source) {
    at_number_end();
    return scalar([&] { return fmt::format("floating point `{}`", capped(source)); },
                  [](I3Workspace&, Field) { return Taken::WrongType; });
  }
  bool string(std::string& value) {
    const auto describe = [&] { return fmt::format("string {}", capped(debug_quote(value))); };
    return scalar(describe, [&](I3Workspace& record, Field field) {
      std::string* target = field == kName     ? &record.name
                            : field == kOutput ? &record.output
                                               : nullptr;
      if (!target) return Taken::WrongType;
      *target = std::move(value);
      return Taken::Stored;
    });
  }
  bool binary(Json::binary_t&) { return fail("invalid type: byte array, expected a value"); }

  bool start_object(std::size_t) { return open("map", true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open("sequence", false); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    if (skipping_ > 0) return true;
    const auto known = std::find(kFieldNames.begin(), kFieldNames.end(), name);
    field_ = known == kFieldNames.end()
                 ? std::nullopt
                 : std::optional<Field>(static_cast<Field>(known - kFieldNames.begin()));
    if (field_ && seen_[*field_]) return fail(fmt::format("duplicate field `{}`", name));
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>": the position
    // is given again below, as for every other fault.
    std::string_view what = e.what();
    if (const auto id_end = what.find("] "); id_end != std::string_view::npos) {
      what.remove_prefix(id_end + 2);
    }
    if (what.starts_with("parse error")) {
      if (const auto colon = what.find(": "); colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
      }
    }
    // The parser counts the end of the text as one more byte read.
    fault_ = fmt::format("{}{}", capped(what), position_of(std::min(position, text_.size())));
    return false;
  }

 private:
  // Where the reader is: before the reply's list, in it, or in one record (either form).
  enum class Level { Reply, List, Object, Array };
  // What became of a value given to a field.
  enum class Taken { Stored, WrongType, OutOfRange };

  static const char* expected(Field field) {
    switch (field) {
      case kNum:
        return "i32";
      case kName:
      case kOutput:
        return "a string";
      default:
        return "a boolean";
    }
  }

  // " at line {} column {}" for the first `consumed` bytes of the text.
  std::string position_of(std::size_t consumed) const {
    const std::string_view read = text_.substr(0, consumed);
    const auto line = std::count(read.begin(), read.end(), '\n') + 1;
    const auto last_break = read.rfind('\n');
    const std::size_t column =
        last_break == std::string_view::npos ? consumed : consumed - last_break - 1;
    return fmt::format(" at line {} column {}", line, column);
  }
  std::size_t consumed() const {
    return static_cast<std::size_t>(furthest_ - text_.data()) - lookahead_;
  }

  bool fail(std::string_view what) {
    fault_ = fmt::format("{}{}", what, position_of(consumed()));
    return false;
  }

  // The parser reports a number once it has read the byte after it: the number ends at its last
  // digit.
  void at_number_end() {
    const std::size_t read = static_cast<std::size_t>(furthest_ - text_.data());
    lookahead_ = read > 0 && !std::isdigit(static_cast<unsigned char>(text_[read - 1])) ? 1 : 0;
  }

  template <class Integer>
  bool integer(Integer value) {
    at_number_end();
    const auto describe = [&] { return fmt::format("integer `{}`", value); };
    return scalar(describe, [&](I3Workspace& record, Field field) {
      if (field != kNum) return Taken::WrongType;
      if (!std::in_range<std::int32_t>(value)) return Taken::OutOfRange;
      record.num = static_cast<std::int32_t>(value);
      return Taken::Stored;
    });
  }

  // A value that is neither a list nor a map. `assign(record, field)` stores it in the field it
  // belongs to, or says why it cannot; `describe()` names it in a fault.
  template <class Describe, class Assign>
  bool scalar(Describe describe, Assign assign) {
    const bool ok = take_scalar(describe, assign);
    lookahead_ = 0;
    return ok;
  }

  template <class Describe, class Assign>
  bool take_scalar(Describe describe, Assign assign) {
    if (skipping_ > 0) return true;
    switch (level_) {
      case Level::Reply:
        return fail(fmt::format("invalid type: {}, expected a sequence", describe()));
      case Level::List:
        return fail(fmt::format("invalid type: {}, expected struct I3Workspace", describe()));
      case Level::Object:
      case Level::Array:
        break;
    }
    const std::optional<Field> field = next_field();
    if (!field) return level_ == Level::Object || fail("trailing characters");
    switch (assign(record_, *field)) {
      case Taken::Stored:
        seen_[*field] = true;
        return true;
      case Taken::OutOfRange:
        return fail(fmt::format("invalid value: {}, expected {}", describe(), expected(*field)));
      case Taken::WrongType:
        break;
    }
    return fail(fmt::format("invalid type: {}, expected {}", describe(), expected(*field)));
  }

  // The field the next value of a record fills: the last key's (nothing for a key no record
  // has) or the next position of the array form (nothing past the sixth).
  std::optional<Field> next_field() {
    if (level_ == Level::Object) return std::exchange(field_, std::nullopt);
    if (position_ == kFieldCount) return std::nullopt;
    return static_cast<Field>(position_++);
  }

  bool open(const char* shown, bool is_map) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    switch (level_) {
      case Level::Reply:
        if (is_map) return fail("invalid type: map, expected a sequence");
        level_ = Level::List;
        return true;
      case Level::List:
        record_ = I3Workspace{};
        seen_ = {};
        field_.reset();
        position_ = 0;
        level_ = is_map ? Level::Object : Level::Array;
        return true;
      case Level::Object:
      case Level::Array:
        break;
    }
    const std::optional<Field> field = next_field();
    if (field) return fail(fmt::format("invalid type: {}, expected {}", shown, expected(*field)));
    if (level_ == Level::Array) return fail("trailing characters");
    skipping_ = 1;  // a member no record has: read over it
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    switch (level_) {
      case Level::Reply:
        return true;
      case Level::List:
        level_ = Level::Reply;
        return true;
      case Level::Object:
        for (std::size_t field = 0; field < kFieldCount; ++field) {
          if (!seen_[field]) return fail(fmt::format("missing field `{}`", kFieldNames[field]));
        }
        break;
      case Level::Array:
        if (position_ < kFieldCount) {
          return fail(fmt::format("invalid length {}, expected struct I3Workspace with 6 elements",
                                  position_));
        }
        break;
    }
    records_.push_back(std::move(record_));
    level_ = Level::List;
    return true;
  }

  std::string_view text_;
  const char* const& furthest_;
  std::size_t lookahead_ = 0;  // the byte after a number, read before it was reported
  std::optional<std::string> fault_;
  std::vector<I3Workspace> records_;

  Level level_ = Level::Reply;
  int skipping_ = 0;  // depth inside a member no record has
  I3Workspace record_;
  std::array<bool, kFieldCount> seen_{};
  std::optional<Field> field_;  // object form: the field of the last key
  std::size_t position_ = 0;    // array form: the next element's field
};

}  // namespace

std::vector<I3Workspace> parse_workspaces(std::string_view json) {
  const char* furthest = json.data();
  RecordReader reader(json, furthest);
  const bool parsed =
      Json::sax_parse(CountingIterator(json.data(), &furthest),
                      CountingIterator(json.data() + json.size(), &furthest), &reader);
  if (reader.fault()) throw Error(*reader.fault());
  if (!parsed) throw Error("invalid JSON");
  return reader.take_records();
}

WorkspaceState workspace_state(const I3Workspace& workspace) {
  if (workspace.urgent) return WorkspaceState::Urgent;
  if (workspace.focused) return WorkspaceState::Focused;
  if (workspace.visible) return WorkspaceState::Visible;
  return WorkspaceState::Hidden;
}

}  // namespace vindle::modules::i3
