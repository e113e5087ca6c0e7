#include "modules/window_title.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/x_inspect.hpp"
#include "support/x_server.hpp"
#include "util/log.hpp"
#include "util/process.hpp"

namespace vindle::modules {
namespace {

using spdlog::level::info;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text.append(piece);
  return text;
}

// One property value as a client would set it.
struct Value {
  std::string name;
  std::string type;
  std::string bytes;  // format 8
};

// Plays the other clients and the window manager: creates windows with titles and sets the
// root's _NET_ACTIVE_WINDOW, on a connection of its own.
class WindowTitleTest : public ::testing::Test {
 protected:
  xcb_atom_t atom(std::string_view name) { return test::intern_atom(wm_.get(), name); }

  xcb_window_t create_window(const std::vector<Value>& values = {}) {
    const xcb_window_t w = xcb_generate_id(wm_.get());
    xcb_create_window(wm_.get(), XCB_COPY_FROM_PARENT, w, root(), 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    for (const auto& v : values) set_text(w, v);
    test::round_trip(wm_.get());
    return w;
  }

  void set_text(xcb_window_t w, const Value& v) {
    xcb_change_property(wm_.get(), XCB_PROP_MODE_REPLACE, w, atom(v.name), atom(v.type), 8,
                        static_cast<std::uint32_t>(v.bytes.size()), v.bytes.data());
    test::round_trip(wm_.get());
  }

  // Sets the root's _NET_ACTIVE_WINDOW to `items` of type `type`.
  void set_active(const std::vector<std::uint32_t>& items, std::string_view type = "WINDOW") {
    xcb_change_property(wm_.get(), XCB_PROP_MODE_REPLACE, root(), atom("_NET_ACTIVE_WINDOW"),
                        atom(type), 32, static_cast<std::uint32_t>(items.size()), items.data());
    test::round_trip(wm_.get());
  }
  void activate(xcb_window_t w) { set_active({w}); }

  void destroy(xcb_window_t w) {
    xcb_destroy_window(wm_.get(), w);
    test::round_trip(wm_.get());
  }

  xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(wm_.get())).data->root; }

  static std::string shown(const WindowTitleModule& module) {
    const auto output = module.output();
    return output.blocks.size() == 1 ? output.blocks[0].text : "<not one block>";
  }

  test::XvfbServer server_;
  x11::XcbConnectionPtr wm_ = server_.connect();
};

TEST_F(WindowTitleTest, ShowsTheActiveWindowsTitleOrTheEmptyText) {
  const std::string cut_in_a_character = repeat("a", 4095) + "\u00e9";  // 4097 bytes
  struct Case {
    const char* what;
    std::vector<Value> values;
    std::string shown;
  };
  const Case cases[] = {
      {"UTF-8 name",
       {{"_NET_WM_NAME", "UTF8_STRING", "Gr\u00fc\u00dfe \u2014 \u4e16\u754c"}},
       "Gr\u00fc\u00dfe \u2014 \u4e16\u754c"},
      {"net name wins",
       {{"_NET_WM_NAME", "UTF8_STRING", "net"}, {"WM_NAME", "STRING", "icccm"}},
       "net"},
      {"Latin-1 WM_NAME only", {{"WM_NAME", "STRING", "caf\xE9"}}, "caf\u00e9"},
      {"UTF-8 in WM_NAME", {{"WM_NAME", "STRING", "caf\xC3\xA9"}}, "caf\u00e9"},
      {"invalid net name",
       {{"_NET_WM_NAME", "UTF8_STRING", "bad\xFF"}, {"WM_NAME", "STRING", "fallback"}},
       "fallback"},
      {"net name cut inside a character at 4096 bytes",
       {{"_NET_WM_NAME", "UTF8_STRING", cut_in_a_character}, {"WM_NAME", "STRING", "short"}},
       "short"},
      {"empty net name", {{"_NET_WM_NAME", "UTF8_STRING", ""}, {"WM_NAME", "STRING", "w"}}, "w"},
      {"COMPOUND_TEXT WM_NAME ignored",
       {{"_NET_WM_NAME", "UTF8_STRING", "net"}, {"WM_NAME", "COMPOUND_TEXT", "ct"}},
       "net"},
      {"COMPOUND_TEXT WM_NAME only", {{"WM_NAME", "COMPOUND_TEXT", "ct"}}, "Desktop"},
      {"net name of type STRING", {{"_NET_WM_NAME", "STRING", "s"}}, "Desktop"},
      {"no title", {}, "Desktop"},
      {"60 characters",
       {{"_NET_WM_NAME", "UTF8_STRING", repeat("x", 60)}},
       repeat("x", 49) + "\u2026"},
      {"50 characters", {{"_NET_WM_NAME", "UTF8_STRING", repeat("x", 50)}}, repeat("x", 50)},
      {"50 two-byte characters",
       {{"_NET_WM_NAME", "UTF8_STRING", repeat("\u00e9", 50)}},
       repeat("\u00e9", 50)},
      {"60 Latin-1 characters",
       {{"WM_NAME", "STRING", repeat("\xE9", 60)}},
       repeat("\u00e9", 49) + "\u2026"},
  };
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());
  for (const auto& c : cases) {
    // Between two cases the bar shows the desktop, so every case is a change.
    set_active({0});
    module.update();
    ASSERT_EQ(shown(module), "Desktop") << c.what;
    activate(create_window(c.values));
    EXPECT_EQ(module.update(), c.shown != "Desktop") << c.what;
    EXPECT_EQ(shown(module), c.shown) << c.what;
  }
}

