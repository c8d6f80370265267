// The expat functions the XML reader calls, reached through one table.
// A configuration is read at the start and at a reload, and at no other
// time: on Linux expat is opened only while a document is read and let go
// afterwards, so the running agent maps none of it. On Windows it is linked
// in statically.
#pragma once

#include <expat.h>

#include <optional>

#include "common/error.h"
#ifndef _WIN32
#include "common/os/shared_library.h"
#endif

namespace vostrel::config {

// Named after expat's functions without their prefix (XML_Parse: Parse).
// NOLINTBEGIN(readability-identifier-naming)
struct ExpatApi {
  XML_Parser (*ParserCreateNS)(const XML_Char* encoding, XML_Char separator);
  void (*ParserFree)(XML_Parser parser);
  void (*SetUserData)(XML_Parser parser, void* data);
  void (*SetElementHandler)(XML_Parser parser, XML_StartElementHandler start, XML_EndElementHandler end);
  void (*SetCharacterDataHandler)(XML_Parser parser, XML_CharacterDataHandler handler);
  void (*SetEntityDeclHandler)(XML_Parser parser, XML_EntityDeclHandler handler);
  void (*SetSkippedEntityHandler)(XML_Parser parser, XML_SkippedEntityHandler handler);
  int (*SetParamEntityParsing)(XML_Parser parser, enum XML_ParamEntityParsing parsing);
  enum XML_Status (*Parse)(XML_Parser parser, const char* s, int len, int isFinal);
  enum XML_Status (*StopParser)(XML_Parser parser, XML_Bool resumable);
  enum XML_Error (*GetErrorCode)(XML_Parser parser);
  const XML_LChar* (*ErrorString)(enum XML_Error code);
  XML_Size (*GetCurrentLineNumber)(XML_Parser parser);
  XML_Index (*GetCurrentByteIndex)(XML_Parser parser);
  int (*GetCurrentByteCount)(XML_Parser parser);
};
// NOLINTEND(readability-identifier-naming)

// expat, open for as long as this lives.
class Expat {
 public:
  // The error names the library and why it cannot be used.
  static common::Result<Expat> Open();

  const ExpatApi& api() const { return api_; }

 private:
  Expat() = default;

  ExpatApi api_{};
#ifndef _WIN32
  std::optional<common::SharedLibrary> library_;
#endif
};

}  // namespace vostrel::config
