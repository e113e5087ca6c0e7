// The workspace records of GET_WORKSPACES replies.

#include "modules/i3/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_i3_server.hpp"
#include "util/error.hpp"

namespace vindle::modules::i3 {
namespace {

using test::i3_workspace_json;

TEST(I3Workspaces, ParsesObjectsAndArrays) {
  // A record may be an object or an array holding num, name, visible, focused, urgent and output
  // in that order. The numbers include both ends of the 32-bit range, and spaces around the list
  // are accepted.
  const auto records = parse_workspaces(" [" + i3_workspace_json(3, "web", true, false, true) +
                                        R"(, [-2147483648, "min", false, true, false, "HDMI-1"],
          {"num":2147483647,"name":"max","visible":false,"focused":false,"urgent":false,
           "output":"x","extra":[1,{"deep":null}]}] )");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].num, 3);
  EXPECT_EQ(records[0].name, "web");
  EXPECT_TRUE(records[0].visible);
  EXPECT_FALSE(records[0].focused);
  EXPECT_TRUE(records[0].urgent);
  EXPECT_EQ(records[0].output, "screen");
  EXPECT_EQ(records[1].num, -2147483648);
  EXPECT_TRUE(records[1].focused);
  EXPECT_EQ(records[1].output, "HDMI-1");
  EXPECT_EQ(records[2].num, 2147483647);
  EXPECT_TRUE(parse_workspaces("[]").empty());
}

// Several cases put a good record ahead of the fault, so returning the records read so far would
// fail here. Values are not converted: 1 is no boolean and "1" is no number. The integers lie one
// past either end of the 32-bit range, and an array record must have exactly six elements.
TEST(I3Workspaces, RejectsWholeReplyOnAnyBadRecord) {
  const std::string good = i3_workspace_json(1, "1", true, true, false);
  const std::string cases[] = {
      R"({"num":1})",  // not an array
      "[" + good + "] x",
      "[" + good + ",",
      "[" + good + R"(, {"num":2,"name":"2","visible":true,"focused":false,"output":"o"}])",
      R"([{"num":2147483648,"name":"a","visible":true,"focused":true,"urgent":false,"output":"o"}])",
      R"([{"num":-2147483649,"name":"a","visible":true,"focused":true,"urgent":false,"output":"o"}])",
      R"([{"num":1.5,"name":"a","visible":true,"focused":true,"urgent":false,"output":"o"}])",
      R"([{"num":"1","name":"a","visible":true,"focused":true,"urgent":false,"output":"o"}])",
      R"([{"num":1,"name":"a","visible":1,"focused":true,"urgent":false,"output":"o"}])",
      R"([{"num":1,"name":"a","visible":true,"focused":true,"urgent":false,"output":null}])",
      R"([[1, "a", true, true, false]])",
      R"([[1, "a", true, true, false, "o", 7]])",
      "[1]",
  };
  for (const std::string& json : cases) EXPECT_THROW(parse_workspaces(json), Error) << json;
}

// Every fault names where the reader found it: after the last byte it read, columns counted in
// bytes from 1.
TEST(I3Workspaces, EveryFaultNamesLineAndColumn) {
  // A valid ending shared by many cases, so that the fault in front of it is the only one in the
  // record.
  const std::string rest = R"("visible":true,"focused":true,"urgent":false,"output":"o"})";
  const std::string long_name(2000, 'x');
  struct Case {
    std::string json;
    std::string message;
  };
  // In [{"num":"1" the bad string ends at byte 11, hence column 11; 2147483648 in the same place
  // ends at 18. An object where a string belongs is reported at its opening brace, a missing field
  // at the brace that closes the record, and a surplus array element at its first byte. Columns
  // start again after a newline, and empty input gives column 0. The 2000-character string is
  // quoted up to 1023 characters, yet its column is 8 + 2002 = 2010.
  const Case cases[] = {
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 0"},
      {R"({"num":1})", "invalid type: map, expected a sequence at line 1 column 1"},
      {" 5 ", "invalid type: integer `5`, expected a sequence at line 1 column 2"},
      {"[1]", "invalid type: integer `1`, expected struct I3Workspace at line 1 column 2"},
      {R"([{"num":1,"name":"a","visible":true,"focused":true,"output":"o"}])",
       "missing field `urgent` at line 1 column 64"},
      {R"([{"num":"1","name":"a",)" + rest + "]",
       R"(invalid type: string "1", expected i32 at line 1 column 11)"},
      {R"([{"num":2147483648,"name":"a",)" + rest + "]",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
      {R"([{"num":-2147483649,"name":"a",)" + rest + "]",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 19"},
      {R"([{"num":1.5,"name":"a",)" + rest + "]",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 11"},
      {R"([{"num":1,"name":"a","visible":1,"focused":true,"urgent":false,"output":"o"}])",
       "invalid type: integer `1`, expected a boolean at line 1 column 32"},
      {R"([{"num":1,"name":{"x":1},)" + rest + "]",
       "invalid type: map, expected a string at line 1 column 18"},
      {R"([{"num":1,"name":"a","visible":true,"focused":true,"urgent":false,"output":null}])",
       "invalid type: null, expected a string at line 1 column 79"},
      {R"([{"num":1,"num":2,"name":"a",)" + rest + "]",
       "duplicate field `num` at line 1 column 15"},
      {R"([[1, "a", true, true, false]])",
       "invalid length 5, expected struct I3Workspace with 6 elements at line 1 column 28"},
      {R"([[1, "a", true, true, false, "o", 7]])", "trailing characters at line 1 column 35"},
      {R"([[1, "a", true, true, false, "o", []]])", "trailing characters at line 1 column 35"},
      {"[\n  {\"num\": 1,\n   \"name\": true}]",
       "invalid type: boolean `true`, expected a string at line 3 column 15"},
      {R"([{"num":1,"name":"a",)" + rest + "] x",
       "syntax error while parsing value - invalid literal; last read: '\"o\"}] x'; expected "
       "end of input at line 1 column 82"},
      {R"([{"num":1,"name":"a",)" + rest + ",",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 80"},
      // A long value is named in part; where it ends is still said.
      {R"([{"num":")" + long_name + R"(","name":"a",)" + rest + "]",
       "invalid type: string \"" + long_name.substr(0, 1023) +
           "\u2026, expected i32 at line 1 "
           "column 2010"},
  };
  for (const Case& c : cases) {
    try {
      parse_workspaces(c.json);
      // Without this a case that parses would skip the catch block and pass unnoticed.
      ADD_FAILURE() << "parsed: " << c.json;
    } catch (const Error& e) {
      // The full text is compared, so a change in wording or position fails the test, where the
      // rejection test above asks just for an Error.
      EXPECT_EQ(e.full(), c.message) << c.json;
    }
  }
}

// Unknown members stand before, between and after the known ones, and their nested brackets must
// not end the record early. A null is fine in "floating" because that value is skipped, whereas a
// null "output" is rejected.
TEST(I3Workspaces, MembersNoRecordHasAreReadOver) {
  const auto records = parse_workspaces(
      R"([{"rect":{"x":[1,{"y":[]}]},"num":4,"id":[[{}]],"name":"n","nodes":[],)"
      R"("visible":false,"focused":true,"urgent":false,"output":"o","floating":null}])");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].num, 4);
  EXPECT_EQ(records[0].name, "n");
  EXPECT_TRUE(records[0].focused);
}

// The flags are tested in the order urgent, focused, visible, and the first one set decides. A
// workspace with all three is therefore Urgent, and one that is visible and focused is Focused.
TEST(I3Workspaces, StateRule) {
  struct Case {
    bool visible, focused, urgent;
    WorkspaceState state;
  };
  const Case cases[] = {
      {true, true, true, WorkspaceState::Urgent},    {false, false, true, WorkspaceState::Urgent},
      {true, true, false, WorkspaceState::Focused},  {true, false, false, WorkspaceState::Visible},
      {false, false, false, WorkspaceState::Hidden},
  };
  for (const Case& c : cases) {
    I3Workspace w;
    w.visible = c.visible;
    w.focused = c.focused;
    w.urgent = c.urgent;
    // On failure the three flags print as digits in the order visible, focused, urgent, so 110
    // means visible and focused but not urgent.
    EXPECT_EQ(workspace_state(w), c.state) << c.visible << c.focused << c.urgent;
  }
}

}  // namespace
}  // namespace vindle::modules::i3
