// The quick-settings button against a fake panel daemon on a Unix socket in a private runtime
// directory: the request lines, how replies are matched, what the button shows, clicks, status
// polls, and peers that hang, babble or belong to someone else.

#include "modules/quick_settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/types.hpp"
#include "modules/registry.hpp"
#include "support/foreign_listener.hpp"
#include "support/full_backlog.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_socket_server.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vindle::modules {
namespace {

using namespace std::chrono_literals;

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;
using test::ScriptedSocketServer;
using test::ServerScript;

constexpr std::string_view kOpen = "{\"success\":true,\"visible\":true}\n";
constexpr std::string_view kClosed = "{\"success\":true,\"visible\":false}\n";
// Status carries no coordinates, unlike toggle, so this one line matches a status request whatever
// position the caller passed.
constexpr std::string_view kStatusRequest = "{\"command\":\"status\"}\n";

// The colour expected when the probe for a frame finds no usable panel daemon, whichever icon is
// on show.
const render::Color kGrey = render::Color::from_hex("#555555");

// The connections that sent something: probes connect and hang up without a word.
std::vector<std::string> requests(const std::vector<std::string>& transcripts) {
  std::vector<std::string> sent;
  for (const auto& t : transcripts) {
    // Drawing the button opens a connection only to see whether somebody answers, and that leaves
    // an empty transcript. Dropping those lets a test compare the real requests without counting
    // frames.
    if (!t.empty()) sent.push_back(t);
  }
  return sent;
}

// A private runtime directory that the panel socket path points into.
class QuickSettings : public ::testing::Test {
 protected:
  std::filesystem::path socket() const { return runtime_.path() / "pelmora.sock"; }
  // The server listens only while the returned object lives, so callers keep it in a variable, and
  // they end its scope when the daemon should be gone or another one needs the same path.
  ScriptedSocketServer serve(std::string_view reply) const {
    return ScriptedSocketServer(socket(), ServerScript::replying(std::string(reply)));
  }

  // Must be declared before env_, whose initialiser reads this directory's path. Destruction runs
  // in reverse, so the variable is restored before the directory goes.
  test::TempDir runtime_;
  test::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.str()};
  // Gathers records for the whole test unless cleared, so a check at the end also covers what
  // earlier steps logged.
  log::Capture log_;
};

// Returns a placeholder for a successful result, so a prefix check on the message fails with
// readable text instead of reading a variant member that isn't there.
std::string error_of(const PanelResult& result) {
  const auto* error = std::get_if<std::string>(&result);
  return error ? *error : "(no error)";
}

TEST(PelmoraSocketPath, RuntimeDirectoryWhenAbsoluteElseTmp) {
  // A trailing slash must not be doubled. A relative or empty value counts the same as an unset
  // variable, shown here as nullopt, and leads to /tmp.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"/run/user/1000", "/run/user/1000/pelmora.sock"},
      {"/run/user/1000/", "/run/user/1000/pelmora.sock"},
      {std::nullopt, "/tmp/pelmora.sock"},
      {"run/user", "/tmp/pelmora.sock"},
      {"", "/tmp/pelmora.sock"},
  };
  for (const auto& [value, path] : cases) {
    test::ScopedEnv env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(pelmora_socket_path(), path) << value.value_or("(unset)");
  }
}

TEST_F(QuickSettings, SendsOneRequestLinePerConnection) {
  auto server = serve(kOpen);
  // The toggles cover a negative coordinate and both ends of the 32-bit range, which must be
  // written as plain decimals. The status call passes 7 and 8 to show that they are left out of
  // its line.
  EXPECT_EQ(send_pelmora_command_at("toggle", -5, 120), PanelResult(true));
  EXPECT_EQ(send_pelmora_command_at("toggle", -2147483648, 2147483647), PanelResult(true));
  EXPECT_EQ(send_pelmora_command_at("status", 7, 8), PanelResult(true));
  EXPECT_EQ(
      server.transcripts(3),
      (std::vector<std::string>{"{\"command\":\"toggle\",\"x\":-5,\"y\":120}\n",
                                "{\"command\":\"toggle\",\"x\":-2147483648,\"y\":2147483647}\n",
                                std::string(kStatusRequest)}));
  EXPECT_TRUE(log_.has(debug, "pelmora response: {\"success\":true,\"visible\":true}"));
  // The rest is everything after "visible": and includes the line feed, whereas the response
  // record above it has lost its own.
  EXPECT_TRUE(log_.has(debug, "Parsed visible=true from rest=true}\n"));
}

