/*
 * Reads the new events of one channel at each step and hands each to the member checks as a line
 * of text. RunEventLog keeps its place as two values that belong together: the newest creation
 * time measured and the IDs of the records measured at exactly that time. The next query starts at
 * that same time, and the IDs tell the events already measured from new ones that share it.
 * EventLogPosition restores both values before the first step and stores them after each completed
 * one.
 */
#include "check/eventlog.h"

#include <cstdio>
#include <set>

#include "check/file_info.h"
#include "check/positions.h"
#include "common/format.h"
#include "common/localtime.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/utf16.h"

namespace vostrel::check {

// Levels 0 and 4 give the same text, so a rule on the line cannot tell them apart. A level without
// a name keeps its number: 9 gives Level9.
std::string LevelName(uint8_t level) {
  switch (level) {
    case 0: return "Information";
    case 1: return "Critical";
    case 2: return "Error";
    case 3: return "Warning";
    case 4: return "Information";
    case 5: return "Verbose";
    default: return common::Format("Level%d", level);
  }
}

std::string EventLine(const winapi::EventRecord& r) {
  // The message comes last because it is free text and may hold a bar itself.
  return common::Format("%s|%s|%d|%s|%s", common::FormatIsoSeconds(common::LocalFields(r.timeCreated)),
                        LevelName(r.level), r.eventId, r.provider, common::CollapseSpace(r.message));
}

namespace {

// Where an event-log check stands, kept across restarts: the newest
// creation time measured and the records measured at that time.
class EventLogPosition {
 public:
  explicit EventLogPosition(MultiCheckWorker& worker) : worker_(worker), key_(PositionKeyOf(worker.multiCheck())) {}

  // Goes on from the saved place when there is one from the last day.
  void Resume(common::SystemTime& lastCreated, std::set<uint64_t>& seenIDs) {
    PositionStore* store = worker_.services().positions;
    // Without a store the caller's values stand: the present time and no IDs.
    if (store == nullptr) return;
    const std::string& channel = worker_.multiCheck().Path;
    auto saved = store->Load(PositionKind::kEventLog, key_);
    if (!saved) {
      worker_.Warn("Ignored the saved position of event-log %s: %s", channel, saved.error());
      return;
    }
    // The load worked but nothing was saved yet, so there is nothing to warn about.
    if (!*saved) return;
    auto created = common::ParseInt64((**saved)["created"]);
    if (!created) {
      worker_.Warn("Ignored the saved position of event-log %s: a value is missing", channel);
      return;
    }
    // Save wrote the plain tick count of this same duration type, so the time comes back exactly.
    common::SystemTime since{common::SystemTime::duration(*created)};
    // lastCreated is still the start time here. A place 25 hours old is given up and reading
    // begins at the start time; one 23 hours old is taken up.
    if (since < lastCreated - kEventCatchUp) {
      worker_.Warn("Skipped the events of event-log %s since %s: more than a day to catch up.", channel,
                   FormatLocalTime(since));
      return;
    }
    if (since > lastCreated) return;  // the clock went back: the start is as good
    lastCreated = since;
    seenIDs.clear();
    std::string_view ids = (**saved)["seen"];
    // Takes one ID per round: "7,12" gives 7, then 12, and the missing comma after 12 ends the
    // loop. A piece that is not a number is passed over.
    while (!ids.empty()) {
      size_t comma = ids.find(',');
      if (auto id = common::ParseInt64(ids.substr(0, comma))) seenIDs.insert(static_cast<uint64_t>(*id));
      ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    }
    worker_.Info("Read event-log %s from the last event read before the stop.", channel);
  }

  // After the step's values went to the queue, when the place moved.
  void Save(common::SystemTime lastCreated, const std::set<uint64_t>& seenIDs) {
    PositionStore* store = worker_.services().positions;
    if (store == nullptr) return;
    std::string seen;
    for (uint64_t id : seenIDs) {
      if (!seen.empty()) seen += ',';
      seen += std::to_string(id);
    }
    store->Save(PositionKind::kEventLog, key_,
                {{"created", std::to_string(lastCreated.time_since_epoch().count())}, {"seen", seen}});
  }

 private:
  // Events older than this at the start are not caught up.
  static constexpr std::chrono::hours kEventCatchUp{24};

  MultiCheckWorker& worker_;
  const PositionKey key_;
};

}  // namespace

void RunEventLog(std::stop_token stop, MultiCheckWorker& worker, const EventLogSources& sources) {
  auto reader = winapi::EventReader::New(worker.clock(), sources.api);
  if (!reader) {
    worker.Error("Failed init event log reader. %s", reader.error());
    return;
  }
  const std::string& channel = worker.multiCheck().Path;
  // Events from before the start are left out unless Resume moves this back.
  common::SystemTime lastCreated = worker.clock().Wall();
  // The events measured whose creation time equals lastCreated: the query
  // includes that time, so they come back once more.
  std::set<uint64_t> seenIDs;
  EventLogPosition position(worker);
  position.Resume(lastCreated, seenIDs);
  while (worker.schedule().WaitForNext(stop)) {
    worker.ResetResult();
    int64_t count = 0;
    auto handler = [&](const winapi::EventRecord& r) {
      // The result is false only once a stop was requested; an event that is passed over does not
      // end the reading.
      if (r.timeCreated < lastCreated) return !stop.stop_requested();
      if (r.timeCreated == lastCreated && seenIDs.count(r.recordId)) return !stop.stop_requested();
      // The next query starts at the newer time, so the IDs of the older one are no longer needed.
      // After records 5 and 6 at one time and 7 at a later one, the set holds just 7.
      if (r.timeCreated > lastCreated) {
        lastCreated = r.timeCreated;
        seenIDs.clear();
      }
      seenIDs.insert(r.recordId);
      ++count;
      worker.ProcessLine(EventLine(r));
      return !stop.stop_requested();
    };
    // The range ends ten seconds past the present, so that an event stamped slightly ahead of this
    // clock is still included.
    auto failed = (*reader)->Read(channel, lastCreated, worker.clock().Wall() + std::chrono::seconds(10), handler);
    // Leaves before anything is sent or saved, so a stored place remains that of the last
    // completed step and this step's events can be read again after a restart.
    if (stop.stop_requested()) return;
    if (failed) {
      worker.Warn("Read event-log %s. %s", channel, *failed);
      worker.MeasurementFailed();
    }
    // Also reached after a failed read: events handed over before the failure are still sent.
    if (count > 0) {
      worker.SendResult();
    } else {
      worker.SendDefault();
    }
    worker.StepEnds();
    // Saved last, because a place stored before the sending could lose the step's events if the
    // process died in between.
    position.Save(lastCreated, seenIDs);
  }
}

}  // namespace vostrel::check
