// In-memory performance counters behind the Performance Data Helper
// interface, counting open queries so tests can prove none leaks.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/utf16.h"
#include "winapi/perfquery.h"

namespace vostrel::testing {

// Time here is the number of collections: each successful PdhCollectQueryData moves all counters
// of that query one value on, and reading a value changes nothing.
class FakePdhApi : public winapi::PdhApi {
 public:
  struct Counter {
    bool rate = false;           // no valid value before the second collection
    std::vector<double> values;  // one per collection, the last repeats
    uint32_t status = 0;         // a fixed CStatus instead of values
  };

  // Keyed by the full counter path in UTF-8. Looked up again at each read, so an edit shows at
  // once, but removing an added counter makes the read throw.
  std::map<std::string, Counter> counters;
  std::map<uint32_t, std::string> messages;  // status code to message text
  // While nonzero, collecting fails with this code and the values do not move on.
  uint32_t collectStatus = 0;
  int collections = 0;

  int openQueries() const { return static_cast<int>(queries_.size()); }

  uint32_t PdhOpenQueryW(winapi::Handle& query) override {
    query = ++last_;
    queries_.insert(query);
    return 0;
  }
  uint32_t PdhAddEnglishCounterW(winapi::Handle query, const std::u16string& path, winapi::Handle& counter) override {
    std::string name = common::ToUtf8(path);
    if (!queries_.count(query)) return 0xC0000BBC;
    if (!counters.count(name)) return 0xC0000BB9;  // PDH_CSTATUS_NO_COUNTER
    // Counters and queries draw from one number sequence, so a counter handle passed as a query is
    // not mistaken for an open one.
    counter = ++last_;
    added_[counter] = {name, query};
    return 0;
  }
  uint32_t PdhCollectQueryData(winapi::Handle query) override {
    if (collectStatus != 0) return collectStatus;
    ++collections;
    ++collected_[query];
    return 0;
  }
  uint32_t PdhGetFormattedCounterValue(winapi::Handle counter, uint32_t format,
                                       winapi::PdhFmtCounterValue& value) override {
    if (format != winapi::kPdhFmtDouble) return 0xC0000BBB;
    auto [name, query] = added_.at(counter);
    const Counter& c = counters.at(name);
    int n = collected_[query];
    if (c.status != 0) {
      // The call itself still returns 0, so the caller has to check CStatus too; Value is left as
      // it was.
      value.CStatus = c.status;
    } else if (n == 0 || (c.rate && n < 2)) {
      value.CStatus = winapi::kPdhCstatusInvalidData;
    } else {
      value.CStatus = winapi::kPdhCstatusValidData;
      // With values {5, 7}, collections 1, 2 and 3 read 5, 7 and 7. A rate counter is first
      // readable at collection 2, so it starts with 7 and its first entry is not seen.
      size_t index = static_cast<size_t>(n - 1);
      value.Value = c.values.empty() ? 0 : c.values[std::min(index, c.values.size() - 1)];
    }
    return 0;
  }
  uint32_t PdhCloseQuery(winapi::Handle query) override {
    queries_.erase(query);
    // Counts calls, even for a query already closed, so a double close shows here though
    // openQueries() stays the same.
    ++closes_;
    return 0;
  }
  uint32_t FormatMessageW(uint32_t code, char16_t* buffer, uint32_t size) override {
    auto found = messages.find(code);
    // A result of 0 means no text is known for the code.
    if (found == messages.end()) return 0;
    std::u16string text = common::ToUtf16(found->second).value();
    // Cuts the text to the buffer and adds no terminator, so the caller must go by the returned
    // length.
    uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.begin() + n, buffer);
    return n;
  }
  int closes() const { return closes_; }

 private:
  winapi::Handle last_ = 0;
  std::set<winapi::Handle> queries_;
  std::map<winapi::Handle, std::pair<std::string, winapi::Handle>> added_;
  std::map<winapi::Handle, int> collected_;
  int closes_ = 0;
};

}  // namespace vostrel::testing
