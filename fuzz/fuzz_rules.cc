// Line rules with arbitrary regexps, delimiters and columns. The input is
// "<regexp>\n<delimiter>\n<column>\n<line>\n<line>...".
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/model.h"

namespace {

class NullLogger : public vostrel::common::MessageSink {
 public:
  void Message(std::string_view) override {}
};

// Cuts the first line off `rest`, which the caller sees shortened. Without a line feed it returns
// everything and leaves `rest` empty, so missing header lines simply come out empty.
std::string_view NextLine(std::string_view& rest) {
  size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel::config;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string regexp(NextLine(rest));
  std::string delimiter(NextLine(rest));
  std::string_view columnText = NextLine(rest);
  int64_t column = 0;
  // Masking turns any byte into a digit from 0 to 7, so the column stays within 0 to 777 and never
  // fails to parse: "19x" gives 1, 1, 0 and thus 110.
  for (char c : columnText.substr(0, 3)) column = column * 10 + (c & 7);

  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(1 << 20);
  auto pattern = std::make_shared<RE2>(regexp, options);
  Check numeric, counting;
  Tally numericTally, countingTally;
  numeric.Type = "finde_digit";
  numeric.reading = vostrel::config::Reading::kReadNumbers;
  numeric.Sendback = "avg";
  numeric.reduction = vostrel::config::Reduction::kAvg;
  numeric.Calc = Calc{"*3", '*', 3.0f};
  counting.Type = "finde_string";
  counting.reading = vostrel::config::Reading::kCountLines;
  for (Check* c : {&numeric, &counting}) {
    // An expression that does not compile, also because it exceeds the memory limit, or has no
    // group adds no rule; the lines still run through whatever rules remain.
    if (pattern->ok() && pattern->NumberOfCapturingGroups() > 0) {
      Rule r;
      r.pattern = pattern;
      r.isRegexp = true;
      c->Rules.push_back(r);
    }
    if (!delimiter.empty()) {
      Rule r;
      r.Delimiter = delimiter.substr(0, 4);
      r.Column = column;
      c->Rules.push_back(r);
    }
  }
  NullLogger log;
  while (!rest.empty()) {
    std::string_view line = NextLine(rest);
    numeric.ProcessLine(line, numericTally, log);
    counting.ProcessLine(line, countingTally, log);
  }
  // The results are not compared with anything: computing them must merely not crash, even when no
  // line was read or no rule exists.
  numeric.Result(numericTally);
  counting.Result(countingTally);
  return 0;
}
