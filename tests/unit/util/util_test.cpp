#include <gtest/gtest.h>

#include <regex>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace vindle {
namespace {

TEST(Error, ContextChainKeepsOutermostFirstAndShowsOnlyIt) {
  try {
    with_context("Failed to connect to X11 display", [] {
      with_context("Failed to connect to X11 server", [] { throw os_error("connect", ENOENT); });
    });
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to connect to X11 display");
    ASSERT_EQ(e.chain().size(), 4u);
    EXPECT_EQ(e.chain()[1], "Failed to connect to X11 server");
    EXPECT_EQ(e.chain()[3], "No such file or directory (os error 2)");
  }
}

TEST(Error, ForeignExceptionsBecomeTheInnermostCause) {
  try {
    with_context("Failed to parse", [] { throw std::runtime_error("bad"); });
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "Failed to parse: bad");
  }
}

TEST(Utf8, StrictCheckAndLossyDecode) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"\u2502\u2026\u2699", true, "\u2502\u2026\u2699"},
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"a\xE2\x94", false, "a\uFFFD"},                          // truncated: one replacement
      {"\xFF"
       "x",
       false, "\uFFFDx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(utf8::decode_lossy(c.bytes), c.lossy);
  }
  EXPECT_EQ(utf8::length("\u2502x"), 2u);
}

TEST(Utf8, LeadingBytesCutBackToAWholeCharacter) {
  const std::string text = "ab\u20ac";  // the euro sign takes bytes 2 to 4
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, text}, {100, text},
  };
  for (const auto& [limit, expected] : cases) {
    EXPECT_EQ(utf8::leading_bytes(text, limit), expected) << limit;
  }
}

TEST(DebugText, QuotesAndEscapesLikeLogLinesShowValues) {
  EXPECT_EQ(debug_quote("a\"b\\c\n\x1b"), "\"a\\\"b\\\\c\\n\\u{1b}\"");
  EXPECT_EQ(debug_list({"cpu", "memory"}), "[\"cpu\", \"memory\"]");
  EXPECT_EQ(debug_list({}), "[]");
}

// Outside values reach a log line whole up to 1 KiB, else cut on a character boundary with "…".
TEST(DebugText, CappedValuesAreCutOnACharacterBoundary) {
  const std::string euro = "\u20ac";  // three bytes
  struct Case {
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"cpu", "cpu"},
      {std::string(1024, 'a'), std::string(1024, 'a')},
      {std::string(1025, 'a'), std::string(1024, 'a') + "\u2026"},
      {std::string(10 * 1024 * 1024, 'm'), std::string(1024, 'm') + "\u2026"},
      // The euro sign takes bytes 1022 to 1024: it does not fit and goes whole.
      {std::string(1022, 'a') + euro + "b", std::string(1022, 'a') + "\u2026"},
      // Bytes 1021 to 1023: it fits; the cut comes after it.
      {std::string(1021, 'a') + euro + "b", std::string(1021, 'a') + euro + "\u2026"},
      {std::string(1021, 'a') + euro, std::string(1021, 'a') + euro},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt::format("{}", capped(c.value)), c.shown) << c.value.size();
  }
  EXPECT_EQ(fmt::format("[{}|{}]", capped("a"), capped(std::string_view("b\n"))), "[a|b\n]");
}

// A peer's text can neither end the log line early nor reach the terminal as an escape: every
// control character is shown escaped, the rest of the text as it came, capped like any value.
TEST(DebugText, PeerTextsHaveTheirControlCharactersEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"org.example.App", "org.example.App"},
      {"forged\n2026-01-01T00:00:00Z  WARN x", "forged\\n2026-01-01T00:00:00Z  WARN x"},
      {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m"},
      {"tab\there\r\x7f", "tab\\there\\r\\u{7f}"},
      {std::string("nul\0end", 7), "nul\\0end"},
      // C1 controls, which some terminals obey too; other non-ASCII text stays.
      {"\xc2\x9b"
       "31m \xc2\x85 caf\xc3\xa9 \xe2\x82\xac",
       "\\u{9b}31m \\u{85} caf\xc3\xa9 \xe2\x82\xac"},
      {std::string(1025, '\n'),
       [] {
         std::string shown;
         for (int i = 0; i < 1024; ++i) shown += "\\n";
         return shown + "\u2026";
       }()},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(fmt::format("{}", escaped(text)), shown) << text;
  }
}

// A child's stderr ends with a line feed that would end the log line twice.
TEST(DebugText, ChildOutputLosesItsFinalLineFeedOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"denied\n", "denied"},
      {"one\ntwo\n", "one\ntwo"},
      {"two\n\n", "two\n"},
      {"none", "none"},
      {"\n", ""},
      {"", ""},
      {std::string(2000, 'e') + "\n", std::string(1024, 'e') + "\u2026"},
  };
  for (const auto& [output, shown] : cases) {
    EXPECT_EQ(fmt::format("{}", capped_output(output)), shown) << output;
  }
}

TEST(Log, FilterAcceptsLevelNamesOnly) {
  EXPECT_EQ(log::parse_filter("warn"), spdlog::level::warn);
  EXPECT_EQ(log::parse_filter("TRACE"), spdlog::level::trace);
  for (const char* bad : {"", "foo", "[", "warning=x"}) {
    EXPECT_FALSE(log::parse_filter(bad).has_value()) << bad;
  }
}

TEST(Log, LineFormatIsUtcTimeLevelMessage) {
  auto formatter = log::make_formatter();
  const std::pair<spdlog::level::level_enum, const char*> levels[] = {
      {spdlog::level::trace, "TRACE"},
      {spdlog::level::debug, "DEBUG"},
      {spdlog::level::info, " INFO"},
      {spdlog::level::warn, " WARN"},
      {spdlog::level::err, "ERROR"}};
  const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (.{5}) hello\n$)");
  for (const auto& [level, name] : levels) {
    spdlog::details::log_msg msg("vindle", level, "hello");
    spdlog::memory_buf_t buf;
    formatter->format(msg, buf);
    std::smatch m;
    const std::string text(buf.data(), buf.size());
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_EQ(m[1], name);
  }
}

TEST(Log, CaptureRecordsLinesAndRestoresTheLogger) {
  auto before = spdlog::default_logger();
  {
    log::Capture capture;
    spdlog::warn("Docked icon {}", 42);
    EXPECT_TRUE(capture.has(spdlog::level::warn, "Docked icon 42"));
    EXPECT_TRUE(capture.contains("icon"));
  }
  EXPECT_EQ(spdlog::default_logger(), before);
}

}  // namespace
}  // namespace vindle
