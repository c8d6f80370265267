/*
 * Queries an event-log channel from a point in time and hands the rendered events to a callback.
 * Read fetches handles in batches, Render copies out the system properties, and MessageOf formats
 * the text through publisher handles cached by provider name. The render buffer, message buffer
 * and cache are reused from event to event without a lock, so calls on one reader must not
 * overlap.
 */
#include "winapi/eventreader.h"

#include <cstdio>
#include <cstring>

#include "common/format.h"
#include "common/localtime.h"
#include "common/utf16.h"

namespace vostrel::winapi {
namespace {

common::Error SystemError(EvtApi& api, uint32_t err) { return common::Error(api.ErrorText(err)); }

// Releases a handle on every way out of a scope.
class HandleGuard {
 public:
  HandleGuard(EvtApi& api, Handle h) : api_(api), h_(h) {}
  ~HandleGuard() {
    if (h_ != 0) api_.EvtClose(h_);
  }
  // A copy would close the same handle a second time.
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;

 private:
  EvtApi& api_;
  Handle h_;
};

}  // namespace

std::string SinceQuery(common::SystemTime since) {
  std::tm f = common::UtcFields(since);
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
  // Counts units of 100 ns, seven digits. The second modulo keeps times before 1970 from going
  // negative: -1 ns becomes 999999999 and then 9999999, while 1.5 s gives 5000000.
  int64_t fraction = ((ns % 1'000'000'000) + 1'000'000'000) % 1'000'000'000 / 100;
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%07lldZ", static_cast<long long>(fraction));
  return "*[System[TimeCreated[@SystemTime>='" + common::FormatIsoSeconds(f) + digits + "']]]";
}

std::string Utf16At(const std::vector<uint64_t>& buffer, uint64_t offset) {
  uint64_t bytes = buffer.size() * sizeof(uint64_t);
  if (offset >= bytes) return {};
  const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
  std::u16string text;
  // `at + 1 < bytes` keeps both bytes of a unit inside the buffer, even at an odd offset or
  // without a terminator. The memcpy is there because the offset need not be aligned.
  for (uint64_t at = offset; at + 1 < bytes; at += 2) {
    char16_t unit;
    std::memcpy(&unit, base + at, sizeof unit);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return common::ToUtf8(text);
}

// The reader keeps a reference to `api` and `clock` and owns neither, so both must outlive it.
common::Result<std::unique_ptr<EventReader>> EventReader::New(common::Clock& clock, EvtApi* api) {
  if (api == nullptr) {
    auto loaded = LoadEvtApi();
    if (!loaded) return std::unexpected(loaded.error());
    api = *loaded;
  }
  uint32_t err = 0;
  Handle ctx = api->EvtCreateRenderContext(kEvtRenderContextSystem, err);
  if (ctx == 0) return std::unexpected(common::FormatError("EvtCreateRenderContext: %s", SystemError(*api, err)));
  return std::unique_ptr<EventReader>(new EventReader(*api, ctx, clock));
}

// May run more than once, as the destructor calls it again: the cache is emptied and the context
// set to 0, so no handle is closed twice.
void EventReader::Close() {
  for (auto& [provider, handle] : publishers_) {
    if (handle != 0) api_.EvtClose(handle);
  }
  publishers_.clear();
  if (renderCtx_ != 0) api_.EvtClose(renderCtx_);
  renderCtx_ = 0;
}

common::Result<Handle> EventReader::Query(const std::string& channel, const std::string& xpath) {
  auto path = common::ToUtf16(channel);
  if (!path) return std::unexpected(path.error());
  auto q = common::ToUtf16(xpath);
  if (!q) return std::unexpected(q.error());
  uint32_t err = 0;
  Handle rs = api_.EvtQuery(*path, *q, kEvtQueryChannelPathForward, err);
  if (rs == 0) return std::unexpected(common::FormatError("EvtQuery %s: %s", channel, SystemError(api_, err)));
  return rs;
}

std::optional<common::Error> EventReader::Read(const std::string& channel, common::SystemTime since,
                                               common::SystemTime deadline, const EventHandler& handler) {
  auto rs = Query(channel, SinceQuery(since));
  if (!rs) return rs.error();
  HandleGuard resultSet(api_, *rs);
  std::array<Handle, kEventBatch> events{};
  for (;;) {
    uint32_t returned = 0, err = 0;
    if (!api_.EvtNext(*rs, kEventBatch, events.data(), 1000, returned, err)) {
      // Waiting 1000 ms without a result counts as the end of the events, not as an error.
      if (err == kErrorNoMoreItems || err == kErrorTimeout) return std::nullopt;
      return common::FormatError("EvtNext: %s", SystemError(api_, err));
    }
    bool stop = false;
    // After the handler asks to stop, the loop still runs to the end of the batch, because the
    // remaining handles have to be closed too. An event that fails to render is skipped and
    // reading goes on.
    for (uint32_t i = 0; i < returned && i < kEventBatch; ++i) {
      if (!stop) {
        if (auto record = Render(events[i])) stop = !handler(*record);
      }
      api_.EvtClose(events[i]);
    }
    // Tested before the deadline, so a read the handler ended succeeds even when it is late.
    if (stop) return std::nullopt;
    if (clock_.Wall() > deadline) return common::Error("read of event log exceeded time limit");
  }
}

common::Result<EventRecord> EventReader::Render(Handle event) {
  uint32_t used = 0, count = 0, err = 0;
  // A lambda, so that the second call below passes the size of the grown buffer.
  auto bytes = [this] { return static_cast<uint32_t>(renderBuf_.size() * sizeof(uint64_t)); };
  if (!api_.EvtRender(renderCtx_, event, kEvtRenderEventValues, bytes(), renderBuf_.data(), used, count, err)) {
    // Retries only when the reported size exceeds the buffer; otherwise a second call would have
    // no more room than the first.
    if (err != kErrorInsufficientBuffer || used <= bytes()) {
      return std::unexpected(common::FormatError("EvtRender: %s", SystemError(api_, err)));
    }
    // Rounds up to whole 8-byte words: 4100 bytes need 513 words. The buffer keeps its new size
    // for later events.
    renderBuf_.assign((static_cast<size_t>(used) + 7) / 8, 0);
    if (!api_.EvtRender(renderCtx_, event, kEvtRenderEventValues, bytes(), renderBuf_.data(), used, count, err)) {
      return std::unexpected(common::FormatError("EvtRender: %s", SystemError(api_, err)));
    }
  }
  // Whole 16-byte variants that fit, 256 for 512 words; it bounds the index in addition to the
  // count the API reports.
  const size_t capacity = renderBuf_.size() * sizeof(uint64_t) / sizeof(EvtVariant);
  // A property the event does not carry, or of another type, stays zero.
  auto variant = [&](uint32_t index, uint32_t type) -> std::optional<EvtVariant> {
    if (index >= count || index >= capacity) return std::nullopt;
    EvtVariant v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(renderBuf_.data()) + index * sizeof(EvtVariant), sizeof v);
    if ((v.type & 0x7F) != type) return std::nullopt;
    return v;
  };
  EventRecord r;
  // The indexes below are the API's fixed order of system properties. A string's value is a
  // pointer into the render buffer, so it is turned into an offset; a pointer outside the buffer
  // gives an empty provider.
  if (auto v = variant(0, kEvtVarTypeString); v && v->value != 0) {
    uint64_t base = reinterpret_cast<uintptr_t>(renderBuf_.data());
    r.provider = v->value >= base ? Utf16At(renderBuf_, v->value - base) : "";
  }
  if (auto v = variant(2, kEvtVarTypeUInt16)) r.eventId = static_cast<uint16_t>(v->value);
  if (auto v = variant(4, kEvtVarTypeByte)) r.level = static_cast<uint8_t>(v->value);
  if (auto v = variant(8, kEvtVarTypeFileTime)) r.timeCreated = common::FromFileTime(v->value);
  if (auto v = variant(9, kEvtVarTypeUInt64)) r.recordId = v->value;
  // Needs `r.provider` set, since the message comes from that publisher's metadata.
  r.message = MessageOf(r.provider, event);
  return r;
}

std::string EventReader::MessageOf(const std::string& provider, Handle event) {
  if (provider.empty()) return {};
  auto found = publishers_.find(provider);
  if (found == publishers_.end()) {
    auto name = common::ToUtf16(provider);
    Handle h = name ? api_.EvtOpenPublisherMetadata(*name) : 0;
    // A publisher that cannot be opened is cached as 0, so its later events get an empty message
    // without another attempt until Close.
    found = publishers_.emplace(provider, h).first;
  }
  if (found->second == 0) return {};
  for (;;) {
    uint32_t used = 0, err = 0;
    auto size = static_cast<uint32_t>(msgBuf_.size());
    if (api_.EvtFormatMessage(found->second, event, kEvtFormatMessageEvent, size, msgBuf_.data(), used, err)) {
      // Cuts at the first zero unit, which drops the terminator from the text; when there is none,
      // `substr` keeps the whole length.
      std::u16string_view text(msgBuf_.data(), std::min(used, size));
      return common::ToUtf8(text.substr(0, text.find(u'\0')));
    }
    // Since `used` must exceed `size`, the buffer grows on each retry: with 2048 units and 3000
    // needed, the next call gets 3000.
    if (err == kErrorInsufficientBuffer && used > size) {
      msgBuf_.assign(used, 0);
      continue;
    }
    // A failed call whose reported length fits the buffer is taken to have left text there, and
    // that text is returned in place of an empty message.
    if (used > 0 && used <= size) {
      std::u16string_view text(msgBuf_.data(), used);
      return common::ToUtf8(text.substr(0, text.find(u'\0')));
    }
    return {};
  }
}

std::optional<common::Error> ChannelExists(const std::string& channel, EvtApi* api) {
  if (api == nullptr) {
    auto loaded = LoadEvtApi();
    if (!loaded) return loaded.error();
    api = *loaded;
  }
  auto path = common::ToUtf16(channel);
  if (!path) return path.error();
  uint32_t err = 0;
  // What matters is whether the query opens; no event is fetched from it.
  Handle rs = api->EvtQuery(*path, u"*[System[EventRecordID=0]]", kEvtQueryChannelPathForward, err);
  if (rs == 0) return common::FormatError("EvtQuery %s: %s", channel, common::Error(api->ErrorText(err)));
  api->EvtClose(rs);
  return std::nullopt;
}

}  // namespace vostrel::winapi
