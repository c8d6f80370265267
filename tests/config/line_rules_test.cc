/*
 * Feeds lines to hand-built rules and checks and compares numbers, counts, result texts and log
 * lines. A Check holds the settings, and a separate Tally gathers what ProcessLine finds: numbers
 * in digits or matching lines in found. Result turns the tally into a text and empties it, so a
 * second call sees nothing. ReportUnshown logs how many invalid numbers were not quoted in a step,
 * and Reset readies the tally for the next step.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>

#include "config/model.h"
#include "support/recording_logger.h"

namespace vostrel::config {
namespace {

// The rule does not come from a loaded file, so the compiled pattern and the flag are set here
// beside the text.
Rule Regexp(const std::string& re) {
  Rule r;
  r.Regexp = re;
  r.pattern = std::make_shared<RE2>(re);
  r.isRegexp = true;
  return r;
}

Rule Column(const std::string& delimiter, int64_t column) {
  Rule r;
  r.Delimiter = delimiter;
  r.Column = column;
  return r;
}

Check Numeric(std::vector<Rule> rules, std::string sendback = "last") {
  Check c;
  c.Parnum = 42;
  c.Group = "command";
  c.kind = vostrel::config::CheckGroup::kCommand;
  c.Type = "finde_digit";
  c.reading = vostrel::config::Reading::kReadNumbers;
  c.Sendback = std::move(sendback);
  // Reads the member because the parameter has just been moved from. A text that ReductionNamed
  // does not know becomes kLast.
  c.reduction = ReductionNamed(*c.Sendback).value_or(Reduction::kLast);
  c.DefaultValue = "-";
  c.Rules = std::move(rules);
  return c;
}

TEST(Rules, ColumnSplitsAtEveryDelimiter) {
  struct Case {
    std::string delimiter;
    int64_t column;
    std::string line, want;
  };
  // Columns count from 0 and neighbouring delimiters are not merged: "1  2" splits into "1", ""
  // and "2", so column 1 is empty and column 2 is "2". A column past the end is empty as well.
  const Case cases[] = {
      {";", 2, "a;b;c", "c"}, {";", 2, "a;b;", ""},   {";", 1, "a;;c", ""},          {" ", 1, "1  2", ""},
      {" ", 2, "1  2", "2"},  {";", 0, "abc", "abc"}, {";", 1, "abc", ""},           {";", 0, ";x", ""},
      {"ä", 1, "aäbäc", "b"}, {",", 3, "a,b,c", ""},  {"\t", 1, " a\t b \t", " b "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Column(c.delimiter, c.column).ColumnOf(c.line), c.want) << c.line << " column " << c.column;
  }
}

TEST(Rules, FindStringTakesTheFirstGroupOfTheLeftmostMatch) {
  struct Case {
    std::string re, line, want;
  };
  // The group is returned, not the whole match. No match at all also gives an empty text, the same
  // as a group that took no part.
  const Case cases[] = {
      {R"(load=(\S+))", "cpu load=0,75 ok", "0,75"},
      {R"((\d+)ms)", "a 5ms b 7ms", "5"},
      {R"((a|ab)(c|bcd))", "abcd", "a"},  // leftmost-first, not leftmost-longest
      {R"(x(y)?z)", "xz", ""},            // a group that took no part
      {R"((\d+))", "no digits", ""},
      {R"((\d)(\d))", "12", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Regexp(c.re).FindString(c.line), c.want) << c.re;
}

TEST(ProcessLine, RecordsNumbersThroughTheRuleChain) {
  testing::RecordingLogger log;
  Check c = Numeric({Regexp(R"(load=(\S+))")});
  Tally cTally;
  c.ProcessLine("cpu load=0,75 ok", cTally, log);
  ASSERT_EQ(cTally.digits.size(), 1);
  EXPECT_EQ(cTally.digits.Reduce(Reduction::kLast), 0.75f);

  // The comma splits before any comma becomes a point.
  Check chain = Numeric({Regexp(R"(value: (.*)$)"), Column(",", 0)});
  Tally chainTally;
  // Each rule works on what the one before returned: the regexp yields "12,5" and the column rule
  // cuts that to "12".
  chain.ProcessLine("value: 12,5", chainTally, log);
  ASSERT_EQ(chainTally.digits.size(), 1);
  EXPECT_EQ(chainTally.digits.Reduce(Reduction::kLast), 12.0f);

  Check bad = Numeric({Regexp(R"(value: (.*)$)")});
  Tally badTally;
  bad.ProcessLine("value: n/a", badTally, log);
  // 1e39 is beyond the largest float, about 3.4e38, and is refused like n/a. A line that yields
  // nothing, as the next one, is passed over without a warning.
  bad.ProcessLine("value: 1e39", badTally, log);
  bad.ProcessLine("nothing", badTally, log);
  EXPECT_TRUE(badTally.digits.empty());
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"WARN SingleCheck Check parnum=42 invalid digit \"n/a\"",
                                                   "WARN SingleCheck Check parnum=42 invalid digit \"1e39\""}));

  Check none = Numeric({});
  Tally noneTally;
  none.ProcessLine("5", noneTally, log);
  EXPECT_TRUE(noneTally.digits.empty());
}

TEST(ProcessLine, AFloodOfInvalidNumbersWritesAFewQuotedLinesAndOneCount) {
  testing::RecordingLogger log;
  Check c = Numeric({Regexp(R"(value: (.*)$)")});
  Tally cTally;
  for (int step = 0; step < 2; ++step) {
    // Each step brings 1 + 10000 invalid values. The first three are quoted, with control
    // characters escaped, and the other 9998 are only counted; the second step starts afresh.
    c.ProcessLine("value: \x1b[2J\ttab", cTally, log);
    for (int i = 0; i < 10000; ++i) c.ProcessLine("value: x" + std::to_string(i), cTally, log);
    c.ReportUnshown(cTally, log);
    cTally.Reset();
  }
  const std::vector<std::string> step = {
      R"(WARN SingleCheck Check parnum=42 invalid digit "\x1b[2J\ttab")",
      R"(WARN SingleCheck Check parnum=42 invalid digit "x0")",
      R"(WARN SingleCheck Check parnum=42 invalid digit "x1")",
      "WARN SingleCheck Check parnum=42 9998 more invalid digits in this step not shown",
  };
  std::vector<std::string> want = step;
  want.insert(want.end(), step.begin(), step.end());
  EXPECT_EQ(log.Lines(), want);

  // A step with no more than the shown ones adds no count line.
  testing::RecordingLogger quiet;
  c.ProcessLine("value: y", cTally, quiet);
  c.ReportUnshown(cTally, quiet);
  EXPECT_EQ(quiet.Lines().size(), 1u);
}

TEST(ProcessLine, CountsMatchingLines) {
  testing::RecordingLogger log;
  Check c = Numeric({Regexp("(ERROR)")});
  Tally cTally;
  c.Type = "finde_string";
  c.reading = vostrel::config::Reading::kCountLines;
  for (const char* line : {"ERROR a", "ok", "x ERROR", "", "error"}) c.ProcessLine(line, cTally, log);
  EXPECT_EQ(cTally.found, 2);
  EXPECT_TRUE(cTally.digits.empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Result, ReducesBySendbackThenCalc) {
  struct Case {
    std::vector<float> xs;
    std::string sendback;
    std::string calc;  // operand and value, empty for none
    std::string want;
  };
  // 16777216 is 2^24, beyond which a float cannot hold every whole number, so adding 1 twice
  // leaves it unchanged. Of two zeros the negative one is the smaller.
  const Case cases[] = {
      {{4, 1, 7}, "avg", "", "4.00"},     {{4, 1, 7}, "sum", "", "12.00"},
      {{4, 1, 7}, "max", "", "7.00"},     {{4, 1, 7}, "min", "", "1.00"},
      {{4, 1, 7}, "first", "", "4.00"},   {{4, 1, 7}, "last", "", "7.00"},
      {{4, 1, 7}, "", "", "7.00"},        {{4, 1, 7}, "avg", "*1000", "4000.00"},
      {{1, 2}, "avg", "", "1.50"},        {{1, 2}, "avg", "/3", "0.50"},
      {{1, 2}, "sum", "-5", "-2.00"},     {{NAN, 1}, "max", "", "NaN"},
      {{1, NAN}, "min", "", "NaN"},       {{0.0f, -0.0f}, "min", "", "-0.00"},
      {{-0.0f, 0.0f}, "max", "", "0.00"}, {{16777216, 1, 1}, "sum", "", "16777216.00"},  // 32-bit sums
      {{0.1f, 0.2f}, "sum", "", "0.30"},
  };
  for (const Case& c : cases) {
    Check check = Numeric({}, c.sendback);
    Tally checkTally;
    if (c.sendback.empty()) check.Sendback.reset();
    // The first character is the operator and the rest the value: "-5" becomes '-' and 5, so the
    // sum of 1 and 2 ends as 3 - 5 = -2.00.
    if (!c.calc.empty()) check.Calc = config::Calc{c.calc, c.calc[0], std::stof(c.calc.substr(1))};
    for (float x : c.xs) checkTally.digits.Add(x);
    EXPECT_EQ(check.Result(checkTally), c.want) << c.sendback << " " << c.calc;
    EXPECT_TRUE(checkTally.digits.empty());
  }
}

TEST(Result, CountingAndDefaults) {
  Check counting = Numeric({});
  Tally countingTally;
  counting.Type = "finde_string";
  counting.reading = vostrel::config::Reading::kCountLines;
  counting.Calc = config::Calc{"+1", '+', 1.0f};
  countingTally.found = 3;
  EXPECT_EQ(counting.Result(countingTally), "4.00");
  EXPECT_EQ(countingTally.found, 0);
  counting.Calc.reset();
  // A count of zero is a real answer and gives "0.00", not the default "-".
  EXPECT_EQ(counting.Result(countingTally), "0.00");

  Check numeric = Numeric({});
  Tally numericTally;
  numeric.Calc = config::Calc{"*1000", '*', 1000.0f};
  EXPECT_EQ(numeric.Result(numericTally), "-");
  numeric.DefaultValue = "0";
  EXPECT_EQ(numeric.Result(numericTally), "0");  // unchanged: no calc, no formatting
  numeric.DefaultValue.reset();
  EXPECT_EQ(numeric.Result(numericTally), "");
  numericTally.digits.Add(2);
  EXPECT_EQ(numeric.Result(numericTally), "2000.00");
  EXPECT_EQ(numeric.Result(numericTally), "");  // the second call sees nothing
}

}  // namespace
}  // namespace vostrel::config

namespace vostrel::config {
namespace {

TEST(Rules, ColumnOfAnEmptyText) {
  for (int64_t column : {0, 1}) {
    Rule r;
    r.Delimiter = ";";
    r.Column = column;
    // A default string_view has a null data pointer, "" does not; both must count as empty text.
    EXPECT_EQ(r.ColumnOf(std::string_view()), "");
    EXPECT_EQ(r.ColumnOf(""), "");
  }
}

}  // namespace
}  // namespace vostrel::config
