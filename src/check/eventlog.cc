#include "check/eventlog.h"

#include <cstdio>
#include <set>

#include "common/format.h"
#include "common/utf16.h"

namespace vostrel::check {

std::string levelName(uint8_t level) {
  switch (level) {
    case 0: return "Information";
    case 1: return "Critical";
    case 2: return "Error";
    case 3: return "Warning";
    case 4: return "Information";
    case 5: return "Verbose";
    default: return common::Sprintf("Level%d", level);
  }
}

std::string eventLine(const winapi::EventRecord& r) {
  std::tm f = common::LocalFields(r.TimeCreated);
  char when[80];
  std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                f.tm_hour, f.tm_min, f.tm_sec);
  return common::Sprintf("%s|%s|%d|%s|%s", when, levelName(r.Level), r.EventID, r.Provider,
                         common::CollapseSpace(r.Message));
}

void runEventlog(std::stop_token stop, base& b, const EventlogSources& sources) {
  auto reader = winapi::EventReader::New(sources.api, b.clock());
  if (!reader) {
    b.error("Failed init event log reader. %s", reader.error());
    return;
  }
  const std::string& channel = b.multiCheck().Path;
  common::SystemTime lastCreated = b.clock().Wall();
  // The events measured whose creation time equals lastCreated: the query
  // includes that time, so they come back once more.
  std::set<uint64_t> seenIDs;
  while (b.waitForNextStep(stop)) {
    b.resetResult();
    int64_t count = 0;
    auto handler = [&](const winapi::EventRecord& r) {
      if (r.TimeCreated < lastCreated) return !stop.stop_requested();
      if (r.TimeCreated == lastCreated && seenIDs.count(r.RecordID)) return !stop.stop_requested();
      if (r.TimeCreated > lastCreated) {
        lastCreated = r.TimeCreated;
        seenIDs.clear();
      }
      seenIDs.insert(r.RecordID);
      ++count;
      b.processLine(eventLine(r));
      return !stop.stop_requested();
    };
    auto failed = (*reader)->Read(channel, lastCreated, b.clock().Wall() + std::chrono::seconds(10), handler);
    if (stop.stop_requested()) return;
    if (failed) b.warn("Read event-log %s. %s", channel, *failed);
    if (count > 0) {
      b.sendResult();
    } else {
      b.sendDefault();
    }
  }
}

}  // namespace vostrel::check
