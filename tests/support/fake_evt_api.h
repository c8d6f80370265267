// An in-memory event log behind the Event Log API interface, counting the
// handles it gives out so tests can prove none leaks.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/utf16.h"
#include "support/utc_time.h"
#include "winapi/eventreader.h"

namespace vostrel::testing {

// Each open handle has an entry in `sets_`: a result set holds the positions of its events in
// `events` and a cursor, an event handle holds a single position. There is no locking, so one
// thread at a time may use it.
class FakeEvtApi : public winapi::EvtApi {
 public:
  struct Event {
    uint64_t recordId;
    common::SystemTime created;
    uint8_t level;
    uint16_t eventId;
    std::string provider;
    std::string message;
  };

  // Handles refer to these by position: events may be appended while handles are open, but not
  // removed or reordered.
  std::vector<Event> events;
  std::set<std::string> channels = {"Application", "System"};
  std::set<std::string> providersWithMetadata;
  // Counts attempts by provider name, including those that fail, so a test can see whether the
  // caller caches the outcome.
  std::map<std::string, int> metadataOpens;
  std::vector<uint32_t> batches;     // events returned by each EvtNext
  std::vector<std::string> queries;  // every XPath query
  std::function<void()> onNext;      // runs at every EvtNext, e.g. to let time pass
  // Counts calls, not events: a call that fails for a small buffer and its repeat make two.
  int renders = 0;

  size_t openHandles() const { return open_.size(); }

  winapi::Handle EvtCreateRenderContext(uint32_t, uint32_t&) override { return New(Kind::kContext, {}); }

  winapi::Handle EvtQuery(const std::u16string& path, const std::u16string& query, uint32_t flags,
                          uint32_t& err) override {
    std::string channel = common::ToUtf8(path);
    std::string q = common::ToUtf8(query);
    queries.push_back(q);
    // Wrong flags give the same error as an unknown channel.
    if (!channels.count(channel) || flags != winapi::kEvtQueryChannelPathForward) {
      err = 15007;
      return 0;
    }
    // Stays empty when the query has no `@SystemTime>=` condition, so such a query succeeds but
    // yields no events.
    std::vector<size_t> matching;
    std::smatch m;
    if (std::regex_search(q, m, std::regex(R"(@SystemTime>='([^']+)')"))) {
      uint64_t since = ParseFileTime(m[1]);
      for (size_t i = 0; i < events.size(); ++i) {
        // The bound is inclusive: an event created exactly at `since` is returned again, and the
        // caller has to tell it from a new one.
        if (common::ToFileTime(events[i].created) >= since) matching.push_back(i);
      }
      // Events may be listed in any order by the test; those with equal times keep their order in
      // `events`.
      std::stable_sort(matching.begin(), matching.end(),
                       [&](size_t a, size_t b) { return events[a].created < events[b].created; });
    }
    return New(Kind::kResultSet, std::move(matching));
  }

  bool EvtNext(winapi::Handle rs, uint32_t size, winapi::Handle* out, uint32_t, uint32_t& returned,
               uint32_t& err) override {
    // Runs before the set is read. Events it appends do not join this result set, whose positions
    // were fixed by EvtQuery.
    if (onNext) onNext();
    // The reference survives the insertions by New below, because std::map does not move its
    // elements. A closed handle makes at() throw.
    auto& set = sets_.at(rs);
    returned = 0;
    // With 25 events and a size of 10, the calls return 10, 10 and 5; the fourth fails with
    // kErrorNoMoreItems and is not recorded in `batches`.
    while (returned < size && set.next < set.events.size()) {
      out[returned++] = New(Kind::kEvent, {set.events[set.next++]});
    }
    if (returned == 0) {
      err = winapi::kErrorNoMoreItems;
      return false;
    }
    batches.push_back(returned);
    return true;
  }

