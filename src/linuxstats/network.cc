/*
 * Computes per-second rates of an interface's counters from two readings of the kernel's table.
 * FindInterface isolates the interface's columns, ReadCurrent turns the ones listed in NetFields
 * into integers, and Stat divides their change by the elapsed seconds. previous_ and lastTime_
 * describe the same sample and must move together.
 */
#include "linuxstats/network.h"

#include <charconv>

#include "common/format.h"
#include "common/text.h"

namespace vostrel::linuxstats {

// Indexes count from 0 after the colon: 0 to 7 are the receive columns, and the transmit columns
// start at 8.
const std::map<std::string, int>& NetFields() {
  static const std::map<std::string, int> kFields = {
      {"net_rxbyt", 0},   {"net_rxerrs", 2},  {"net_rxdrop", 3},   {"net_rxfifo", 4},
      {"net_rxframe", 5}, {"net_rxmulti", 7}, {"net_txbyt", 8},    {"net_txerrs", 10},
      {"net_txdrop", 11}, {"net_txfifo", 12}, {"net_txcolls", 13}, {"net_txcarr", 14},
  };
  return kFields;
}

common::Result<std::vector<std::string>> FindInterface(const std::string& ifname, const Paths& paths) {
  auto content = common::ReadWholeFile(paths.proc + "/net/dev");
  if (!content) return std::unexpected(common::FormatError("failed read network statistics. %s", content.error()));
  if (content->empty()) return common::Fail(common::Format("file %s is empty", "/proc/net/dev"));
  std::string_view text = *content;
  for (std::string_view raw : Lines(text)) {
    std::string_view line = common::TrimSpace(raw);
    size_t colon = line.find(':');
    // The table's two heading lines have no colon and are passed over here.
    if (colon == std::string_view::npos) continue;
    if (common::TrimSpace(line.substr(0, colon)) != ifname) continue;
    std::vector<std::string> fields;
    // Copied into strings because the views point into `content`, which ends with this function.
    for (std::string_view f : Fields(line.substr(colon + 1))) fields.emplace_back(f);
    return fields;
  }
  return common::Fail(common::Format("network-interface %s not found", ifname));
}

Network::Network(std::string ifname, common::Clock& clock, Paths paths)
    : ifname_(std::move(ifname)), paths_(std::move(paths)), clock_(clock) {
  if (auto first = ReadCurrent()) previous_.Keep(std::move(*first));
  lastTime_ = UnixSeconds(clock_.Wall());
}

common::Result<std::map<std::string, int64_t>> Network::ReadCurrent() {
  auto fields = FindInterface(ifname_, paths_);
  if (!fields) return std::unexpected(fields.error());
  // The highest index in NetFields is 14, so 15 fields make every lookup below valid.
  if (fields->size() < 15) return common::Fail(common::Format("unexpected short line in %s", "/proc/net/dev"));
  std::map<std::string, int64_t> current;
  for (const auto& [name, index] : NetFields()) {
    const std::string& field = (*fields)[static_cast<size_t>(index)];
    std::string_view digits = field;
    // std::from_chars does not accept a leading plus sign.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole field must be consumed; a value too large for int64_t sets ec and fails the sample
    // as well.
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
      return common::Fail(common::Format("one part in statistics line is not a long number %q", field));
    }
    current[name] = value;
  }
  return current;
}

common::Result<Stat> Network::Stat() {
  if (ifname_.empty()) return common::Fail("network-interface not defined");
  auto current = ReadCurrent();
  if (!current) return std::unexpected(current.error());
  int64_t now = UnixSeconds(clock_.Wall());
  int64_t elapsed = now - lastTime_;
  // Two calls within one second, or a clock set back, would otherwise divide by zero or turn the
  // sign of the rates.
  if (elapsed <= 0) elapsed = 1;
  linuxstats::Stat result;
  bool compared = previous_.Compare(std::move(*current), [&](const std::string& name, int64_t value, int64_t before) {
    // Integer division drops the fraction: 150 bytes in 60 seconds give 2, and 50 give 0.
    result[name] = static_cast<float>((value - before) / elapsed);
  });
  // Set even when there was no base, because Compare has just kept this sample. A failed read
  // returns earlier and changes neither, so the next rate spans the whole gap.
  lastTime_ = now;
  if (!compared) return common::Fail("no previous network statistics, try again next step");
  return result;
}

}  // namespace vostrel::linuxstats
