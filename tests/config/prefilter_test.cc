// The prefilter of the line rules against the plain path: the same recorded
// values and counts, whatever the expression and the lines.
#include "config/prefilter.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "config/model.h"

namespace vostrel::config {
namespace {

// The literal has to occur in each match, since a line without it is passed over; an empty answer
// is allowed and just rules nothing out. "x(ab)?yz" gives "yz" because the optional "ab" cannot be
// relied on, and "ab*c" gives nothing although "a" and "c" are certain.
TEST(RequiredLiteral, FindsWhatEveryMatchContains) {
  struct Case {
    const char* pattern;
    const char* want;
  };
  const Case cases[] = {
      {R"(took (\d+)ms)", "took "},
      {"(ERROR)", "ERROR"},
      {R"((\d+))", ""},
      {"(?i)(error)", ""},
      {"(a|b)c", ""},
      {"x(ab)?yz", "yz"},
      {"(ab)+cd", "ab"},
      {R"(\d{2,3}foo)", "foo"},
      {R"(load=(\S+))", "load="},
      {"a\xC3\xA9?xy", "xy"},
      {"[|]abc(d)", "abc"},
      {R"(\.log(x))", ".log"},
      {"(?P<name>abc)", "abc"},
      {"ab*c", ""},
      {R"(\Qab\E)", ""},
      {"a{2}bc", "bc"},
      {R"(\x41BC(d))", ""},
      {"^(abc)$", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(RequiredLiteral(c.pattern), c.want) << c.pattern;
}

// True means that the match and the captured text are the same fixed string. "(ERR)OR" fails this
// because the group holds less than the match, "(a|b)" because the text varies.
TEST(IsLiteralGroup, OnlyOneGroupAroundPlainCharacters) {
  const std::pair<const char*, bool> cases[] = {
      {"(ERROR)", true}, {"(took )", true}, {"(a-b:c=d/e)", true}, {"ERROR", false},      {"(ERR)OR", false},
      {"(E.R)", false},  {"(a|b)", false},  {"(a+)", false},       {"(\\d)", false},      {"()", false},
      {"((a))", false},  {"(a)(b)", false}, {"(?i)(a)", false},    {"(\xC3\xA9)", false}, {"(a\tb)", false},
  };
  for (const auto& [pattern, want] : cases) EXPECT_EQ(IsLiteralGroup(pattern), want) << pattern;
}

// Lines built from pieces of the expressions, so that many of them match.
std::vector<std::string> RandomLines(std::mt19937& rng, int n) {
  // The bare "\xff" makes lines that are not valid UTF-8, "0,5" has a decimal comma, and "|", "$",
  // "(" and "." are characters with a meaning in expressions.
  const std::vector<std::string> pieces = {
      "took ", "12",    "ms", "ERROR", "error", "Error", " ",        "|",    "a",  "b",   "c",
      "ab",    "abc",   "x",  "yz",    "load=", "0,5",   "\xC3\xA9", "\xff", "\t", "foo", "GET ",
      "/p",    " HTTP", "$",  "(",     ")",     ".",     "9",        "took", "m",  "s"};
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    std::string line;
    // Zero to seven pieces, so empty lines can occur too.
    int parts = static_cast<int>(rng() % 8);
    for (int k = 0; k < parts; ++k) line += pieces[rng() % pieces.size()];
    lines.push_back(line);
  }
  return lines;
}

class NullLogger : public common::MessageSink {
 public:
  void Message(std::string_view) override {}
};

TEST(Prefilter, TheFastPathEqualsThePlainOne) {
  const char* patterns[] = {
      R"(took (\d+)ms)",
      "(ERROR)",
      "(?i)(error)",
      R"((\d+))",
      "^(abc)",
      "(abc)$",
      "(a|ab)(c|bcd)",
      "x(y)?z",
      "()",
      "(a*)",
      R"(load=(\S*))",
      "([|])",
      "(ab)+c",
      R"(GET (/\S+) HTTP)",
      "(\xC3\xA9+)",
      "[a-c]+(abc)",
      R"(\b(foo)\b)",
      "(.)",
      "(took)\\s*(\\d+)?ms",
      "(?:ab)?(c)",
      "(took )",
      "(load=)",
      "(GET /p)",
      "(a)",
  };
  // A fixed seed gives the same 4000 lines on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  auto lines = RandomLines(rng, 4000);
  NullLogger log;
  for (const char* pattern : patterns) {
    for (const char* type : {"finde_digit", "finde_string"}) {
      Check plain, fast;
      Tally plainTally, fastTally;
      for (Check* c : {&plain, &fast}) {
        c->Type = type;
        c->reading = std::string_view(type) == "finde_digit" ? Reading::kReadNumbers : Reading::kCountLines;
        c->Sendback = "sum";
        // Set beside the text because no validator derives the one from the other here.
        c->reduction = vostrel::config::Reduction::kSum;
        Rule r;
        r.pattern = std::make_shared<RE2>(pattern);
        ASSERT_TRUE(r.pattern->ok()) << pattern;
        r.isRegexp = true;
        c->Rules.push_back(r);
      }
      fast.Rules[0].required = RequiredLiteral(pattern);
      // Each line contains the empty string, so an empty literal must not count as a match on its
      // own. "(ERROR)" gets both hints; "took (\d+)ms" gets only the literal "took ". The plain
      // check keeps neither.
      fast.Rules[0].literalOnly = !fast.Rules[0].required.empty() && IsLiteralGroup(pattern);
      for (const std::string& line : lines) {
        ASSERT_EQ(fast.Rules[0].FindString(line), plain.Rules[0].FindString(line)) << pattern << " on " << line;
        fast.ProcessLine(line, fastTally, log);
        plain.ProcessLine(line, plainTally, log);
      }
      EXPECT_EQ(fastTally.found, plainTally.found) << pattern;
      EXPECT_EQ(fastTally.digits.size(), plainTally.digits.size()) << pattern;
      // A sum is affected by every recorded number, where "last" would hide a difference in an
      // earlier one.
      EXPECT_EQ(fast.Result(fastTally), plain.Result(plainTally)) << pattern;
    }
  }
}

}  // namespace
}  // namespace vostrel::config