  bool EvtRender(winapi::Handle, winapi::Handle h, uint32_t, uint32_t bytes, void* buffer, uint32_t& used,
                 uint32_t& count, uint32_t& err) override {
    ++renders;
    const Event& e = events.at(sets_.at(h).events.at(0));
    std::u16string provider = common::ToUtf16(e.provider).value();
    // Ten 16-byte slots, then the provider name in UTF-16 with its terminator: "App" needs 160 + 8
    // = 168 bytes.
    uint32_t needed = 10 * 16 + static_cast<uint32_t>((provider.size() + 1) * 2);
    // Set before the size check, so a caller that is refused knows how much to allocate.
    used = needed;
    if (bytes < needed) {
      err = winapi::kErrorInsufficientBuffer;
      return false;
    }
    auto* base = static_cast<unsigned char*>(buffer);
    // Clears the slots not filled below (1, 3, 5, 6, 7) to value and type 0, and supplies the
    // terminator of the name.
    std::memset(base, 0, needed);
    auto put = [&](int index, uint64_t value, uint32_t type) {
      winapi::EvtVariant v{value, 0, type};
      std::memcpy(base + index * 16, &v, sizeof v);
    };
    std::memcpy(base + 160, provider.data(), provider.size() * 2);
    // The pointer leads into the caller's own buffer, so the name is valid only while that buffer
    // lives and stays in place. An empty provider becomes a null pointer that still has the string
    // type.
    put(0, e.provider.empty() ? 0 : reinterpret_cast<uintptr_t>(base + 160), winapi::kEvtVarTypeString);
    put(2, e.eventId, winapi::kEvtVarTypeUInt16);
    put(4, e.level, winapi::kEvtVarTypeByte);
    put(8, common::ToFileTime(e.created), winapi::kEvtVarTypeFileTime);
    put(9, e.recordId, winapi::kEvtVarTypeUInt64);
    count = 10;
    return true;
  }

  winapi::Handle EvtOpenPublisherMetadata(const std::u16string& publisher) override {
    std::string name = common::ToUtf8(publisher);
    ++metadataOpens[name];
    return providersWithMetadata.count(name) ? New(Kind::kPublisher, {}) : 0;
  }

  bool EvtFormatMessage(winapi::Handle, winapi::Handle event, uint32_t, uint32_t units, char16_t* buffer,
                        uint32_t& used, uint32_t& err) override {
    std::u16string text = common::ToUtf16(events.at(sets_.at(event).events.at(0)).message).value();
    // Counted in char16_t units with the terminator, not in bytes: "abc" needs 4.
    used = static_cast<uint32_t>(text.size() + 1);
    if (units < used) {
      err = winapi::kErrorInsufficientBuffer;
      return false;
    }
    std::memcpy(buffer, text.data(), text.size() * 2);
    buffer[text.size()] = 0;
    return true;
  }

  void EvtClose(winapi::Handle h) override {
    // Closing an unknown or already closed handle changes nothing, so a double close does not
    // disturb openHandles().
    open_.erase(h);
    sets_.erase(h);
  }

  std::string ErrorText(uint32_t err) override {
    if (err == 15007) return "The specified channel could not be found.";
    return "error " + std::to_string(err);
  }

 private:
  enum class Kind { kContext, kResultSet, kEvent, kPublisher };
  struct Set {
    std::vector<size_t> events;
    size_t next = 0;
  };

  winapi::Handle New(Kind, std::vector<size_t> events) {
    // Numbers go up from 1001 and are not reused, so a stale handle cannot reach a newer object,
    // and 0 stays free to mean failure.
    winapi::Handle h = ++last_;
    open_.insert(h);
    sets_[h] = Set{std::move(events), 0};
    return h;
  }

  static uint64_t ParseFileTime(const std::string& text) {
    std::tm f{};
    int fraction = 0;
    // The fraction is read as a count of 100 ns units, so it needs all seven digits: ".5000000" is
    // half a second, but ".5" would be 500 ns.
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%7dZ", &f.tm_year, &f.tm_mon, &f.tm_mday, &f.tm_hour, &f.tm_min,
                &f.tm_sec, &fraction);
    // std::tm counts years from 1900 and months from 0.
    f.tm_year -= 1900;
    f.tm_mon -= 1;
    auto t = testing::UtcTime(f) + std::chrono::nanoseconds(int64_t{fraction} * 100);
    return common::ToFileTime(std::chrono::time_point_cast<common::SystemTime::duration>(t));
  }

  winapi::Handle last_ = 1000;
  std::set<winapi::Handle> open_;
  std::map<winapi::Handle, Set> sets_;
};

}  // namespace vostrel::testing
