/*
 * Checks WindowTitleModule on an Xvfb server without a window manager: the fixture sets titles and
 * _NET_ACTIVE_WINDOW itself, so each state is exact and can also be malformed. A test changes
 * something through wm_, waits for the server to handle it, updates the module, then compares the
 * reported change and the shown text. Most updates go through test::update_as_daemon; one test
 * calls take_input() and update() separately to tell reading from updating. Others cover what the
 * module must not do: ask the server while idle, log more than its connection, or fail when the
 * server is lost.
 */
#include "modules/window_title.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "support/module_input.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"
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
  // Decides with the name whether the module accepts the value: a _NET_WM_NAME of type STRING, for
  // example, is not used.
  std::string type;
  // May hold invalid UTF-8; it is sent unchanged.
  std::string bytes;  // format 8
};

// Plays the other clients and the window manager: creates windows with titles and sets the
// root's _NET_ACTIVE_WINDOW, on a connection of its own.
class WindowTitleTest : public ::testing::Test {
 protected:
  // Atoms belong to the server, not to a connection, so one interned here can be compared with
  // events received on another connection.
  xcb_atom_t atom(std::string_view name) { return test::intern_atom(wm_.get(), name); }

  xcb_window_t create_window(const std::vector<Value>& values = {}) {
    const xcb_window_t w = xcb_generate_id(wm_.get());
    // Never mapped: the module goes by _NET_ACTIVE_WINDOW and the name properties, so the window
    // need not be visible.
    xcb_create_window(wm_.get(), XCB_COPY_FROM_PARENT, w, root(), 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    for (const auto& v : values) set_text(w, v);
    test::round_trip(wm_.get());
    return w;
  }

  void set_text(xcb_window_t w, const Value& v) {
    // An empty value still leaves a property behind, with zero bytes. That differs from deleting
    // it, and both cases are tested.
    xcb_change_property(wm_.get(), XCB_PROP_MODE_REPLACE, w, atom(v.name), atom(v.type), 8,
                        static_cast<std::uint32_t>(v.bytes.size()), v.bytes.data());
    // After the round trip the server has made the change, so an update made from now on is
    // expected to show it.
    test::round_trip(wm_.get());
  }

  // Sets the root's _NET_ACTIVE_WINDOW to `items` of type `type`.
  void set_active(const std::vector<std::uint32_t>& items, std::string_view type = "WINDOW") {
    // Format 32 makes the server count in 32-bit items, so the vector's size is passed, not its
    // bytes. An empty list sets a property that exists but has no items.
    xcb_change_property(wm_.get(), XCB_PROP_MODE_REPLACE, root(), atom("_NET_ACTIVE_WINDOW"),
                        atom(type), 32, static_cast<std::uint32_t>(items.size()), items.data());
    test::round_trip(wm_.get());
  }
  void activate(xcb_window_t w) { set_active({w}); }

  void destroy(xcb_window_t w) {
    // _NET_ACTIVE_WINDOW is left as it was and may go on naming the dead window, as happens when a
    // window closes before the window manager reacts.
    xcb_destroy_window(wm_.get(), w);
    test::round_trip(wm_.get());
  }

  xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(wm_.get())).data->root; }

  static std::string shown(const WindowTitleModule& module) {
    const auto output = module.output();
    // The module must give exactly one block; any other count yields a text that no expectation
    // matches.
    return output.blocks.size() == 1 ? output.blocks[0].text : "<not one block>";
  }

  test::XvfbServer server_;
  x11::XcbConnectionPtr wm_ = server_.connect();
};