TEST_F(WindowTitleTest, WithoutAnActiveWindowShowsTheEmptyText) {
  const xcb_window_t titled = create_window({{"_NET_WM_NAME", "UTF8_STRING", "titled"}});
  struct Case {
    const char* what;
    std::vector<std::uint32_t> items;
    std::string type;
  };
  const Case cases[] = {
      {"empty", {}, "WINDOW"},
      {"id 0", {0}, "WINDOW"},
      {"two items, the first 0", {0, titled}, "WINDOW"},
      {"of type CARDINAL", {titled}, "CARDINAL"},
      {"a window that never existed", {0x7fffff0}, "WINDOW"},
  };
  config::WindowTitleConfig config;
  config.empty_text = "(none)";
  WindowTitleModule module(config, server_.display());
  EXPECT_TRUE(module.update());  // no _NET_ACTIVE_WINDOW at all
  EXPECT_EQ(shown(module), "(none)");
  for (const auto& c : cases) {
    activate(titled);
    EXPECT_TRUE(module.update()) << c.what;
    EXPECT_EQ(shown(module), "titled") << c.what;
    set_active(c.items, c.type);
    EXPECT_TRUE(module.update()) << c.what;
    EXPECT_EQ(shown(module), "(none)") << c.what;
  }
  // Only the first item is read.
  set_active({titled, 0});
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), "titled");
}

TEST_F(WindowTitleTest, ReportsAChangeOnlyWhenTheShownTextChanges) {
  const xcb_window_t editor = create_window({{"_NET_WM_NAME", "UTF8_STRING", "notes.txt"}});
  const xcb_window_t twin = create_window({{"WM_NAME", "STRING", "notes.txt"}});
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());

  activate(editor);
  EXPECT_TRUE(module.update());
  EXPECT_FALSE(module.update());  // read again, same text
  activate(twin);                 // another window, same title
  EXPECT_FALSE(module.update());
  EXPECT_EQ(shown(module), "notes.txt");

  // The active window renames itself: seen on the next update without a focus change.
  set_text(twin, {"WM_NAME", "STRING", "notes.txt *"});
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), "notes.txt *");

  // The active window goes away before the window manager moves the focus.
  destroy(twin);
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), "Desktop");
  activate(editor);
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), "notes.txt");
}

TEST_F(WindowTitleTest, ReadsAtMost4096BytesOfATitle) {
  config::WindowTitleConfig config;
  config.max_length = 10000;
  WindowTitleModule module(config, server_.display());
  activate(create_window({{"_NET_WM_NAME", "UTF8_STRING", repeat("\u00e9", 3000)}}));
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), repeat("\u00e9", 2048));
  activate(create_window({{"WM_NAME", "STRING", repeat("b", 5000)}}));
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), repeat("b", 4096));
}

TEST_F(WindowTitleTest, ConnectsToTheDisplayOfTheEnvironment) {
  test::ScopedEnv display("DISPLAY", server_.display());
  log::Capture logs;
  WindowTitleModule module(config::WindowTitleConfig{});
  EXPECT_TRUE(logs.has(info, "WindowTitle: connected to X11"));
  EXPECT_EQ(logs.messages().size(), 1u);
  activate(create_window({{"_NET_WM_NAME", "UTF8_STRING", "from DISPLAY"}}));
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), "from DISPLAY");
}

TEST_F(WindowTitleTest, ALostServerLeavesTheEmptyText) {
  ignore_sigpipe();  // as the daemon does: a write to the dead server must not kill the process
  log::Capture logs;
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());
  activate(create_window({{"_NET_WM_NAME", "UTF8_STRING", "doomed"}}));
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), "doomed");
  wm_.reset();
  server_.stop();
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), "Desktop");
  EXPECT_FALSE(module.update());
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"WindowTitle: connected to X11"});
}

}  // namespace
}  // namespace vindle::modules
