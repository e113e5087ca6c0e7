/*
 * Compares a finished run with its table row: exit status, expected text on one stream, silence on
 * the other.
 */
#include "support/command_line_case.hpp"

#include <gtest/gtest.h>

namespace vindle::test {

void expect_outcome(const CommandLineCase& row, const RunResult& result) {
  std::string label;
  for (const auto& a : row.args) label += a + " ";
  // EXPECT rather than ASSERT, so one run reports every mismatch of the row.
  EXPECT_EQ(result.status, row.status) << label << result.out << result.err;
  const auto& text = row.text_on == Stream::Out ? result.out : result.err;
  const auto& other = row.text_on == Stream::Out ? result.err : result.out;
  EXPECT_FALSE(text.empty()) << label;
  EXPECT_NE(text.find(row.fragment), std::string::npos) << label << text;
  EXPECT_TRUE(other.empty()) << label << other;
}

}  // namespace vindle::test
