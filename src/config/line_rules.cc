// Line rules and the computation of a check's result.
#include <re2/re2.h>

#include <algorithm>
#include <cstring>

#include "common/format.h"
#include "common/literal.h"
#include "common/numbers.h"
#include "config/model.h"

namespace vostrel::config {

std::string_view Rule::FindString(std::string_view text) const {
  if (!pattern) return {};
  // Most lines of a log lack what the expression needs: a substring search
  // is far cheaper than running it.
  if (!required.empty()) {
    size_t at = common::FindLiteral(text, required, requiredRare);
    if (at == std::string_view::npos) return {};
    if (literalOnly) return text.substr(at, required.size());
  }
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *pattern, &group)) return {};
  return std::string_view(group.data(), group.size());
}

std::string_view Rule::ColumnOf(std::string_view text) const {
  // Every field of an empty text is empty (and memchr must not see its null
  // data pointer).
  if (!Delimiter || Column < 0 || Delimiter->empty() || text.empty()) return {};
  const std::string& delimiter = *Delimiter;
  if (delimiter.size() == 1) {
    // The common case: a one-byte delimiter, found with memchr.
    const char d = delimiter[0];
    const char* p = text.data();
    const char* end = p + text.size();
    for (int64_t field = 0; field < Column; ++field) {
      const void* hit = std::memchr(p, d, static_cast<size_t>(end - p));
      if (hit == nullptr) return {};
      p = static_cast<const char*>(hit) + 1;
    }
    const void* stop = std::memchr(p, d, static_cast<size_t>(end - p));
    return std::string_view(p, stop ? static_cast<const char*>(stop) - p : end - p);
  }
  size_t start = 0;
  for (int64_t field = 0; field < Column; ++field) {
    size_t hit = text.find(delimiter, start);
    if (hit == std::string_view::npos) return {};
    start = hit + delimiter.size();
  }
  size_t end = text.find(delimiter, start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

namespace {

// A step of a flooding command writes a few examples, then one count.
constexpr int64_t kInvalidShown = 3;
constexpr size_t kInvalidTextMax = 200;

}  // namespace

void Check::ProcessLine(std::string_view line, Tally& tally, common::MessageSink& logger) const {
  if (Rules.empty()) return;
  std::string_view t = line;
  for (const Rule& rule : Rules) t = rule.isRegexp ? rule.FindString(t) : rule.ColumnOf(t);
  if (t.empty()) return;
  if (IsCounting()) {
    ++tally.found;
    return;
  }
  common::Result<float> value;
  if (t.find(',') == std::string_view::npos) {
    value = common::ParseFloat(t);
  } else {
    std::string dotted(t);
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    value = common::ParseFloat(dotted);
  }
  if (value) {
    tally.digits.Add(*value);
  } else if (++tally.invalid <= kInvalidShown) {
    // Quoted: the text is what some program printed, control bytes and all.
    logger.Report(
        common::Severity::kWarn, "SingleCheck",
        common::Format("Check parnum=%d invalid digit %q", Parnum, std::string_view(t).substr(0, kInvalidTextMax)));
  }
}

void Check::ReportUnshown(const Tally& tally, common::MessageSink& logger) const {
  if (tally.invalid > kInvalidShown) {
    logger.Report(common::Severity::kWarn, "SingleCheck",
                  common::Format("Check parnum=%d %d more invalid digits in this step not shown", Parnum,
                                 tally.invalid - kInvalidShown));
  }
}

float Check::ApplyCalc(float v) const {
  if (!Calc) return v;
  switch (Calc->Operand) {
    case '*': return v * Calc->Value;
    case '+': return v + Calc->Value;
    case '-': return v - Calc->Value;
    case '/': return v / Calc->Value;
    default: return v;
  }
}

std::string Check::Result(Tally& tally) const {
  float v;
  if (IsCounting()) {
    v = static_cast<float>(tally.found);
  } else if (tally.digits.empty()) {
    tally.Reset();
    return DefaultStr();
  } else {
    v = tally.digits.Reduce(reduction);
  }
  tally.Reset();
  return common::FormatResult(ApplyCalc(v));
}

}  // namespace vostrel::config