TEST_F(WindowTitleTest, ShowsTheActiveWindowsTitleOrTheEmptyText) {
  // Reading stops at 4096 bytes, which leaves 4095 letters and the first half of the two-byte
  // character. That is invalid UTF-8, so the case must fall back to WM_NAME just as the "invalid
  // net name" case does.
  const std::string cut_in_a_character = repeat("a", 4095) + "\u00e9";  // 4097 bytes
  struct Case {
    const char* what;
    std::vector<Value> values;
    std::string shown;
  };
  // A usable _NET_WM_NAME wins, then WM_NAME, then the empty text. WM_NAME of type STRING is taken
  // as UTF-8 if it is valid and as Latin-1 otherwise, so both spellings of "café" look alike. The
  // default limit is 50 characters: 60 become 49 plus an ellipsis, while 50 two-byte characters,
  // 100 bytes, stay whole.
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
    // The result is not checked because it varies: after a case that already showed "Desktop" this
    // update changes nothing.
    test::update_as_daemon(module);
    ASSERT_EQ(shown(module), "Desktop") << c.what;
    activate(create_window(c.values));
    // Cases that end in "Desktop" start from the same text, so they must report no change.
    EXPECT_EQ(test::update_as_daemon(module), c.shown != "Desktop") << c.what;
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
  // Each value is either no usable window id or an id without a window. The second item of {0,
  // titled} is a real window, so showing its title would mean that the module searched past the
  // first item.
  const Case cases[] = {
      {"empty", {}, "WINDOW"},
      {"id 0", {0}, "WINDOW"},
      {"two items, the first 0", {0, titled}, "WINDOW"},
      {"of type CARDINAL", {titled}, "CARDINAL"},
      {"a window that never existed", {0x7fffff0}, "WINDOW"},
  };
  config::WindowTitleConfig config;
  // Differs from the default, so the checks prove that the configured text is used.
  config.empty_text = "(none)";
  WindowTitleModule module(config, server_.display());
  EXPECT_TRUE(test::update_as_daemon(module));  // no _NET_ACTIVE_WINDOW at all
  EXPECT_EQ(shown(module), "(none)");
  for (const auto& c : cases) {
    // Every case starts from a shown title, so that falling back to the empty text is a visible
    // change.
    activate(titled);
    EXPECT_TRUE(test::update_as_daemon(module)) << c.what;
    EXPECT_EQ(shown(module), "titled") << c.what;
    set_active(c.items, c.type);
    EXPECT_TRUE(test::update_as_daemon(module)) << c.what;
    EXPECT_EQ(shown(module), "(none)") << c.what;
  }
  // Only the first item is read.
  set_active({titled, 0});
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "titled");
}

TEST_F(WindowTitleTest, ReportsAChangeOnlyWhenTheShownTextChanges) {
  const xcb_window_t editor = create_window({{"_NET_WM_NAME", "UTF8_STRING", "notes.txt"}});
  // Takes its title from the other property; the module must compare the resulting text, not the
  // window or the property it came from.
  const xcb_window_t twin = create_window({{"WM_NAME", "STRING", "notes.txt"}});
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());

  activate(editor);
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_FALSE(test::update_as_daemon(module));  // read again, same text
  activate(twin);                                // another window, same title
  EXPECT_FALSE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "notes.txt");

  // The active window renames itself: seen on the next update without a focus change.
  set_text(twin, {"WM_NAME", "STRING", "notes.txt *"});
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "notes.txt *");

  // The active window goes away before the window manager moves the focus.
  destroy(twin);
  // _NET_ACTIVE_WINDOW still names the destroyed window here; the title must go all the same.
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "Desktop");
  activate(editor);
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "notes.txt");
}

