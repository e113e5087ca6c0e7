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
    EXPECT_EQ(workspace_state(w), c.state) << c.visible << c.focused << c.urgent;
  }
}

}  // namespace
}  // namespace vindle::modules::i3
