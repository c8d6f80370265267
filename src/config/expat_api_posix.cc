/*
 * Opens the shared library at run time, looks its functions up by symbol name into the table, and
 * moves the library into the Expat it returns. The table's pointers lead into that library, so
 * they must not be used once the Expat is gone.
 */
#include "config/expat_api.h"

namespace vostrel::config {

common::Result<Expat> Expat::Open() {
  // The soname of expat's stable interface (libexpat1 on Debian).
  auto library = common::SharedLibrary::Open("libexpat.so.1");
  if (!library) return std::unexpected(library.error());
  Expat expat;
  ExpatApi& api = expat.api_;
  // A function added to ExpatApi needs a line here as well as an entry in the Windows table;
  // without one its pointer stays null.
  library->Resolve("XML_ParserCreateNS", api.ParserCreateNS);
  library->Resolve("XML_ParserFree", api.ParserFree);
  library->Resolve("XML_SetUserData", api.SetUserData);
  library->Resolve("XML_SetElementHandler", api.SetElementHandler);
  library->Resolve("XML_SetCharacterDataHandler", api.SetCharacterDataHandler);
  library->Resolve("XML_SetEntityDeclHandler", api.SetEntityDeclHandler);
  library->Resolve("XML_SetSkippedEntityHandler", api.SetSkippedEntityHandler);
  library->Resolve("XML_SetParamEntityParsing", api.SetParamEntityParsing);
  library->Resolve("XML_Parse", api.Parse);
  library->Resolve("XML_StopParser", api.StopParser);
  library->Resolve("XML_GetErrorCode", api.GetErrorCode);
  library->Resolve("XML_ErrorString", api.ErrorString);
  library->Resolve("XML_GetCurrentLineNumber", api.GetCurrentLineNumber);
  library->Resolve("XML_GetCurrentByteIndex", api.GetCurrentByteIndex);
  library->Resolve("XML_GetCurrentByteCount", api.GetCurrentByteCount);
  // Asked once after all the lookups; on an error no Expat is handed out.
  if (auto resolved = library->Resolved(); !resolved) return std::unexpected(resolved.error());
  // Left in the local variable, the library would be destroyed at the return while the table still
  // pointed into it.
  expat.library_.emplace(std::move(*library));
  return expat;
}

}  // namespace vostrel::config