TEST_F(QuickSettings, RepliesAreMatchedAsText) {
  const std::string padded_to_limit = [] {
    std::string line = "{\"success\":true,\"visible\":true}";
    // Fills the line up to one byte below the limit; the line feed then makes the reply exactly
    // kMaxPanelReply bytes long, the longest that is still accepted.
    line.resize(kMaxPanelReply - 1, ' ');
    return line + "\n";
  }();
  // The reply is searched as text and not parsed as JSON. So "truely" counts as true because it
  // starts with true, while a blank or a quote before true gives false. A missing visible field
  // also means false, but without the exact success text in the first line the command has failed.
  const std::pair<std::string, PanelResult> cases[] = {
      {std::string(kOpen), true},
      {std::string(kClosed), false},
      {"{\"success\":true,\"visible\":truely}", true},  // no line feed: up to the end
      {"{\"success\":true,\"visible\": true}\n", false},
      {"{\"success\":true,\"visible\":\"true\"}\n", false},
      {"{\"success\":true}\n", false},
      // The first "visible": anywhere wins.
      {"{\"success\":true,\"panel\":{\"visible\":true},\"visible\":false}\n", true},
      {"{\"success\":true,\"visible\":false}\n{\"visible\":true}\n", false},
      {padded_to_limit, true},
      {"{\"success\":false,\"visible\":true}\n", std::string("Command failed")},
      {"{\"success\": true,\"visible\":true}\n", std::string("Command failed")},
      {"{\"visible\":true}\n{\"success\":true}\n", std::string("Command failed")},
      {"", std::string("Command failed")},
      {"\n", std::string("Command failed")},
      {"hello there\n", std::string("Command failed")},
      {"\x01\x02\x7f\n", std::string("Command failed")},
  };
  for (const auto& [reply, result] : cases) {
    // Made anew in each round, so each exchange meets its own reply, and gone before the next
    // round's server takes the same path.
    auto server = serve(reply);
    EXPECT_EQ(send_pelmora_command_at("status", 0, 0), result) << reply.substr(0, 80);
  }
  EXPECT_TRUE(log_.has(debug, "No visible field in response"));
  EXPECT_TRUE(log_.has(debug, "Parsed visible=false from rest= true}\n"));
  // The rest shown is cut to whole characters.
  auto server = serve("{\"success\":true,\"visible\":true\u00e9\u00e9\u00e9\u00e9}\n");
  // The expected record keeps three of the four accented letters: 4 bytes for true plus 3 times 2
  // make 10 bytes. The cut falls between characters, so the log stays valid UTF-8.
  EXPECT_EQ(send_pelmora_command_at("status", 0, 0), PanelResult(true));
  EXPECT_TRUE(log_.has(debug, "Parsed visible=true from rest=true\u00e9\u00e9\u00e9"));
}

TEST_F(QuickSettings, UnreadableRepliesFail) {
  std::string oversized = "{\"success\":true,\"visible\":true";
  // The text before the padding would count as success with an open panel, so only the length can
  // make this reply fail. The second row is a single byte over the limit.
  oversized.append(kMaxPanelReply, ' ');
  oversized += "}\n";
  const std::pair<std::string, std::string> cases[] = {
      {oversized, "Failed to read response: reply longer than 65536 bytes"},
      {std::string(kMaxPanelReply + 1, 'x'),
       "Failed to read response: reply longer than 65536 bytes"},
      {"{\"success\":true,\"visible\":true,\"x\":\"\xff\"}\n",
       "Failed to read response: reply is not valid UTF-8"},
      {"{\"success\":true,\"visible\":true,\"x\":\"\xc3\"}\n",
       "Failed to read response: reply is not valid UTF-8"},
  };
  // Both UTF-8 rows also hold the success and visible texts, so the encoding has to be checked
  // before anything is matched. FF never occurs in UTF-8, and C3 needs a continuation byte where a
  // quote follows.
  for (const auto& [reply, error] : cases) {
    auto server = serve(reply);
    EXPECT_EQ(send_pelmora_command_at("status", 0, 0), PanelResult(error)) << reply.size();
  }
}

TEST_F(QuickSettings, NothingToTalkTo) {
  EXPECT_EQ(send_pelmora_command_at("status", 0, 0), PanelResult("pelmora daemon not running"));
  EXPECT_FALSE(pelmora_reachable());

  // An ordinary file at the path exists but can't be connected to. Only the start of the message
  // is compared, since the rest depends on the system's error; rfind with position 0 is a prefix
  // test.
  runtime_.write("pelmora.sock", "not a socket");
  EXPECT_EQ(error_of(send_pelmora_command_at("status", 0, 0)).rfind("Failed to connect: ", 0), 0u);
  EXPECT_FALSE(pelmora_reachable());
  // The path has to be free again before a socket can be created there.
  std::filesystem::remove(socket());

  // Leaves a socket file with no listener behind it, so connecting is refused. The file's
  // existence alone must not make the panel count as reachable.
  test::make_stale_socket(socket());
  EXPECT_EQ(send_pelmora_command_at("toggle", 1, 1),
            PanelResult("Failed to connect: Connection refused (os error 111)"));
  EXPECT_FALSE(pelmora_reachable());
}