// The server is asked again only when the title may have changed; every change still shows on the
// update that follows it.
TEST_F(WindowTitleTest, FollowsEveryChangeOnTheNextUpdate) {
  // The WM_NAME stays hidden behind the _NET_WM_NAME until a later case deletes the latter.
  const xcb_window_t editor = create_window(
      {{"_NET_WM_NAME", "UTF8_STRING", "notes.txt"}, {"WM_NAME", "STRING", "notes (icccm)"}});
  const xcb_window_t shell = create_window({{"WM_NAME", "STRING", "shell"}});
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string shown;
  };
  // The cases form one sequence and each builds on the state before it. The shell, for instance,
  // is named "ignored" while the editor is shown, and that text appears only when the focus
  // returns to the shell. When a shown window is destroyed while active, the root's property does
  // not change, so the module must notice the loss of the window itself.
  const Case cases[] = {
      {"focus moves", [&] { activate(shell); }, "shell"},
      {"the shown window renames itself",
       [&] {
         set_text(shell, {"WM_NAME", "STRING", "sh *"});
       },
       "sh *"},
      {"it gains a _NET_WM_NAME",
       [&] {
         // The new property takes precedence over the WM_NAME "sh *", which is still set.
         set_text(shell, {"_NET_WM_NAME", "UTF8_STRING", "sh \u2014 utf"});
       },
       "sh \u2014 utf"},
      {"a window not shown renames itself",
       [&] {
         set_text(editor, {"_NET_WM_NAME", "UTF8_STRING", "draft.txt"});
       },
       "sh \u2014 utf"},
      {"focus moves back", [&] { activate(editor); }, "draft.txt"},
      {"the window left renames itself",
       [&] {
         set_text(shell, {"_NET_WM_NAME", "UTF8_STRING", "ignored"});
       },
       "draft.txt"},
      {"its _NET_WM_NAME is deleted",
       [&] {
         // Deletion must be noticed as well as a new value: the title falls back to the WM_NAME
         // given at creation.
         test::delete_property(wm_.get(), editor, "_NET_WM_NAME");
         test::round_trip(wm_.get());
       },
       "notes (icccm)"},
      {"its WM_NAME is deleted too",
       [&] {
         test::delete_property(wm_.get(), editor, "WM_NAME");
         test::round_trip(wm_.get());
       },
       "Desktop"},
      {"it is named again",
       [&] {
         set_text(editor, {"WM_NAME", "STRING", "back"});
       },
       "back"},
      {"the same window is made active again", [&] { activate(editor); }, "back"},
      {"no active window", [&] { set_active({0}); }, "Desktop"},
      {"a window without a name", [&] { activate(create_window()); }, "Desktop"},
      {"the root itself", [&] { activate(root()); }, "Desktop"},
      {"the root is named",
       [&] {
         // The root is now both the window that carries _NET_ACTIVE_WINDOW and the one whose title
         // is shown, so changes to its name count too.
         set_text(root(), {"WM_NAME", "STRING", "root"});
       },
       "root"},
      {"focus leaves the root", [&] { activate(shell); }, "ignored"},
      {"the root renamed after it lost the focus",
       [&] {
         // The root still has to be followed for focus changes, but its name must no longer reach
         // the bar.
         set_text(root(), {"WM_NAME", "STRING", "root *"});
       },
       "ignored"},
      {"a window that is gone before the update",
       [&] {
         const xcb_window_t brief = create_window({{"WM_NAME", "STRING", "brief"}});
         activate(brief);
         // Created, activated and destroyed before the module looks: it learns of the window only
         // when its title can no longer be read.
         destroy(brief);
       },
       "Desktop"},
      {"focus moves on from it", [&] { activate(editor); }, "back"},
      {"the shown window is destroyed while still active", [&] { destroy(editor); }, "Desktop"},
      {"focus moves on after that", [&] { activate(shell); }, "ignored"},
      {"the shown window is destroyed and no window is active",
       [&] {
         destroy(shell);
         set_active({0});
       },
       "Desktop"},
  };
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());
  activate(editor);
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "notes.txt");
  std::string before = shown(module);
  for (const auto& c : cases) {
    c.change();
    // Expected to be false where the text stays the same, as when a window not shown renames
    // itself or the same window is activated again.
    EXPECT_EQ(test::update_as_daemon(module), c.shown != before) << c.what;
    EXPECT_EQ(shown(module), c.shown) << c.what;
    // Nothing may be left over from the change that would make the next update report it again.
    EXPECT_FALSE(test::update_as_daemon(module)) << c.what;
    before = shown(module);
  }
}

// While nothing changes an update sends no request: with the server grabbed by another client, a
// request would wait for the grab's end.
TEST_F(WindowTitleTest, IdleUpdatesAskTheServerNothing) {
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());
  activate(create_window({{"_NET_WM_NAME", "UTF8_STRING", "idle"}}));
  // Picks up the title before the grab, so that the module has nothing left to ask for.
  EXPECT_TRUE(test::update_as_daemon(module));

  xcb_grab_server(wm_.get());
  // Makes sure that the grab is in force before the first idle update starts.
  test::round_trip(wm_.get());
  // Runs on another thread so that an update stuck on the server fails the test instead of hanging
  // it. This thread leaves the module alone until get() has returned.
  auto idle = std::async(std::launch::async, [&module] {
    int changes = 0;
    for (int i = 0; i < 100; ++i) changes += test::update_as_daemon(module) ? 1 : 0;
    return changes;
  });
  const bool done = idle.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Must come before get(): an update waiting for the server can finish only once the grab is
  // released, and get() would otherwise block for good.
  xcb_ungrab_server(wm_.get());
  test::round_trip(wm_.get());
  EXPECT_TRUE(done) << "an update without a change waited for the server";
  EXPECT_EQ(idle.get(), 0);
  EXPECT_EQ(shown(module), "idle");
}

// The connection is read only when the main loop finds it readable: an update alone takes
// nothing from the socket, even with an event waiting there.
TEST_F(WindowTitleTest, AnUpdateReadsNothingTheMainLoopDidNotFindReadable) {
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());
  const xcb_window_t window = create_window({{"_NET_WM_NAME", "UTF8_STRING", "before"}});
  activate(window);
  EXPECT_TRUE(test::update_as_daemon(module));
  // poll() skips negative descriptors, so with one of those the wait below could only time out.
  ASSERT_GE(module.input_fd(), 0);

  set_text(window, {"_NET_WM_NAME", "UTF8_STRING", "after"});
  // The server has made the change, but its event may still be on the way to the module's socket.
  // Waiting until it is there gives the updates below something they could wrongly read.
  ASSERT_TRUE(test::wait_until([&] {
    pollfd input{module.input_fd(), POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
  }));
  // Repeated, so that an update that reads only now and then is caught as well.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(module.update()) << i;
  EXPECT_EQ(shown(module), "before");
  // This does the reading; the update after it turns what was read into the new text.
  module.take_input();
  EXPECT_TRUE(module.update());
  EXPECT_EQ(shown(module), "after");
}

