/*
 * Turns the kernel's running processor counters into shares of the time between two samples.
 * ReadCurrent parses one line into named counters, and Stat hands them to previous_, which yields
 * the differences and keeps the new sample as the next base. Each successful read by Stat
 * therefore moves the base, while a direct ReadCurrent leaves it alone.
 */
#include "linuxstats/cpu.h"

#include <array>

#include "common/format.h"
#include "common/numbers.h"

namespace vostrel::linuxstats {
namespace {

// In column order: the counter at index i is read from field i + 1, as field 0 is the line's
// label.
constexpr std::array<std::string_view, 9> kCounters = {"user", "nice",    "system", "idle",   "iowait",
                                                       "irq",  "softirq", "steal",  "virtual"};

}  // namespace

CPU::CPU(Paths paths) : paths_(std::move(paths)) {
  // A failed first read is dropped; the first Stat that reads well then only sets the base and
  // reports an error.
  if (auto first = ReadCurrent()) previous_.Keep(std::move(*first));
}

common::Result<Stat> CPU::ReadCurrent() {
  std::string file = paths_.proc + "/stat";
  auto content = common::ReadWholeFile(file);
  if (!content) return std::unexpected(common::FormatError("failed read CPU statistics. %s", content.error()));
  if (content->empty()) return common::Fail(common::Format("file %s is empty", "/proc/stat"));
  std::string_view text = *content;
  std::string_view line;
  bool found = false;
  for (std::string_view candidate : Lines(text, true)) {
    // The blank at the end of lineStart_ keeps per-core lines such as "cpu0 ..." from matching.
    if (candidate.find(lineStart_) != std::string_view::npos) {
      line = candidate;
      found = true;
      break;
    }
  }
  if (!found) return common::Fail(common::Format("statistics for %s not found", prefix()));
  auto fields = Fields(line);
  // Ten is the label plus the nine counters; further columns are ignored.
  if (fields.size() < 10) return common::Fail(common::Format("unexpected amount of fields in %s", "/proc/stat"));
  linuxstats::Stat current;
  for (size_t i = 0; i < kCounters.size(); ++i) {
    auto value = common::ParseFloat(fields[i + 1]);
    if (!value) return common::Fail(common::Format("non-digit in %s: %q", "/proc/stat", line));
    current[prefix() + "_" + std::string(kCounters[i])] = *value;
  }
  return current;
}

common::Result<Stat> CPU::Stat() {
  auto current = ReadCurrent();
  if (!current) return current;
  linuxstats::Stat delta;
  float total = 0;
  bool compared = previous_.Compare(std::move(*current), [&](const std::string& name, float now, float before) {
    delta[name] = now - before;
    total += now - before;
  });
  if (!compared) return common::Fail("no previous CPU statistics, try again next step");
  linuxstats::Stat result;
  const std::string nice = prefix() + "_nice";
  for (const auto& [name, d] : delta) {
    if (name == nice) continue;
    // With differences of user 30, nice 10 and a total of 200, cpu_user is 20. The nice key is
    // present already, so operator[] inserts nothing during the loop.
    float v = name == prefix() + "_user" ? (d + delta[nice]) / total * 100 : d / total * 100;
    result[name] = v;
    // Everything but idle counts as busy, iowait included: idle 60 gives total 40.
    if (name == prefix() + "_idle") result[prefix() + "_total"] = 100 - v;
  }
  return result;
}

}  // namespace vostrel::linuxstats
