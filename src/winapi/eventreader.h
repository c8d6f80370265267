// Reading the events of one Windows event-log channel, oldest first, with
// the few system properties the checks need and the formatted message.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/localtime.h"
#include "common/os/clock.h"
#include "winapi/evt_api.h"

namespace vostrel::winapi {

struct EventRecord {
  uint64_t recordId = 0;
  common::SystemTime timeCreated{};
  uint8_t level = 0;
  uint16_t eventId = 0;
  std::string provider;
  std::string message;
};

// Returns true to go on reading, false to stop.
using EventHandler = std::function<bool(const EventRecord&)>;

inline constexpr uint32_t kEventBatch = 64;

// Used by one worker. Releases every handle it holds on Close and on
// destruction.
class EventReader {
 public:
  // `api` is the Event Log API to use; the system's when null.
  static common::Result<std::unique_ptr<EventReader>> New(common::Clock& clock, EvtApi* api = nullptr);
  ~EventReader() { Close(); }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Hands the events of `channel` created at or after `since` to `handler`,
  // oldest first, until it asks to stop or the events run out. Fails after
  // `deadline`, which is looked at between batches of 64.
  std::optional<common::Error> Read(const std::string& channel, common::SystemTime since, common::SystemTime deadline,
                                    const EventHandler& handler);
  void Close();

  size_t renderWords() const { return renderBuf_.size(); }
  size_t messageUnits() const { return msgBuf_.size(); }

 private:
  EventReader(EvtApi& api, Handle renderCtx, common::Clock& clock)
      : api_(api), renderCtx_(renderCtx), clock_(clock), renderBuf_(512), msgBuf_(2048) {}

  common::Result<Handle> Query(const std::string& channel, const std::string& xpath);
  common::Result<EventRecord> Render(Handle event);
  std::string MessageOf(const std::string& provider, Handle event);

  EvtApi& api_;
  Handle renderCtx_;
  common::Clock& clock_;
  std::map<std::string, Handle> publishers_;
  std::vector<uint64_t> renderBuf_;
  std::vector<char16_t> msgBuf_;

  friend std::optional<common::Error> ChannelExists(const std::string& channel, EvtApi* api);
};

// Absent when the channel can be queried.
std::optional<common::Error> ChannelExists(const std::string& channel, EvtApi* api = nullptr);

// The text at a byte offset of the render buffer, up to a unit 0 or the
// buffer's end; empty at or beyond the end.
std::string Utf16At(const std::vector<uint64_t>& buffer, uint64_t offset);

// "*[System[TimeCreated[@SystemTime>='YYYY-MM-DDThh:mm:ss.fffffffZ']]]".
std::string SinceQuery(common::SystemTime since);

}  // namespace vostrel::winapi
