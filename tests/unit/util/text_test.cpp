#include "util/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vindle {
namespace {

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> pieces;
  WhiteSpaceSplitter splitter(text);
  while (auto piece = splitter.next()) pieces.emplace_back(*piece);
  return pieces;
}

TEST(WhiteSpace, SplitAndTrimAgreeOnUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", {}, ""},
      {" \t\r\n\v\f", {}, ""},
      {"cpu  1 2\r", {"cpu", "1", "2"}, "cpu  1 2"},
      {"Battery\n", {"Battery"}, "Battery"},
      // U+00A0, U+3000, U+2028 and U+0085 separate and trim like blanks...
      {"\xC2\xA0"
       "a\xE3\x80\x80"
       "b\xE2\x80\xA8"
       "c\xC2\x85",
       {"a", "b", "c"},
       "a\xE3\x80\x80"
       "b\xE2\x80\xA8"
       "c"},
      // ...but U+200B (zero width space) and U+00E9 are no white space.
      {"x\xE2\x80\x8By \xC3\xA9", {"x\xE2\x80\x8By", "\xC3\xA9"}, "x\xE2\x80\x8By \xC3\xA9"},
      // A stray lead byte is text; the U+2000 after it is still white space.
      {"\xE2\xE2\x80\x80", {"\xE2"}, "\xE2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.text), c.pieces) << c.text;
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
  }
}

TEST(UnsignedDecimal, IsStrict) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"+5", 5, 5},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"12x", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u64(c.text), c.u64) << c.text;
    EXPECT_EQ(parse_u32(c.text), c.u32) << c.text;
  }
}

TEST(SignedDecimal, IsStrict) {
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"0", 0},
      {"+12", 12},
      {"-12", -12},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_i32(text), value) << text;
}

TEST(FormatBytes, KibibytesAsKMOrG) {
  struct Case {
    std::uint64_t kib;
    std::string text;
  };
  const Case cases[] = {
      {0, "0K"},
      {1023, "1023K"},
      {1024, "1M"},
      {1536, "2M"},  // 1.5: halves go to the even digit
      {2560, "2M"},  // 2.5
      {1048575, "1024M"},
      {1048576, "1.0G"},
      {1310720, "1.2G"},    // 1.25
      {16384000, "15.6G"},  // 15.625
      {18446744073709551615u, "17592186044416.0G"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.kib), c.text) << c.kib;
}

// The sizes are written with integer arithmetic; printf writing the quotient as a double is the
// reference, on every tie of the rounding, around the unit boundaries and on random values.
TEST(FormatBytes, WritesWhatPrintfWritesForTheQuotient) {
  const auto reference = [](std::uint64_t kib) {
    char buffer[64];
    if (kib < 1024) {
      std::snprintf(buffer, sizeof buffer, "%lluK", static_cast<unsigned long long>(kib));
    } else if (kib < 1048576) {
      std::snprintf(buffer, sizeof buffer, "%.0fM", static_cast<double>(kib) / 1024.0);
    } else {
      std::snprintf(buffer, sizeof buffer, "%.1fG", static_cast<double>(kib) / 1048576.0);
    }
    return std::string(buffer);
  };
  std::vector<std::uint64_t> values;
  for (std::uint64_t mib = 1; mib < 1024; ++mib) {
    for (const std::uint64_t rest : {0, 1, 511, 512, 513, 1023})
      values.push_back(mib * 1024 + rest);
  }
  // A tenth of a GiB ties only at a quarter and at three quarters of a GiB: no other half of a
  // tenth is a binary fraction.
  for (std::uint64_t quarter = 4; quarter < 4096; ++quarter) {
    const std::uint64_t kib = quarter * 262144;
    for (const std::uint64_t delta : {0, 1}) {
      values.push_back(kib + delta);
      values.push_back(kib - delta);
    }
  }
  for (const std::uint64_t kib :
       {std::uint64_t{1048575}, std::uint64_t{1048576}, (std::uint64_t{1} << 53) - 1,
        std::uint64_t{1} << 53, (std::uint64_t{1} << 53) + 1, (std::uint64_t{1} << 63) + 1,
        ~std::uint64_t{0} - 1024, ~std::uint64_t{0}}) {
    values.push_back(kib);
  }
  std::mt19937_64 random(20240517);
  for (int i = 0; i < 20000; ++i) values.push_back(random() >> (random() % 64));
  for (const std::uint64_t kib : values) EXPECT_EQ(format_bytes(kib), reference(kib)) << kib;
}

TEST(Patterns, Pad3AndReplaceAll) {
  EXPECT_EQ(pad3(5), "  5");
  EXPECT_EQ(pad3(42), " 42");
  EXPECT_EQ(pad3(100), "100");
  EXPECT_EQ(pad3(1000), "1000");

  std::string text = "{x}-{x}{y}";
  replace_all(text, "{x}", "{x}{x}");  // inserted text is not searched again
  EXPECT_EQ(text, "{x}{x}-{x}{x}{y}");
  replace_all(text, "{z}", "!");
  EXPECT_EQ(text, "{x}{x}-{x}{x}{y}");
}

}  // namespace
}  // namespace vindle
