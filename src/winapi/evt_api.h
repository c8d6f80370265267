// The calls of the Windows Event Log API (wevtapi.dll) that the agent makes,
// as an interface of our own: the real binding on Windows, a fake in tests,
// and the loading error everywhere else.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace vostrel::winapi {

using Handle = uintptr_t;

// The system error codes the reader tells apart.
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorTimeout = 1460;

// EVT_VARIANT: an 8-byte value, a count and a type (only its low 7 bits
// count), 16 bytes in all.
struct EvtVariant {
  uint64_t value;
  uint32_t count;
  uint32_t type;
};
static_assert(sizeof(EvtVariant) == 16);

inline constexpr uint32_t kEvtVarTypeString = 1;
inline constexpr uint32_t kEvtVarTypeByte = 4;
inline constexpr uint32_t kEvtVarTypeUInt16 = 6;
inline constexpr uint32_t kEvtVarTypeUInt64 = 10;
inline constexpr uint32_t kEvtVarTypeFileTime = 17;

inline constexpr uint32_t kEvtRenderContextSystem = 1;
inline constexpr uint32_t kEvtQueryChannelPathForward = 0x101;
inline constexpr uint32_t kEvtRenderEventValues = 0;
inline constexpr uint32_t kEvtFormatMessageEvent = 1;

// Each call mirrors the API function of the same name. A call that fails
// reports the system error code in `err`.
class EvtApi {
 public:
  virtual ~EvtApi() = default;
  virtual Handle EvtCreateRenderContext(uint32_t flags, uint32_t& err) = 0;
  virtual Handle EvtQuery(const std::u16string& path, const std::u16string& query, uint32_t flags, uint32_t& err) = 0;
  virtual bool EvtNext(Handle resultSet, uint32_t size, Handle* events, uint32_t timeoutMs, uint32_t& returned,
                       uint32_t& err) = 0;
  virtual bool EvtRender(Handle context, Handle fragment, uint32_t flags, uint32_t bufferBytes, void* buffer,
                         uint32_t& bytesUsed, uint32_t& propertyCount, uint32_t& err) = 0;
  virtual Handle EvtOpenPublisherMetadata(const std::u16string& publisher) = 0;
  virtual bool EvtFormatMessage(Handle publisher, Handle event, uint32_t flags, uint32_t bufferUnits, char16_t* buffer,
                                uint32_t& unitsUsed, uint32_t& err) = 0;
  virtual void EvtClose(Handle handle) = 0;
  // The system's message for an error code.
  virtual std::string ErrorText(uint32_t err) = 0;
};

// The API of this system, loaded once on first use; thread-safe. Fails with
// the loading error where there is no wevtapi.dll.
common::Result<EvtApi*> LoadEvtApi();

}  // namespace vostrel::winapi
