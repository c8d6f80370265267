// The prefilter against the plain path on arbitrary expressions and lines:
// "<regexp>\n<line>\n<line>...". A difference aborts.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/model.h"
#include "config/prefilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel::config;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  size_t nl = rest.find('\n');
  // Without a line feed the whole input is the expression, and the loop below compares a single
  // empty line.
  std::string regexp(rest.substr(0, nl));
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(1 << 20);
  Rule plain;
  plain.pattern = std::make_shared<RE2>(regexp, options);
  if (!plain.pattern->ok() || plain.pattern->NumberOfCapturingGroups() < 1) return 0;
  plain.isRegexp = true;
  // The copy shares the compiled pattern, so the two rules differ only in the literal fields set
  // next.
  Rule fast = plain;
  fast.required = RequiredLiteral(regexp);
  fast.literalOnly = !fast.required.empty() && IsLiteralGroup(regexp);
  // The exit comes after the comparison, so the piece behind the last line feed is compared too:
  // "a\nb\n" tests "b" and then an empty line.
  while (true) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (fast.FindString(line) != plain.FindString(line)) std::abort();
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return 0;
}