TEST_F(QuickSettings, UnknownCommandIsRefusedUnsent) {
  auto server = serve(kOpen);
  EXPECT_EQ(send_pelmora_command_at("open", 0, 0), PanelResult("Unknown command: open"));
  EXPECT_EQ(send_pelmora_command_at("status", 0, 0), PanelResult(true));
  // The filter drops connections without text, so this asserts that the unknown command sent
  // nothing, not that no connection was opened for it.
  EXPECT_EQ(requests(server.transcripts(2)), std::vector<std::string>{std::string(kStatusRequest)});
}

// Builds the block that the module should produce. Comparing whole blocks also catches a change in
// style or minimum width, not only in text or colour.
render::Block button(std::string text, render::Color color) {
  render::BlockStyle style = text_style(color);
  style.min_width = 32.0;
  return render::Block{style, std::move(text)};
}

// By default the closed and the open button show the same symbol, so a wrong choice of icon would
// go unnoticed without these two words.
config::QuickSettingsConfig distinct_icons() {
  config::QuickSettingsConfig config;
  config.icon = "closed";
  config.icon_active = "open";
  return config;
}

// A panel daemon that hangs costs each exchange its time-out, never more.
TEST_F(QuickSettings, HungPanelDaemonIsBounded) {
  {
    ScriptedSocketServer silent(socket(), ServerScript::silent());
    EXPECT_EQ(send_pelmora_command_at("status", 0, 0),
              PanelResult("Failed to read response: Connection timed out (os error 110)"));
    // The request did arrive, so the time-out came from waiting for the reply and not from
    // connecting or sending.
    EXPECT_EQ(silent.transcripts(1), std::vector<std::string>{std::string(kStatusRequest)});
  }
  {
    // Answers, but too slowly to finish within the time-out.
    ScriptedSocketServer slow(socket(), ServerScript::trickling(std::string(kOpen), 50ms));
    // Pieces that keep arriving do not extend the wait: the reply as a whole has to be there
    // before the time-out ends.
    EXPECT_EQ(send_pelmora_command_at("status", 0, 0),
              PanelResult("Failed to read response: Connection timed out (os error 110)"));
  }
}

// A panel daemon that never accepts, with its listen backlog full: a connect would have to wait
// for room. The probe made for every frame says "not available" at once instead.
TEST_F(QuickSettings, AFullBacklogIsNotAvailableAtOnce) {
  const test::FullBacklogListener listener(socket());
  // A precondition: with room left in the backlog the connect would succeed at once and the timing
  // below would prove nothing.
  ASSERT_TRUE(listener.full());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pelmora_reachable());
  // Half the time-out leaves slack for a busy machine and still tells an immediate answer from one
  // that waited. The command below, unlike the probe, does wait for room and reports a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPanelExchangeTimeout / 2);
  EXPECT_EQ(send_pelmora_command_at("status", 0, 0),
            PanelResult("Failed to connect: Connection timed out (os error 110)"));
  QuickSettingsModule module(distinct_icons());
  EXPECT_EQ(module.output().blocks, std::vector{button("closed", kGrey)});
}

TEST_F(QuickSettings, WithoutPanelDaemonTheButtonIsGreyAndClicksWarn) {
  QuickSettingsModule module(distinct_icons());
  EXPECT_EQ(module.name(), "quick_settings");
  EXPECT_EQ(module.interval(), 5000u);
  EXPECT_EQ(module.output().blocks, std::vector{button("closed", kGrey)});
  module.on_click(1, 0, 10, 20);
  EXPECT_TRUE(log_.has(info, "Quick settings on_click: button=1, screen=(10, 20)"));
  EXPECT_TRUE(log_.has(warn, "Failed to toggle panel: pelmora daemon not running"));
  EXPECT_FALSE(module.visible());
  // The failed click left the panel recorded as closed, and a closed panel is not polled, so there
  // is nothing to redraw.
  EXPECT_FALSE(module.update());
}

