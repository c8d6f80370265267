/*
 * Reads the kernel's memory table in one pass into a map and then derives used and free figures
 * from the entries. Nothing is kept between calls, so each result stands alone.
 */
#include "linuxstats/memory.h"

#include <re2/re2.h>

#include "common/format.h"
#include "common/numbers.h"
#include "common/text.h"

namespace vostrel::linuxstats {
namespace {

const RE2& LinePattern() {
  // A name must run straight up to its colon, so lines such as "Active(anon):" do not match and
  // are left out. The pattern is compiled once, on first use.
  static const RE2 kPattern(R"(^(\w+): +(\d+))");
  return kPattern;
}

}  // namespace

common::Result<Stat> Memory(const Paths& paths) {
  auto content = common::ReadWholeFile(paths.proc + "/meminfo");
  if (!content) {
    return std::unexpected(
        common::FormatError("failed read memory statistics from %s %s", "/proc/meminfo", content.error()));
  }
  if (content->empty()) return common::Fail(common::Format("file %s is empty", "/proc/meminfo"));
  Stat m;
  std::string_view text = *content;
  for (std::string_view line : Lines(text)) {
    re2::StringPiece name, number;
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), LinePattern(), &name, &number)) {
      if (auto v = common::ParseFloat(std::string_view(number.data(), number.size()))) {
        m["mem_" + common::ToLowerAscii(std::string_view(name.data(), name.size()))] = *v;
      }
    }
  }
  // The total is the divisor of the percentages below, so there is no result without it.
  if (!m.count("mem_memtotal")) return common::Fail(common::Format("MemTotal not found in %s", "/proc/meminfo"));
  if (!m.count("mem_buffers")) m["mem_buffers"] = 0;
  if (!m.count("mem_swaptotal")) m["mem_swaptotal"] = m["mem_swapfree"] = m["mem_swapcached"] = 0;
  // operator[] makes a still-missing value 0.
  m["mem_swapused"] = m["mem_swaptotal"] - m["mem_swapfree"];
  // A machine without swap has a total of 0 and gets 0 per cent.
  m["mem_swapusedper"] = m["mem_swaptotal"] > 0 ? m["mem_swapused"] * 100 / m["mem_swaptotal"] : 0;
  // Buffers and cache count as used here but as free in mem_realfree. With total 1000, free 200,
  // buffers 100 and cached 300, used is 800 (80 per cent) and realfree 600 (60 per cent).
  m["mem_memused"] = m["mem_memtotal"] - m["mem_memfree"];
  m["mem_memusedper"] = m["mem_memused"] * 100 / m["mem_memtotal"];
  m["mem_realfree"] = m["mem_memfree"] + m["mem_buffers"] + m["mem_cached"];
  m["mem_realfreeper"] = m["mem_realfree"] * 100 / m["mem_memtotal"];
  return m;
}

}  // namespace vostrel::linuxstats