// The daemon updates the module when its own connection hears of a focus change: by then the
// module's connection has heard of it too.
TEST_F(WindowTitleTest, AFocusChangeTheDaemonHearsOfIsShownByTheUpdateItMakes) {
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());
  // Like the daemon: subscribed to the root after the module was built, before its first update.
  const x11::XcbConnectionPtr daemon = server_.connect();
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Event masks are kept per client, so this subscription does not disturb the module's own on the
  // same root window.
  xcb_change_window_attributes(daemon.get(), root(), XCB_CW_EVENT_MASK, &mask);
  test::round_trip(daemon.get());
  EXPECT_TRUE(test::update_as_daemon(module));

  const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
  const auto heard_of_focus_change = [&] {
    return test::wait_until([&] {
      for (;;) {
        x11::EventPtr event(xcb_poll_for_event(daemon.get()));
        // The queue is empty for now: wait_until tries again until an event comes or it gives up.
        if (!event) return false;
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
        // The mask drops the bit that marks events sent by a client. The type is tested before the
        // atom because the atom field has meaning only in a property event.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && e.atom == active) return true;
      }
    });
  };
  std::vector<xcb_window_t> windows;
  for (int i = 0; i < 20; ++i) {
    // All windows are made beforehand, so the loop below changes nothing but the focus. The titles
    // differ, so each of the 20 updates has a change to report.
    windows.push_back(create_window({{"_NET_WM_NAME", "UTF8_STRING", "w" + std::to_string(i)}}));
  }
  for (int i = 0; i < 20; ++i) {
    // Sent without waiting for the server, as a window manager does.
    xcb_change_property(wm_.get(), XCB_PROP_MODE_REPLACE, root(), active, XCB_ATOM_WINDOW, 32, 1,
                        &windows[static_cast<std::size_t>(i)]);
    // Only sends the request; a round trip here would give the module's connection extra time and
    // hide a late event.
    xcb_flush(wm_.get());
    ASSERT_TRUE(heard_of_focus_change()) << i;
    EXPECT_TRUE(test::update_as_daemon(module)) << i;
    EXPECT_EQ(shown(module), "w" + std::to_string(i));
  }
}

TEST_F(WindowTitleTest, ReadsAtMost4096BytesOfATitle) {
  config::WindowTitleConfig config;
  // Well above the 4096 bytes that are read, so the character limit does not shorten the text
  // first.
  config.max_length = 10000;
  WindowTitleModule module(config, server_.display());
  activate(create_window({{"_NET_WM_NAME", "UTF8_STRING", repeat("\u00e9", 3000)}}));
  EXPECT_TRUE(test::update_as_daemon(module));
  // 3000 two-byte characters are 6000 bytes; the first 4096 hold exactly 2048 whole ones, so
  // nothing is cut in half and the text stays valid.
  EXPECT_EQ(shown(module), repeat("\u00e9", 2048));
  activate(create_window({{"WM_NAME", "STRING", repeat("b", 5000)}}));
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), repeat("b", 4096));
}

TEST_F(WindowTitleTest, ConnectsToTheDisplayOfTheEnvironment) {
  // Must come before the module is built: without a display argument it connects in its
  // constructor, to the display named by DISPLAY.
  test::ScopedEnv display("DISPLAY", server_.display());
  log::Capture logs;
  WindowTitleModule module(config::WindowTitleConfig{});
  EXPECT_TRUE(logs.has(info, "WindowTitle: connected to X11"));
  EXPECT_EQ(logs.messages().size(), 1u);
  activate(create_window({{"_NET_WM_NAME", "UTF8_STRING", "from DISPLAY"}}));
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "from DISPLAY");
}

TEST_F(WindowTitleTest, ALostServerLeavesTheEmptyText) {
  ignore_sigpipe();  // as the daemon does: a write to the dead server must not kill the process
  log::Capture logs;
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());
  activate(create_window({{"_NET_WM_NAME", "UTF8_STRING", "doomed"}}));
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "doomed");
  // Closes the test's own connection while the server still runs; the fixture's helpers cannot be
  // used after this.
  wm_.reset();
  server_.stop();
  // Losing the server counts as one change, from the title to the empty text, and must not throw.
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "Desktop");
  EXPECT_FALSE(test::update_as_daemon(module));
  // The exact list also shows that the loss is not logged, neither when it happens nor on later
  // updates.
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"WindowTitle: connected to X11"});
}

}  // namespace
}  // namespace vindle::modules