TEST_F(QuickSettings, ClicksToggleAndPollsFollowThePanel) {
  QuickSettingsModule module(distinct_icons());
  const render::Color closed = render::Color::from_hex("#abb2bf");
  const render::Color open = render::Color::from_hex("#61afef");
  {
    auto server = serve(kOpen);
    EXPECT_EQ(module.output().blocks, std::vector{button("closed", closed)});
    EXPECT_FALSE(module.update());  // closed: nothing asked
    // The right button toggles just as the left one does. The state then comes from the reply,
    // which says the panel is open.
    module.on_click(3, 0, 640, 12);
    EXPECT_TRUE(module.visible());
    EXPECT_TRUE(log_.has(info, "Quick settings panel visible=true at (640, 12)"));
    EXPECT_EQ(module.output().blocks, std::vector{button("open", open)});
    EXPECT_FALSE(module.update());  // asked, still open
    EXPECT_TRUE(module.visible());
    // Four connections are expected: a probe for each of the two output() calls, the toggle, and
    // one status poll. The update() made while the panel was closed adds none, and the filter
    // leaves the two that sent a line.
    EXPECT_EQ(requests(server.transcripts(4)),
              (std::vector<std::string>{"{\"command\":\"toggle\",\"x\":640,\"y\":12}\n",
                                        std::string(kStatusRequest)}));
  }
  // The panel daemon gone: the icon stays open but greys; failed polls are silent.
  EXPECT_EQ(module.output().blocks, std::vector{button("open", kGrey)});
  // A poll that fails says nothing about the panel, so the open state is kept and no redraw is
  // asked for.
  EXPECT_FALSE(module.update());
  EXPECT_TRUE(module.visible());
  {
    ScriptedSocketServer silent(socket(), ServerScript::silent());
    EXPECT_FALSE(module.update());
    EXPECT_TRUE(module.visible());
  }
  // Covers both kinds of failed poll above, the missing daemon and the silent one, because the
  // capture has not been cleared since the test began.
  EXPECT_FALSE(log_.contains("Failed"));

  // Closed from elsewhere: one redraw, then no more questions.
  auto server = serve(kClosed);
  EXPECT_TRUE(module.update());
  EXPECT_TRUE(log_.has(debug, "Quick settings sync: panel closed externally"));
  EXPECT_FALSE(module.visible());
  EXPECT_FALSE(module.update());
  // Sent directly as a marker: had the update() before it asked for the status, that request would
  // be second in the transcripts instead of this toggle.
  EXPECT_EQ(send_pelmora_command_at("toggle", 0, 0), PanelResult(false));
  EXPECT_EQ(requests(server.transcripts(2)),
            (std::vector<std::string>{std::string(kStatusRequest),
                                      "{\"command\":\"toggle\",\"x\":0,\"y\":0}\n"}));
}

TEST_F(QuickSettings, ClickOutcomes) {
  struct Case {
    bool visible_before;
    std::string reply;
    std::uint8_t button;
    bool visible_after;
    std::string line;  // the line after the on_click line; none when empty
  };
  // The reply decides the state, not the click: an answer without a visible field leaves the panel
  // closed, and a failure keeps whatever was there before. Buttons 2 and 8 are logged but send
  // nothing.
  const Case cases[] = {
      {true, std::string(kClosed), 1, false, "Quick settings panel visible=false at (5, -6)"},
      {false, "{\"success\":true}\n", 3, false, "Quick settings panel visible=false at (5, -6)"},
      {true, "{\"success\":false}\n", 1, true, "Failed to toggle panel: Command failed"},
      {false, "{\"success\":false}\n", 3, false, "Failed to toggle panel: Command failed"},
      {false, std::string(kOpen), 2, false, ""},
      {true, std::string(kClosed), 8, true, ""},
  };
  for (const auto& c : cases) {
    QuickSettingsModule module(distinct_icons());
    if (c.visible_before) {
      auto opener = serve(kOpen);
      module.on_click(1, 0, 0, 0);
      ASSERT_TRUE(module.visible());
    }
    // Forgets the lines written by the opening click, which would otherwise be taken for those of
    // the click under test.
    log_.clear();
    auto server = serve(c.reply);
    module.on_click(c.button, 0, 5, -6);
    EXPECT_EQ(module.visible(), c.visible_after) << unsigned{c.button};
    // The button is an 8-bit integer, which would be streamed as a character; the conversion makes
    // it print as a number.
    std::vector<std::string> expected_log{
        fmt::format("Quick settings on_click: button={}, screen=(5, -6)", unsigned{c.button})};
    if (!c.line.empty()) expected_log.push_back(c.line);
    std::vector<std::string> logged;
    for (const auto& record : log_.records()) {
      // The exchange itself is logged at debug level, so only info and above are compared.
      if (record.level >= info) logged.push_back(record.message);
    }
    EXPECT_EQ(logged, expected_log) << unsigned{c.button};

    // A marker request after the click: connections are served in order, so a request sent by
    // the click would come before it.
    send_pelmora_command_at("status", 0, 0);
    std::vector<std::string> expected_requests{std::string(kStatusRequest)};
    if (c.button == 1 || c.button == 3) {
      expected_requests.insert(expected_requests.begin(),
                               "{\"command\":\"toggle\",\"x\":5,\"y\":-6}\n");
    }
    EXPECT_EQ(server.transcripts(expected_requests.size()), expected_requests)
        << unsigned{c.button};
  }
}

