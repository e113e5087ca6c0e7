// The window title module under a real i3 on a private X server: i3 moves the focus and sets the
// root's _NET_ACTIVE_WINDOW; the test's own client names its windows.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "modules/window_title.hpp"
#include "support/i3_process.hpp"
#include "support/module_input.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/x_inspect.hpp"
#include "support/x_server.hpp"

namespace vindle::modules {
namespace {

// Plays an application through client_ while i3 manages its windows. A round trip on client_
// proves only that the server has handled the client's own requests; i3 reacts later, on its own
// connection. A step that changes the focus therefore also needs wait_for_active() before the
// module is updated.
class WindowTitleWithI3 : public ::testing::Test {
 protected:
  // A mapped top-level window, which i3 manages and focuses.
  xcb_window_t open_window(const std::string& name_property, const std::string& type,
                           const std::string& title) {
    const xcb_window_t w = xcb_generate_id(client_.get());
    xcb_create_window(client_.get(), XCB_COPY_FROM_PARENT, w, root(), 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Named before it is mapped, so the title is already there when i3 focuses the window.
    rename(w, name_property, type, title);
    xcb_map_window(client_.get(), w);
    test::round_trip(client_.get());
    return w;
  }

  void rename(xcb_window_t w, const std::string& name_property, const std::string& type,
              const std::string& title) {
    // The bytes go out as they are, with no conversion: the type names the encoding, and the
    // caller must pass a title that fits it or is meant not to.
    xcb_change_property(client_.get(), XCB_PROP_MODE_REPLACE, w,
                        test::intern_atom(client_.get(), name_property),
                        test::intern_atom(client_.get(), type), 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    test::round_trip(client_.get());
  }

  std::optional<xcb_window_t> active_window() {
    const auto value = test::read_property(client_.get(), root(), "_NET_ACTIVE_WINDOW");
    // No property, a list that is not exactly one item and the id 0 all count as no active window,
    // so callers need not care which form i3 uses.
    if (!value || value->items32().size() != 1 || value->items32()[0] == 0) return std::nullopt;
    return value->items32()[0];
  }

  // Waits until the server holds i3's new _NET_ACTIVE_WINDOW.
  void wait_for_active(std::optional<xcb_window_t> window) {
    // A failed ASSERT leaves only this helper, not the test, so the checks of the step still run
    // after it. The log of i3 is printed with the failure.
    ASSERT_TRUE(test::wait_until([&] { return active_window() == window; })) << i3_.log();
  }

  xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(client_.get())).data->root; }

  static std::string shown(const WindowTitleModule& module) {
    return module.output().blocks.at(0).text;
  }

  // The order counts: i3 needs the display and the directory, and on destruction the client and i3
  // go before the two they depend on.
  test::XvfbServer server_;
  test::TempDir dir_;
  test::I3Process i3_{server_.display(), dir_.path()};
  x11::XcbConnectionPtr client_ = server_.connect();
};

// Each change is shown by the first update after it has reached the server.
TEST_F(WindowTitleWithI3, ShowsRetitledAndNewlyFocusedWindowsOnTheNextUpdate) {
  // Filled in by the first steps and captured by reference, so later steps act on the same
  // windows. The steps cannot be reordered or run alone.
  xcb_window_t editor = XCB_WINDOW_NONE;
  xcb_window_t shell = XCB_WINDOW_NONE;
  const auto close = [&](xcb_window_t w) {
    xcb_destroy_window(client_.get(), w);
    test::round_trip(client_.get());
  };
  struct Step {
    const char* what;
    std::function<void()> change;  // returns once the server holds the change
    std::string shown;
  };
  const Step steps[] = {
      {"a window opens and i3 focuses it",
       [&] {
         editor = open_window("_NET_WM_NAME", "UTF8_STRING", "notes.txt");
         wait_for_active(editor);
       },
       "notes.txt"},
      {"it renames itself",
       [&] { rename(editor, "_NET_WM_NAME", "UTF8_STRING", "notes.txt \u2022 edited"); },
       "notes.txt \u2022 edited"},
      {"a second window, titled by a Latin-1 WM_NAME only, takes the focus",
       [&] {
         // 0xE9 is é in Latin-1 but not valid UTF-8 on its own; the module has to show it as the
         // two-byte UTF-8 character.
         shell = open_window("WM_NAME", "STRING", "caf\xE9");
         wait_for_active(shell);
       },
       "caf\u00e9"},
      {"it renames itself", [&] { rename(shell, "WM_NAME", "STRING", "make -j8"); }, "make -j8"},
      {"the window no longer focused renames itself",
       [&] { rename(editor, "_NET_WM_NAME", "UTF8_STRING", "notes.txt"); }, "make -j8"},
      {"i3 moves the focus back",
       [&] {
         // The command selects by X window id. The focus reaches _NET_ACTIVE_WINDOW some time
         // after it is sent, hence the wait.
         i3_.msg("[id=" + std::to_string(editor) + "] focus");
         wait_for_active(editor);
       },
       "notes.txt"},
      {"the focused window closes and i3 focuses the other",
       [&] {
         close(editor);
         wait_for_active(shell);
       },
       "make -j8"},
      {"the last window closes",
       [&] {
         close(shell);
         wait_for_active(std::nullopt);
       },
       "Desktop"},
  };
  WindowTitleModule module(config::WindowTitleConfig{}, server_.display());
  // The first update reports a change even though no window is open yet: the empty text itself is
  // new.
  EXPECT_TRUE(test::update_as_daemon(module));
  EXPECT_EQ(shown(module), "Desktop");
  for (const auto& step : steps) {
    const std::string before = shown(module);
    step.change();
    // The expected result follows from the texts: when the unfocused editor renames itself, "make
    // -j8" stays on show and the update must return false.
    EXPECT_EQ(test::update_as_daemon(module), step.shown != before) << step.what;
    EXPECT_EQ(shown(module), step.shown) << step.what;
    // A second update with nothing new must be quiet, which shows that the first one consumed the
    // whole change.
    EXPECT_FALSE(test::update_as_daemon(module)) << step.what;
  }
}

}  // namespace
}  // namespace vindle::modules