TEST_F(QuickSettings, ConfiguredColoursAndTheirFallbacks) {
  struct Case {
    std::string foreground;
    std::string active_foreground;
    render::Color closed;
    render::Color open;
  };
  // The short form #f00 is read as full red. Words that aren't colours give fixed ones instead:
  // white for the closed button and a blue for the open one.
  const Case cases[] = {
      {"#102030", "#f00", render::Color::from_hex("#102030"), render::Color{1, 0, 0, 1}},
      {"white-ish", "nope", render::Color{1, 1, 1, 1}, render::Color{0.38, 0.68, 0.93, 1}},
  };
  for (const auto& c : cases) {
    config::QuickSettingsConfig config;
    config.foreground = c.foreground;
    config.active_foreground = c.active_foreground;
    QuickSettingsModule module(config);
    // Has to be listening before output() is called, since without an answer the button turns grey
    // whatever colours are configured.
    auto server = serve(kOpen);
    EXPECT_EQ(module.output().blocks, std::vector{button("\u2699", c.closed)});
    module.on_click(1, 0, 0, 0);
    EXPECT_EQ(module.output().blocks, std::vector{button("\u2699", c.open)});
  }
}

TEST_F(QuickSettings, DisabledDrawsNothingAndAsksNothing) {
  config::QuickSettingsConfig config;
  config.enabled = false;
  QuickSettingsModule module(config);
  auto server = serve(kOpen);
  EXPECT_TRUE(module.output().blocks.empty());
  EXPECT_FALSE(module.update());
  EXPECT_EQ(send_pelmora_command_at("status", 0, 0), PanelResult(true));
  // The transcripts are compared unfiltered, so a bare probe by the disabled module would show up
  // as an empty first entry.
  EXPECT_EQ(server.transcripts(1), std::vector<std::string>{std::string(kStatusRequest)});
}

TEST_F(QuickSettings, TheRegistryBuildsIt) {
  config::BarConfig config;
  config.modules_left = {};
  config.modules_center = {};
  config.modules_right = {"quick_settings"};
  const auto registry = ModuleRegistry::from_config(config);
  ASSERT_TRUE(registry.has_module("quick_settings"));
  const auto outputs = registry.outputs_for(config.modules_right);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].output.blocks, std::vector{button("\u2699", kGrey)});
}

// The fallback directory is shared by every user: a socket there is believed only when it is
// served by us or by root.
TEST(QuickSettingsTmpFallback, OnlyOurOwnOrRootsPanelDaemonIsBelieved) {
  const std::filesystem::path path = "/tmp/pelmora.sock";
  // Looks at the entry itself without following links, so a dangling link also counts as existing.
  // The test then leaves alone a socket that may belong to a running panel daemon.
  if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
    GTEST_SKIP() << path << " already exists";
  }
  const test::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  {
    ScriptedSocketServer ours(path, ServerScript::replying(std::string(kOpen)));
    EXPECT_TRUE(pelmora_reachable());
    EXPECT_EQ(send_pelmora_command_at("status", 0, 0), PanelResult(true));
  }
  // The part above has already run by now; without root the test ends here and is reported as
  // skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";

  // Takes over the path that the first server gave up at the end of its block. The peer's user id,
  // 65534, appears in the error texts expected below.
  const test::ForeignListener foreign(path, 65534);
  ASSERT_TRUE(foreign.ready());
  EXPECT_FALSE(pelmora_reachable());
  EXPECT_EQ(send_pelmora_command_at("status", 0, 0),
            PanelResult("Failed to connect: socket is served by another user (uid 65534)"));
  log::Capture log;
  QuickSettingsModule module(config::QuickSettingsConfig{});
  EXPECT_EQ(module.output().blocks, std::vector{button("\u2699", kGrey)});
  module.on_click(1, 0, 0, 0);
  EXPECT_TRUE(log.has(
      warn,
      "Failed to toggle panel: Failed to connect: socket is served by another user (uid 65534)"));
  EXPECT_FALSE(module.visible());
}

}  // namespace
}  // namespace vindle::modules
